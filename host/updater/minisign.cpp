/*
 * Verifies minisign signature files over update packages with Ed25519 through libgcrypt.
 * verify_with decodes the base64 signature file and checks its four-line layout, algorithm tag and
 * key id. It then asks a callback for the signed message, which is the package bytes or their
 * BLAKE2b-512, and verifies it. Next it verifies the global signature over the signature and
 * trusted comment, and last it applies the version rule. verify_package and verify_package_file
 * differ only in that callback, and crypto_ready sets the library up once per process before any
 * check.
 */
#include "updater/minisign.hpp"

#include "base/utf8.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvor::host::updater {

namespace {

// Lets each built S-expression be released on every return path of ed25519_verify.
struct SexpDelete {
  void operator()(gcry_sexp_t s) const noexcept { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDelete>;

constexpr std::size_t kSignatureBytes = 64;

// libgcrypt keeps an S-expression's data lengths in 16 bits and aborts the whole process on a
// message near 64 KiB or beyond (1.10.1 gives up at 65,473 bytes). Nothing longer than this is
// handed to it, with room to spare for other builds of the library.
constexpr std::size_t kMaxSignedMessage = 60 * 1024;

// If the version check fails, ready stays false and call_once does not run again, so every later
// call answers false too.
bool crypto_ready() {
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return;
    // Another library in the process (the secret store's client) may have set it up first.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // only public keys pass through here
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    ready = true;
  });
  return ready;
}

// Any build or verify failure answers false, with no reason; signature must point at 64 bytes, r
// then s.
bool ed25519_verify(const PublicKey& key, std::string_view message, const std::uint8_t* signature) {
  if (message.size() > kMaxSignedMessage) return false;
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(key.key.size()), key.key.data()))
    return false;
  Sexp pk(raw);
  if (gcry_sexp_build(&raw, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature, 32, signature + 32)) return false;
  Sexp sig(raw);
  if (gcry_sexp_build(&raw, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()))
    return false;
  Sexp data(raw);
  return gcry_pk_verify(sig.get(), data.get(), pk.get()) == 0;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, "a\n\n" gives "a"
// and "", and empty text gives none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("not base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group: "=" at the end is one and "==" is two; an "="
    // anywhere else reaches base64_value and fails.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    int v[4];
    for (int j = 0; j < 4 - pad; ++j)
      if ((v[j] = base64_value(text[i + j])) < 0) return fail("not base64");
    for (int j = 4 - pad; j < 4; ++j) v[j] = 0;
    // For "QQ==" the values are 16, 16, 0, 0, n is 0x410000 and one byte, 0x41, comes out; "QR=="
    // gives 0x411000, whose low 16 bits are set.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits the padding drops must be zero, so that each text has one decoding.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return fail("not base64");
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// The file's length varies: the tool writes the key id in its comment without leading zeros.
Result<PublicKey> parse_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return fail("the update key is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return fail("the update key is not a minisign public-key file");
  // The key line must decode to 42 bytes: the tag "Ed", the 8-byte key id and the 32-byte key,
  // copied out below.
  auto blob = base64_decode(lines[1]);
  if (!blob || blob->size() != 2 + 8 + 32 || !blob->starts_with("Ed"))
    return fail("the update key is not a minisign Ed25519 public key");
  PublicKey key;
  std::copy_n(blob->data() + 2, 8, key.key_id.begin());
  std::copy_n(blob->data() + 10, 32, key.key.begin());
  return key;
}

Result<void> check_trusted_version(std::string_view trusted_comment, std::string_view version) {
  // Running to start == size makes an empty comment or a trailing tab yield one empty field. Every
  // "version:" field is checked, so for version 1.4.0 both "version:1.4.0" and "version:vv1.4.0"
  // pass and "version: 1.4.0" does not.
  for (std::size_t start = 0; start <= trusted_comment.size();) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with("version:")) {
      field.remove_prefix(8);
      while (field.starts_with('v')) field.remove_prefix(1);
      if (field != version)
        return fail("the signature is for version " + std::string(field) + ", the feed says " + std::string(version));
    }
    start = end + 1;
  }
  return {};
}

