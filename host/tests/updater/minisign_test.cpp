// Verification against signatures made by the minisign tool itself, with keys made for the run.
#include "support.hpp"

#include "updater/minisign.hpp"

#include <functional>
#include <random>

namespace kelvor::host::updater {
namespace {

using testing::base64_encode;

class MinisignFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new testing::SigningKit();
    std::mt19937 rng(7);
    package_ = "MZ";
    for (int i = 0; i < 20000; ++i) package_ += static_cast<char>(rng());
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }

  static std::string sign(const std::string& key, const std::string& trusted_comment, bool legacy = false) {
    return kit_->sign(package_, trusted_comment, key, legacy);
  }

  static PublicKey key() {
    auto parsed = parse_public_key(kit_->public_key());
    EXPECT_TRUE(parsed.ok()) << parsed.error().message;
    return parsed.ok() ? *parsed : PublicKey{};
  }

  static inline testing::SigningKit* kit_ = nullptr;
  static inline std::string package_;
};

constexpr const char* kComment = "timestamp:1765620000\tfile:KelvorManager_0.3.1.run\tversion:0.3.1";

// Decodes the signature file, lets `edit` change its text, encodes it again.
std::string edited(const std::string& signature_base64, const std::function<void(std::string&)>& edit) {
  std::string text = *base64_decode(signature_base64);
  edit(text);
  return base64_encode(text);
}

// Flips one byte inside the base64 line `line` (0-based) of a signature file.
void flip_in_line(std::string& text, int line, std::size_t byte) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  std::string raw = *base64_decode(text.substr(start, end - start));
  raw[byte] = static_cast<char>(raw[byte] ^ 0x01);
  text.replace(start, end - start, base64_encode(raw));
}

TEST_F(MinisignFiles, PublicKeyIsTheBase64OfTheWholeFile) {
  EXPECT_EQ(*base64_decode(kit_->public_key()), kit_->public_file());
  const PublicKey k = key();
  const std::string file = kit_->public_file();
  const std::string line = file.substr(file.find('\n') + 1);
  const std::string blob = *base64_decode(line.substr(0, line.find('\n')));
  EXPECT_TRUE(std::equal(k.key_id.begin(), k.key_id.end(), reinterpret_cast<const std::uint8_t*>(blob.data() + 2)));

  // The tool writes the key id without leading zeros, so one key in sixteen has a shorter file,
  // and one in 256 a base64 four characters shorter; the comment is not read.
  const auto short_id =
      parse_public_key(base64_encode("untrusted comment: minisign public key 2828DCC96976A\n" + line));
  ASSERT_TRUE(short_id.ok()) << short_id.error().message;
  EXPECT_EQ(short_id->key_id, k.key_id);

  for (const std::string refused : {std::string(), kit_->public_key().substr(0, kit_->public_key().size() - 12),
                                    base64_encode(line), std::string(152, '!')})
    EXPECT_FALSE(parse_public_key(refused).ok()) << refused;
}

TEST_F(MinisignFiles, AcceptsGoodSignaturesOfBothFormats) {
  // The tool's default is the prehashed form, tagged "ED"; -l makes the legacy "Ed".
  const auto algorithm_of = [](const std::string& signature_base64) {
    const std::string text = *base64_decode(signature_base64);
    const std::size_t start = text.find('\n') + 1;
    return base64_decode(text.substr(start, text.find('\n', start) - start))->substr(0, 2);
  };
  const std::string prehashed = sign("trusted", kComment);
  EXPECT_EQ(algorithm_of(prehashed), "ED");
  auto ok = verify_package(key(), package_, prehashed, "0.3.1");
  EXPECT_TRUE(ok.ok()) << ok.error().message;

  const std::string legacy = sign("trusted", kComment, true);
  EXPECT_EQ(algorithm_of(legacy), "Ed");
  ok = verify_package(key(), package_, legacy, "0.3.1");
  EXPECT_TRUE(ok.ok()) << ok.error().message;

  // The two formats sign different messages: relabelling one as the other must not pass.
  const auto relabel = [](std::string from, char tag) {
    return edited(from, [tag](std::string& text) {
      const std::size_t start = text.find('\n') + 1, end = text.find('\n', start);
      std::string raw = *base64_decode(text.substr(start, end - start));
      raw[1] = tag;
      text.replace(start, end - start, base64_encode(raw));
    });
  };
  EXPECT_FALSE(verify_package(key(), package_, relabel(prehashed, 'd'), "0.3.1").ok());
  EXPECT_FALSE(verify_package(key(), package_, relabel(legacy, 'D'), "0.3.1").ok());
}

