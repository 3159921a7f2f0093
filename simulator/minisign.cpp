/*
 * Reads and writes minisign secret keys, public keys and signatures with libsodium's Ed25519 and
 * BLAKE2b. A MinisignKey comes from minisign_generate or minisign_read_secret, and every writer
 * takes it back. The secret file, the public line and the signature all carry the same raw 8-byte
 * key id so that they can be matched, and comment lines show that id as 16 hex digits.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <sstream>

#include "crypto.hpp"

namespace kelvor::sim {

namespace {
// The decoded secret key is 158 bytes: three 2-byte algorithm tags, a 32-byte salt, two 8-byte
// limits, the 8-byte key id, the 64-byte secret and a 32-byte checksum.
constexpr std::size_t secret_blob = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

std::string sv(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A 32-byte BLAKE2b hash of "Ed", the key id and the secret, in that order; minisign_secret_file
// stores it and minisign_read_secret recomputes it to compare.
std::array<std::uint8_t, 32> checksum(const MinisignKey& key) {
  std::array<std::uint8_t, 32> out{};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, out.size());
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&st, key.key_id.data(), key.key_id.size());
  crypto_generichash_update(&st, key.secret.data(), key.secret.size());
  crypto_generichash_final(&st, out.data(), out.size());
  return out;
}

std::string key_id_text(const MinisignKey& key) {
  std::uint64_t v = 0;
  // Byte 7 becomes the most significant, so id bytes 01 00 00 00 00 00 00 00 print as
  // 0000000000000001.
  for (int i = 7; i >= 0; --i) v = (v << 8) | key.key_id[static_cast<std::size_t>(i)];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

MinisignKey minisign_generate() {
  MinisignKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::optional<MinisignKey> minisign_read_secret(const std::string& file_text) {
  std::istringstream in(file_text);
  std::string line, blob_line;
  // Only the first line that is neither blank nor an untrusted comment is decoded, and everything
  // after it is ignored.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
    blob_line = line;
    break;
  }
  auto blob = base64_decode(blob_line);
  if (!blob || blob->size() != secret_blob) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(blob->data());
  // Only unencrypted keys: signature "Ed", no key derivation, BLAKE2b checksum.
  if (p[0] != 'E' || p[1] != 'd' || p[2] != 0 || p[3] != 0 || p[4] != 'B' || p[5] != '2') return std::nullopt;
  MinisignKey key;
  // Offset 54 skips the tags, the salt and both limits, so the key id sits at 54..61, the secret
  // at 62..125 and the checksum at 126..157.
  const std::size_t at = 6 + 32 + 8 + 8;
  std::copy(p + at, p + at + 8, key.key_id.begin());
  std::copy(p + at + 8, p + at + 72, key.secret.begin());
  std::array<std::uint8_t, 32> stored{};
  std::copy(p + at + 72, p + at + 104, stored.begin());
  // minisign leaves the checksum of an unencrypted key zero; otherwise it must match.
  if (stored != std::array<std::uint8_t, 32>{} && stored != checksum(key)) return std::nullopt;
  // The public key is derived from the secret, because the file does not hold one.
  crypto_sign_ed25519_sk_to_pk(key.public_key.data(), key.secret.data());
  return key;
}

std::string minisign_secret_file(const MinisignKey& key) {
  std::string blob = "Ed";
  blob += std::string("\0\0", 2);
  blob += "B2";
  // The salt and limits are zeros, but the checksum is real, so minisign_read_secret accepts the
  // result.
  blob += std::string(32 + 8 + 8, '\0');
  blob += sv(key.key_id.data(), 8);
  blob += sv(key.secret.data(), 64);
  auto chk = checksum(key);
  blob += sv(chk.data(), 32);
  return "untrusted comment: minisign secret key " + key_id_text(key) + "\n" + base64_encode(blob) + "\n";
}

std::string minisign_public_line(const MinisignKey& key) {
  return base64_encode("Ed" + sv(key.key_id.data(), 8) + sv(key.public_key.data(), 32));
}

std::string minisign_public_file(const MinisignKey& key) {
  return "untrusted comment: minisign public key " + key_id_text(key) + "\n" + minisign_public_line(key) + "\n";
}

std::string minisign_sign(const MinisignKey& key, const std::string& message, const std::string& trusted_comment) {
  // The message is first hashed to 64 bytes, and only that digest is signed; the "ED" tag on the
  // signature line announces this.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, key.secret.data());
  // The global signature covers the first signature followed by the trusted comment, so changing
  // the comment invalidates it.
  std::string signed_part = sv(sig, sizeof sig) + trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                       key.secret.data());
  return "untrusted comment: signature from the Kelvor Manager update key\n" +
         base64_encode("ED" + sv(key.key_id.data(), 8) + sv(sig, sizeof sig)) + "\n" +
         "trusted comment: " + trusted_comment + "\n" + base64_encode(sv(global, sizeof global)) + "\n";
}

}  // namespace kelvor::sim
