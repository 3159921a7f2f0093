// Verification of minisign signatures over update packages (Ed25519 through libgcrypt, the
// same code on every target). Signing happens elsewhere, never here.
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvor::host::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The compiled-in form: base64 of the two-line public-key file (comment line, key line).
Result<PublicKey> parse_public_key(std::string_view base64_of_file);

// Strict standard base64 with padding.
Result<std::string> base64_decode(std::string_view text);

// The trusted comment's "version:" fields (leading "v"s ignored) must all name `version`;
// a comment without one is accepted.
Result<void> check_trusted_version(std::string_view trusted_comment, std::string_view version);

// Checks `data` against `signature_base64` (base64 of the whole .minisig text): algorithm
// ("Ed" legacy over the data itself, "ED" over its BLAKE2b-512), key id, the signature, the
// global signature over signature and trusted comment, then the version rule. A legacy
// signature over more than 60 KiB, or a trusted comment as long, is refused (the library
// cannot take them).
Result<void> verify_package(const PublicKey& key, std::string_view data, std::string_view signature_base64,
                            std::string_view version);

// The same over a file, read in pieces: a package signed over its BLAKE2b-512 ("ED", what the
// release command makes) is never held in memory.
Result<void> verify_package_file(const PublicKey& key, const std::filesystem::path& file,
                                 std::string_view signature_base64, std::string_view version);

}  // namespace kelvor::host::updater
