#pragma once
// Small wrappers over libsodium and OpenSSL: randomness, encodings, hashes, passwords.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::sim {

using Bytes = std::vector<std::uint8_t>;

// Must run once before any other function here.
bool crypto_init();

Bytes random_bytes(std::size_t n);
// n random bytes, URL-safe base64 without padding (32 bytes give 43 characters).
std::string random_token(std::size_t n = 32);

std::string base64_encode(std::string_view data);
std::string base64url_encode(std::string_view data);
std::optional<std::string> base64_decode(std::string_view text);
std::string base32_encode(const Bytes& data);
std::optional<Bytes> base32_decode(std::string_view text);

std::string sha1_hex(std::string_view data);
// BLAKE2b-256 of the text, hex; for storing device tokens without keeping them.
std::string token_digest(std::string_view token);
Bytes hmac_sha1(const Bytes& key, const Bytes& message);

// argon2id, libsodium's string form; an empty optional when out of memory.
std::optional<std::string> hash_password(std::string_view password);
bool verify_password(const std::string& stored, std::string_view password);

bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace kelvor::sim