namespace {

// The signed message of a package: its bytes ("Ed"), or their BLAKE2b-512 ("ED").
using MessageOf = std::function<Result<std::string>(bool prehashed)>;

Result<void> verify_with(const PublicKey& key, const MessageOf& message_of, std::string_view signature_base64,
                         std::string_view version) {
  if (!crypto_ready()) return fail("the cryptography library could not be set up");
  auto text = base64_decode(signature_base64);
  if (!text) return fail("the signature is not base64");
  auto lines = lines_of(*text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return fail("the signature is not a minisign signature file");

  auto sig = base64_decode(lines[1]);
  // The decoded line is 74 bytes: a two-byte algorithm tag, the 8-byte key id and the 64-byte
  // signature, the layout behind the offsets 2 and 10.
  if (!sig || sig->size() != 2 + 8 + kSignatureBytes) return fail("the signature line is malformed");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the signature's algorithm is not supported");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const std::uint8_t*>(sig->data() + 2)))
    return fail("the package was signed with another key");
  const auto* signature = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);

  // The message is asked for only after the format and key id match, so a package signed with
  // another key is never read or hashed.
  auto message = message_of(algorithm == "ED");
  if (!message) return message.error();
  // Checked here so that the refusal names its reason; ed25519_verify would only answer a
  // mismatch.
  if (algorithm == "Ed" && message->size() > kMaxSignedMessage)
    return fail("a legacy signature over more than " + std::to_string(kMaxSignedMessage) +
                " bytes is not supported; the package must be signed prehashed");
  if (!ed25519_verify(key, *message, signature)) return fail("the package's signature does not match");

  auto global = base64_decode(lines[3]);
  if (!global || global->size() != kSignatureBytes) return fail("the global signature is malformed");
  const std::string_view trusted = lines[2].substr(trusted_prefix.size());
  // The global message is the 64 signature bytes followed by the comment, so the comment may hold
  // at most 60 KiB less 64 bytes.
  if (trusted.size() + kSignatureBytes > kMaxSignedMessage) return fail("the trusted comment is too long");
  std::string signed_part(sig->data() + 10, kSignatureBytes);
  signed_part += trusted;
  if (!ed25519_verify(key, signed_part, reinterpret_cast<const std::uint8_t*>(global->data())))
    return fail("the trusted comment's signature does not match");

  // This runs last, so the version is read only from a comment whose global signature has matched.
  return check_trusted_version(trusted, version);
}

}  // namespace

Result<void> verify_package(const PublicKey& key, std::string_view data, std::string_view signature_base64,
                            std::string_view version) {
  // data is captured as a view, so its bytes must outlive verify_with; "ED" turns them into a
  // 64-byte BLAKE2b-512 digest.
  const MessageOf message_of = [data](bool prehashed) -> Result<std::string> {
    if (!prehashed) return std::string(data);
    std::string digest(gcry_md_get_algo_dlen(GCRY_MD_BLAKE2B_512), '\0');
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
    return digest;
  };
  return verify_with(key, message_of, signature_base64, version);
}

Result<void> verify_package_file(const PublicKey& key, const std::filesystem::path& file,
                                 std::string_view signature_base64, std::string_view version) {
  const MessageOf message_of = [&file](bool prehashed) -> Result<std::string> {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read the update package " + path_to_utf8(file));
    // A legacy "Ed" signature needs the whole file in memory as its message.
    if (!prehashed) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_BLAKE2B_512, 0) != 0) return fail("the cryptography library could not hash");
    std::unique_ptr<gcry_md_handle, void (*)(gcry_md_hd_t)> held(md, gcry_md_close);
    std::vector<char> piece(1 << 20);
    // The last short read sets eof and fail, which ends the loop, yet its gcount bytes are still
    // hashed; only bad() marks a read error.
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (in.gcount() > 0) gcry_md_write(md, piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return fail("cannot read the update package " + path_to_utf8(file));
    // The digest lives in md's handle and is copied out before held closes it.
    const unsigned char* sum = gcry_md_read(md, GCRY_MD_BLAKE2B_512);
    return std::string(reinterpret_cast<const char*>(sum), gcry_md_get_algo_dlen(GCRY_MD_BLAKE2B_512));
  };
  return verify_with(key, message_of, signature_base64, version);
}

}  // namespace kelvor::host::updater
