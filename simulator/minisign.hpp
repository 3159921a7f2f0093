#pragma once
// minisign-compatible Ed25519 keys and prehashed ("ED") signatures, through libsodium, so that
// packages verify with the minisign tool and with any reader of its format.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvor::sim {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> secret{};  // libsodium layout: seed, then public key
  std::array<std::uint8_t, 32> public_key{};
};

MinisignKey minisign_generate();
// Reads an unencrypted secret key file (as `minisign -G -W` writes it).
std::optional<MinisignKey> minisign_read_secret(const std::string& file_text);
std::string minisign_secret_file(const MinisignKey& key);
std::string minisign_public_file(const MinisignKey& key);
// The public key line alone (base64), as the updater's configuration takes it.
std::string minisign_public_line(const MinisignKey& key);
// The whole text of a .minisig file for the message.
std::string minisign_sign(const MinisignKey& key, const std::string& message, const std::string& trusted_comment);

}  // namespace kelvor::sim