TEST_F(MinisignFiles, VersionFieldOfTheTrustedComment) {
  struct Case {
    std::string comment;
    bool accepted;
  } cases[] = {
      {kComment, true},
      {"timestamp:1765620000\tfile:KelvorManager_0.3.1.run", true},  // no version field
      {"version:vv0.3.1", true},                                     // leading v's ignored
      {"timestamp:1765620000\tversion:0.3.2", false},
      {"version:0.3.1\tversion:0.3.2", false},
      {"version:0.3.1-rc.1", false},
      {"release version:0.3.2 notes", true},  // not a field that begins with version:
  };
  for (const auto& c : cases) {
    auto result = verify_package(key(), package_, sign("trusted", c.comment), "0.3.1");
    EXPECT_EQ(result.ok(), c.accepted) << c.comment << (result.ok() ? "" : ": " + result.error().message);
  }
}

TEST_F(MinisignFiles, RefusesEveryTamperedPart) {
  const std::string good = sign("trusted", kComment);
  std::string flipped_package = package_;
  flipped_package[package_.size() / 2] ^= 0x40;

  struct Case {
    const char* what;
    std::string data, signature, reason;
  } cases[] = {
      {"another key", package_, sign("other", kComment), "another key"},
      {"a byte of the package", flipped_package, good, "signature does not match"},
      {"a byte of the legacy-signed package", flipped_package, sign("trusted", kComment, true),
       "signature does not match"},
      {"a byte of the signature", package_, edited(good, [](std::string& t) { flip_in_line(t, 1, 30); }),
       "signature does not match"},
      {"a byte of the key id", package_, edited(good, [](std::string& t) { flip_in_line(t, 1, 3); }), "another key"},
      {"a byte of the trusted comment", package_, edited(good, [](std::string& t) { t[t.find("file:") + 1] ^= 0x20; }),
       "trusted comment"},
      {"a byte of the global signature", package_, edited(good, [](std::string& t) { flip_in_line(t, 3, 5); }),
       "trusted comment"},
      {"a trusted comment naming another version", package_,
       sign("trusted", "timestamp:1765620000\tfile:KelvorManager_0.3.1.run\tversion:0.3.2"), "0.3.2"},
      {"lines missing", package_, edited(good, [](std::string& t) { t.resize(t.find("trusted comment:")); }),
       "not a minisign signature"},
      {"not base64", package_, "%%%%", "not base64"},
  };
  for (const auto& c : cases) {
    auto result = verify_package(key(), c.data, c.signature, "0.3.1");
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << c.what << ": " << result.error().message;
  }
}

TEST_F(MinisignFiles, LargePackagesNeverBringTheProgramDown) {
  // libgcrypt aborts the process on a signed message near 64 KiB: a legacy signature over a
  // larger package, or a trusted comment as long, is refused instead; prehashed ones of any
  // size verify.
  std::mt19937 rng(11);
  std::string big(3 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  struct Case {
    std::size_t size;
    bool legacy, ok;
  } cases[] = {
      {60 * 1024, true, true},   {60 * 1024 + 1, true, false}, {65472, true, false},
      {65535, true, false},      {65536, true, false},         {65537, true, false},
      {big.size(), true, false}, {65536, false, true},         {big.size(), false, true},
  };
  for (const auto& c : cases) {
    const std::string data = big.substr(0, c.size);
    const std::string signature = kit_->sign(data, kComment, "trusted", c.legacy);
    auto result = verify_package(key(), data, signature, "0.3.1");
    EXPECT_EQ(result.ok(), c.ok) << c.size << (c.legacy ? " legacy" : " prehashed");
    if (!c.ok) EXPECT_NE(result.error().message.find("legacy signature"), std::string::npos) << result.error().message;
    if (c.ok) EXPECT_FALSE(verify_package(key(), data + "!", signature, "0.3.1").ok()) << c.size << ": still checked";
  }
  for (const std::size_t length : {65400u, 65536u, 70000u}) {
    const std::string signature = edited(sign("trusted", kComment), [length](std::string& t) {
      const std::size_t start = t.find("\ntrusted comment: ") + 18;
      t.replace(start, t.find('\n', start) - start, std::string(length, 'x'));
    });
    auto result = verify_package(key(), package_, signature, "0.3.1");
    ASSERT_FALSE(result.ok()) << length;
    EXPECT_NE(result.error().message.find("trusted comment"), std::string::npos) << result.error().message;
  }
}

TEST_F(MinisignFiles, EveryBitOutsideTheUntrustedCommentCounts) {
  // The two low bits of every byte flipped in turn: the untrusted comment's text may change,
  // nothing else may (not even the unused bits of a base64 line's last character).
  const std::string text = *base64_decode(sign("trusted", kComment));
  const std::size_t comment_end = text.find('\n');
  for (std::size_t at = 0; at < text.size(); ++at)
    for (int bit = 0; bit < 2; ++bit) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      if (changed[at] == '\n' || changed[at] == '\r') continue;
      const bool may_pass = at >= std::string_view("untrusted comment:").size() && at < comment_end;
      EXPECT_EQ(verify_package(key(), package_, base64_encode(changed), "0.3.1").ok(), may_pass)
          << "byte " << at << " bit " << bit;
    }
}

}  // namespace
}  // namespace kelvor::host::updater
