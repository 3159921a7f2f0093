// The formats the service speaks: one-time codes, Warsaw wall-clock times, minisign files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "crypto.hpp"
#include "minisign.hpp"
#include "release_folder.hpp"
#include "totp.hpp"
#include "warsaw_time.hpp"

namespace kelvor::sim {
namespace {

namespace fs = std::filesystem;

// The secret is the RFC's 20-byte ASCII test string. The times are in Unix seconds.
TEST(Totp, MatchesTheRfc6238Vectors) {
  const std::string ascii = "12345678901234567890";
  const Bytes secret(ascii.begin(), ascii.end());
  // The RFC's SHA-1 codes, last six digits.
  const std::vector<std::pair<std::int64_t, std::string>> vectors = {{59, "287082"},         {1111111109, "081804"},
                                                                     {1111111111, "050471"}, {1234567890, "005924"},
                                                                     {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& [t, code] : vectors) EXPECT_EQ(totp_code(secret, t), code) << t;
}

// One step is 30 seconds. Adding step × 30 to now lands exactly that many steps away, whatever the
// offset within the current step. A five-digit code is refused. Base32 survives a round trip, and
// the otpauth URI percent-encodes the space in the account name.
TEST(Totp, AcceptsOneStepEitherSideAndNoMore) {
  crypto_init();
  const Bytes secret = random_bytes(20);
  const std::int64_t now = 1700000015;
  for (int step : {-1, 0, 1}) EXPECT_TRUE(totp_match(secret, totp_code(secret, now + step * 30), now)) << step;
  for (int step : {-3, -2, 2, 3}) {
    const std::string far = totp_code(secret, now + step * 30);
    // Codes are only six digits, so a far step can produce the same code as a near one. The
    // refusal is only checked when it does not.
    bool near_collision = false;  // a far code may equal a near one by chance
    for (int s : {-1, 0, 1}) near_collision |= far == totp_code(secret, now + s * 30);
    if (!near_collision) EXPECT_FALSE(totp_match(secret, far, now)) << step;
  }
  EXPECT_FALSE(totp_match(secret, "12345", now));
  EXPECT_EQ(base32_decode(base32_encode(secret)), secret);
  EXPECT_NE(otpauth_uri("ZodidaZUD", "Demo Admin", "ABC").find("otpauth://totp/ZodidaZUD:Demo%20Admin?secret=ABC"),
            std::string::npos);
}

TEST(WarsawTime, ReadsWallClockTimesAcrossTheChanges) {
  constexpr std::int64_t hour = 3600000;
  // Turns a civil UTC time into milliseconds since the epoch. For example, 18:00 on a winter day
  // in Warsaw is 17:00 UTC.
  auto utc = [](int y, unsigned m, unsigned d, int h, int mi) {
    // The LL on 60000 makes the minutes term 64-bit before it is added.
    return days_from_civil(y, m, d) * 86400000 + h * hour + mi * 60000LL;
  };
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // Text must be exactly YYYY-MM-DDTHH:MM: a space in place of the T, seconds, or a one-digit
  // month are each refused. 29 February is accepted in 2028 but not in 2026. At the spring change,
  // 02:00 jumps to 03:00, so 02:30 does not exist.
  const std::vector<Case> cases = {
      {"2026-11-20T18:00", utc(2026, 11, 20, 17, 0)},  // winter, UTC+1
      {"2026-07-01T12:00", utc(2026, 7, 1, 10, 0)},    // summer, UTC+2
      {"2026-03-29T01:59", utc(2026, 3, 29, 0, 59)},   // just before the spring change
      {"2026-03-29T02:30", std::nullopt},              // skipped hour
      {"2026-03-29T03:00", utc(2026, 3, 29, 1, 0)},
      {"2026-10-25T02:30", utc(2026, 10, 25, 0, 30)},  // repeated hour: its first occurrence
      {"2026-10-25T03:00", utc(2026, 10, 25, 2, 0)},
      {"2028-02-29T10:00", utc(2028, 2, 29, 9, 0)},
      {"2026-02-29T10:00", std::nullopt},
      {"2026-13-45T99:99", std::nullopt},
      {"2026-11-20 18:00", std::nullopt},
      {"2026-11-20T18:00:00", std::nullopt},
      {"2026-1-20T18:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_warsaw_local(c.text), c.expected) << c.text;
}

// warsaw_moment_between returns the occurrence that lies in [earliest, latest], both ends
// included, as the first,first case shows. A window starting one millisecond after first gets the
// second occurrence. 03:30 after the autumn change is second + hour. A time in the skipped hour is
// refused however wide the window.
TEST(WarsawTime, TakesTheOccurrenceThatLiesInTheWindow) {
  constexpr std::int64_t hour = 3600000;
  // 02:30 of 2026-10-25 happens twice: at 00:30 UTC in summer time, then at 01:30 UTC.
  const std::int64_t first = days_from_civil(2026, 10, 25) * 86400000 + 30 * 60000LL;
  const std::int64_t second = first + hour;
  struct Case {
    const char* text;
    std::int64_t earliest, latest;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"2026-10-25T02:30", first - hour, first + 24 * hour, first},
      {"2026-10-25T02:30", first, first, first},
      {"2026-10-25T02:30", first + 1, first + 24 * hour, second},
      {"2026-10-25T02:30", second + 1, second + 24 * hour, std::nullopt},
      {"2026-10-25T02:30", first - 24 * hour, first - 1, std::nullopt},
      {"2026-10-25T03:30", second + 1, second + hour, second + hour},
      {"2026-10-25T03:30", second + hour + 1, second + 24 * hour, std::nullopt},
      {"2026-03-29T02:30", first - 365 * 24 * hour, first, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(warsaw_moment_between(c.text, c.earliest, c.latest), c.expected) << c.text << " from " << c.earliest;
}

// Each test gets its own temporary folder holding an 11-byte package. verify passes a public key
// file with -p and returns the tool's exit status.
class MinisignInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    crypto_init();
    char tmpl[] = "/tmp/kelvor-minisign-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    // The length 11 keeps the bytes after the embedded NUL. Without it, the string would end at
    // the NUL.
    std::ofstream(dir / "pkg.bin", std::ios::binary) << std::string("MZ\0\1package", 11);
  }
  void TearDown() override { fs::remove_all(dir); }
  int verify(const std::string& pub_file) {
    const std::string cmd = "minisign -Vq -p " + pub_file + " -m " + (dir / "pkg.bin").string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  fs::path dir;
};

TEST_F(MinisignInterop, SignaturesVerifyWithTheMinisignTool) {
  const MinisignKey key = minisign_generate();
  std::ofstream(dir / "key.pub") << minisign_public_file(key);
  // The signed bytes must equal pkg.bin exactly, so the same 11-byte literal is signed.
  // "version:1.0.0" becomes the trusted comment.
  std::ofstream(dir / "pkg.bin.minisig") << minisign_sign(key, std::string("MZ\0\1package", 11), "version:1.0.0");
  EXPECT_EQ(verify((dir / "key.pub").string()), 0);
  // Another key's public file refuses it.
  std::ofstream(dir / "other.pub") << minisign_public_file(minisign_generate());
  EXPECT_NE(verify((dir / "other.pub").string()), 0);
  // Our secret key file reads back to the same key.
  auto again = minisign_read_secret(minisign_secret_file(key));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key, key.public_key);
}

// -W makes the tool write its secret key without a password. Reading that file must give a key
// whose signatures the tool's own public file accepts.
TEST_F(MinisignInterop, ReadsKeysThatTheToolMade) {
  const std::string gen =
      "minisign -G -W -p " + (dir / "tool.pub").string() + " -s " + (dir / "tool.key").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  std::ifstream in(dir / "tool.key");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = minisign_read_secret(text);
  ASSERT_TRUE(key);
  std::ofstream(dir / "pkg.bin.minisig") << minisign_sign(*key, std::string("MZ\0\1package", 11), "t");
  EXPECT_EQ(verify((dir / "tool.pub").string()), 0);
  // A file with a comment line and a too-short key line is not read as a key.
  EXPECT_FALSE(minisign_read_secret("untrusted comment: x\nAAAA\n"));
}

// ReleaseFolder only accepts a folder from its given list, and only if the folder holds
// latest.json. It returns the feed exactly as written. It serves only regular files directly
// inside the folder, looked up by plain name. Pointing it at an empty path switches it off.
TEST(ReleaseFolder, ServesTheFeedAsWrittenAndOnlyTheFolderOwnFilesOfAReleaseFolder) {
  const fs::path root = fs::temp_directory_path() / ("kelvor-release-folder-" + std::to_string(::getpid()));
  const fs::path folder = root / "release";
  fs::create_directories(folder / "sub");
  const std::string feed = "{\"version\": \"0.3.1\"}\n";
  std::ofstream(folder / "latest.json", std::ios::binary) << feed;
  std::ofstream(folder / "kelvor-manager-0.3.1-linux-x86_64.run", std::ios::binary) << "package";
  std::ofstream(folder / "sub" / "inner", std::ios::binary) << "inner";
  std::ofstream(root / "outside", std::ios::binary) << "outside";
  fs::create_symlink(root / "outside", folder / "link");

  fs::create_directories(root / "other");
  std::ofstream(root / "other" / "latest.json", std::ios::binary) << feed;

  ReleaseFolder served({folder});
  EXPECT_FALSE(served.active());
  EXPECT_FALSE(served.feed()) << "no folder: the simulator's own feed applies";
  EXPECT_THROW(served.point_at(folder / "sub"), std::invalid_argument) << "no latest.json there";
  EXPECT_THROW(served.point_at(root / "other"), std::invalid_argument) << "a feed outside the release folders";
  // folder/../other resolves to root/other, a folder outside the list, so the ".." path is refused
  // even though it starts with the allowed folder.
  EXPECT_THROW(served.point_at(folder / ".." / "other"), std::invalid_argument) << "a way out of a release folder";
  EXPECT_FALSE(served.active());
  served.point_at(folder);
  EXPECT_TRUE(served.active());
  EXPECT_EQ(served.feed(), feed);
  EXPECT_EQ(served.file("kelvor-manager-0.3.1-linux-x86_64.run"), "package");
  for (const char* name : {"../outside", "sub/inner", "sub", "link", ".hidden", "", "missing.run"})
    EXPECT_FALSE(served.file(name)) << name;
  served.point_at("");
  EXPECT_FALSE(served.active());
  EXPECT_FALSE(served.file("kelvor-manager-0.3.1-linux-x86_64.run"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelvor::sim
