/*
 * Wraps libsodium and OpenSSL behind plain byte and string types: random tokens, base64 and base32
 * codecs, SHA-1, BLAKE2b and HMAC-SHA1 digests, argon2id password hashing and a length-checked
 * comparison. Encoders return strings, and decoders return an empty optional on text they cannot
 * read.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

namespace kelvor::sim {

namespace {
// Interactive-grade cost: sign-in stays quick while brute force stays expensive.
constexpr unsigned long long ops_limit = 2;
// 19 MiB per hash, together with ops_limit. The libsodium string stores its own parameters, so
// changing either value affects only new hashes, and old ones still verify.
constexpr std::size_t mem_limit = 19u * 1024u * 1024u;
constexpr char base32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Each byte becomes two lowercase digits, high nibble first, so 0xA5 gives "a5".
std::string to_hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// sodium_base64_encoded_len counts the terminating zero, so the buffer is one longer than the
// text. Resizing to the C-string length drops that zero.
std::string b64(std::string_view data, int variant) {
  std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}
}  // namespace

bool crypto_init() { return sodium_init() >= 0; }

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  randombytes_buf(out.data(), n);
  return out;
}

std::string random_token(std::size_t n) {
  auto b = random_bytes(n);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string base64_encode(std::string_view data) { return b64(data, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url_encode(std::string_view data) { return b64(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoded output is never longer than its text, so text.size() bytes always suffice. Carriage
  // returns and newlines are skipped; any other bad character or bad padding gives an empty
  // optional.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Feeds in eight bits at a time and drains five at a time, most significant first. A final group
// of under 5 bits is padded with zero bits on the right, and no '=' is added. One byte gives 2
// characters; five bytes give 8.
std::string base32_encode(const Bytes& data) {
  std::string out;
  // Bits already used are shifted out of the top or masked off by & 31, so buffer never needs
  // clearing.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto byte : data) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out.push_back(base32_alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(base32_alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  Bytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // '=' padding and spaces are skipped, and lower case is accepted. Any other character outside
    // the alphabet fails the whole decode. Leftover bits that do not make a full byte are dropped.
    if (c == '=' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const char* p = std::char_traits<char>::find(base32_alphabet, 32, c);
    if (!p) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(p - base32_alphabet);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

std::string sha1_hex(std::string_view data) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return to_hex(md, sizeof md);
}

std::string token_digest(std::string_view token) {
  unsigned char md[32];
  // The hash is unkeyed with a 32-byte output, so a given token always yields the same 64 hex
  // digits. A stored digest can therefore be found by hashing the presented token.
  crypto_generichash(md, sizeof md, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return to_hex(md, sizeof md);
}

Bytes hmac_sha1(const Bytes& key, const Bytes& message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len receives the digest size, 20 bytes for SHA-1.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), md, &len);
  return Bytes(md, md + len);
}

std::optional<std::string> hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  // On success, out holds a NUL-terminated string that fits within crypto_pwhash_STRBYTES.
  if (crypto_pwhash_str(out, password.data(), password.size(), ops_limit, mem_limit) != 0) return std::nullopt;
  return std::string(out);
}

bool verify_password(const std::string& stored, std::string_view password) {
  // A stored hash must fit, with its terminator, in crypto_pwhash_STRBYTES. Empty or longer
  // strings fail without calling libsodium.
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Different lengths return at once. Equal lengths go to sodium_memcmp, whose running time
  // depends on the length alone.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvor::sim
