/*
 * Tests the update-feed helpers, which turn a configured endpoint and the running build's facts
 * into an HTTPS URL, build the request headers, map HTTP status codes to a FeedAnswer, and read a
 * feed's JSON into an optional Update. Each test runs a table of cases through one function, so a
 * new case is one more row. The BuildFacts fixtures supply the values used both for placeholder
 * substitution and for choosing a platform entry. read_feed yields an error, an empty optional
 * when the feed is not newer, or an Update.
 */
#include <gtest/gtest.h>

#include "updater/feed.hpp"

#include <nlohmann/json.hpp>

namespace kelvor::host::updater {
namespace {

// The fields are the running version, target, arch and bundle type. read_feed tries the key
// target-arch-bundle before target-arch, so kLinux looks for "linux-x86_64-run" first and kWindows
// for "windows-x86_64-nsis" first.
const BuildFacts kLinux{"0.3.0", "linux", "x86_64", "run"};
const BuildFacts kWindows{"0.3.0", "windows", "x86_64", "nsis"};

TEST(FeedEndpoint, SubstitutesPlaceholdersPlainAndPercentEncoded) {
  // The '+' and the space in this version show that substituted values are percent-encoded: '+'
  // becomes %2B and the space %20, while '.' and '-' stay as they are.
  const BuildFacts odd{"1.0.0-rc.1+build 7", "windows", "x86_64", "nsis"};
  struct Case {
    std::string_view configured, expected;
  } cases[] = {
      {"https://s.example/manager/latest.json", "https://s.example/manager/latest.json"},
      {"https://s.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
       "https://s.example/windows/x86_64/1.0.0-rc.1%2Bbuild%207?kind=nsis"},
      {"https://s.example/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d/{{target}}", "https://s.example/windows-x86_64/windows"},
      {"https://s.example/{{unknown}}/{{target}", "https://s.example/{{unknown}}/{{target}"},
  };
  // Rows in order: a URL without placeholders passes unchanged; the four known names are replaced;
  // placeholders written percent-encoded, in either hex case, are replaced too; an unknown name or
  // an unclosed brace is left as written.
  for (const auto& c : cases) {
    auto url = feed_endpoint(c.configured, odd);
    // ASSERT ends the test at the first failing row, so *url is never read from an error result.
    ASSERT_TRUE(url.ok()) << c.configured << ": " << url.error().message;
    EXPECT_EQ(*url, c.expected);
  }
}

TEST(FeedEndpoint, RequiresHttps) {
  // Refused: plain http, other schemes, an empty host with or without a path, no scheme at all, a
  // space in the URL, and a placeholder where the scheme belongs.
  for (std::string_view refused :
       {"http://s.example/manager/latest.json", "ftp://s.example/x", "https://", "https:///path",
        "s.example/manager/latest.json", "https://s.example/a b", "{{target}}://s.example/"})
    EXPECT_FALSE(feed_endpoint(refused, kLinux).ok()) << refused;
  // The scheme check ignores case, and an explicit port is allowed.
  EXPECT_TRUE(feed_endpoint("HTTPS://s.example:8443/manager/latest.json", kLinux).ok());
}

TEST(FeedRequest, HeadersNameTheUpdaterAndWhatIsAccepted) {
  // Both header sets build the same User-Agent from the version passed in; only Accept differs,
  // JSON for the feed and octet-stream for the package.
  EXPECT_EQ(feed_request_headers("0.3.0"),
            (std::vector<Header>{{"Accept", "application/json"}, {"User-Agent", "kelvor-manager-updater/0.3.0"}}));
  EXPECT_EQ(package_request_headers("0.3.0"), (std::vector<Header>{{"Accept", "application/octet-stream"},
                                                                   {"User-Agent", "kelvor-manager-updater/0.3.0"}}));
}

TEST(FeedRequest, StatusTable) {
  struct Case {
    long status;
    FeedAnswer answer;
  } cases[] = {{204, FeedAnswer::no_update}, {200, FeedAnswer::feed},    {201, FeedAnswer::feed},
               {299, FeedAnswer::feed},      {199, FeedAnswer::failure}, {300, FeedAnswer::failure},
               {304, FeedAnswer::failure},   {404, FeedAnswer::failure}, {500, FeedAnswer::failure},
               {0, FeedAnswer::failure}};
  // 204 is the only "no update" answer. Every other 2xx status from 200 to 299 is a feed, and
  // anything outside that range, 304 and 0 included, is a failure.
  for (const auto& c : cases) EXPECT_EQ(classify_feed_status(c.status), c.answer) << c.status;
}

// Every entry carries the same signature text, so each case below can check u.signature against
// one constant.
nlohmann::json entry(std::string url) { return {{"url", url}, {"signature", "c2ln"}}; }

// A platforms key naming target, arch and bundle beats one naming only target and arch, and keys
// for other systems are skipped. With no matching key the top-level url and signature are used,
// and Update::target is left empty.
TEST(FeedReader, PicksTheFirstPresentTargetThenTheFlatEntry) {
  using nlohmann::json;
  struct Case {
    const char* what;
    json feed;
    BuildFacts build;
    std::string target, url;
  } cases[] = {
      {"specific before general",
       {{"version", "0.3.1"},
        {"platforms",
         {{"windows-x86_64", entry("https://s/general")}, {"windows-x86_64-nsis", entry("https://s/nsis")}}}},
       kWindows,
       "windows-x86_64-nsis",
       "https://s/nsis"},
      {"general alone",
       {{"version", "0.3.1"}, {"platforms", {{"windows-x86_64", entry("https://s/general")}}}},
       kWindows,
       "windows-x86_64",
       "https://s/general"},
      {"linux",
       {{"version", "0.3.1"},
        {"platforms", {{"windows-x86_64", entry("https://s/w")}, {"linux-x86_64-run", entry("https://s/l")}}}},
       kLinux,
       "linux-x86_64-run",
       "https://s/l"},
      {"flat", {{"version", "0.3.1"}, {"url", "https://s/flat"}, {"signature", "c2ln"}}, kLinux, "", "https://s/flat"},
      {"flat when no platform matches",
       {{"version", "0.3.1"},
        {"platforms", {{"darwin-aarch64", entry("https://s/mac")}}},
        {"url", "https://s/flat"},
        {"signature", "c2ln"}},
       kWindows,
       "",
       "https://s/flat"},
  };
  for (const auto& c : cases) {
    // The feed is serialised with dump() so that read_feed gets text, as it would from the
    // network. raw_json must parse back equal to that input, so the whole document is kept.
    auto read = read_feed(c.feed.dump(), c.build);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().message;
    // Every row's version 0.3.1 is above the fixtures' 0.3.0, so each must produce an Update, not
    // the empty "no update" result.
    ASSERT_TRUE(read->has_value()) << c.what;
    const Update& u = **read;
    EXPECT_EQ(u.target, c.target) << c.what;
    EXPECT_EQ(u.url, c.url) << c.what;
    EXPECT_EQ(u.signature, "c2ln") << c.what;
    EXPECT_EQ(u.version, "0.3.1");
    EXPECT_EQ(u.current_version, "0.3.0");
    EXPECT_EQ(nlohmann::json::parse(u.raw_json), c.feed) << c.what;
  }
}

TEST(FeedReader, KeepsNotesAndDate) {
  auto read = read_feed(R"({"version":"0.3.1","notes":"Faster map","pub_date":"2026-12-13T10:00:00.25+01:00",
                            "url":"https://s/p","signature":"c2ln"})",
                        kLinux);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->body, "Faster map");
  EXPECT_EQ((*read)->date, "2026-12-13T10:00:00.25+01:00");
  // A null notes and an absent pub_date both leave the optional body and date empty.
  auto bare = read_feed(R"({"version":"0.3.1","notes":null,"url":"https://s/p","signature":"c2ln"})", kLinux);
  ASSERT_TRUE(bare.ok() && bare->has_value());
  EXPECT_FALSE((*bare)->body);
  EXPECT_FALSE((*bare)->date);
}

TEST(FeedReader, OnlyAGreaterVersionIsAnUpdate) {
  // Equal, differing only in build metadata, older, and a pre-release of the same version
  // (0.3.0-rc.1 ranks below 0.3.0): all give no update. These bodies have no url or signature, yet
  // read_feed succeeds, so a feed that is not newer does not need its package fields.
  for (std::string_view version : {"0.3.0", "0.3.0+rebuild", "0.2.9", "0.3.0-rc.1", "0.0.1"}) {
    auto read = read_feed(R"({"version":")" + std::string(version) + R"("})", kLinux);
    ASSERT_TRUE(read.ok()) << version << ": " << read.error().message;
    EXPECT_FALSE(read->has_value()) << version;
  }
  // A pre-release of a later patch, 0.3.1-beta.1, still ranks above 0.3.0.
  auto newer = read_feed(R"({"version":"0.3.1-beta.1","url":"https://s/p","signature":"c2ln"})", kLinux);
  ASSERT_TRUE(newer.ok());
  EXPECT_TRUE(newer->has_value());
}

TEST(FeedReader, RefusesMalformedFeeds) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"not JSON", "<html>"},
      {"not an object", R"(["0.3.1"])"},
      {"missing version", R"({"url":"https://s/p","signature":"c2ln"})"},
      {"version not text", R"({"version":301,"url":"https://s/p","signature":"c2ln"})"},
      {"version not semantic", R"({"version":"0.3.1.0","url":"https://s/p","signature":"c2ln"})"},
      {"only another system's targets",
       R"({"version":"0.3.1","platforms":{"darwin-aarch64":{"url":"https://s/p","signature":"c2ln"}}})"},
      {"platform entry without signature", R"({"version":"0.3.1","platforms":{"linux-x86_64":{"url":"https://s/p"}}})"},
      {"flat url without signature", R"({"version":"0.3.1","url":"https://s/p"})"},
      {"package over http", R"({"version":"0.3.1","url":"http://s/p","signature":"c2ln"})"},
      {"empty signature", R"({"version":"0.3.1","url":"https://s/p","signature":""})"},
      {"notes not text", R"({"version":"0.3.1","notes":["a"],"url":"https://s/p","signature":"c2ln"})"},
      {"bad date", R"({"version":"0.3.1","pub_date":"13 Dec 2026","url":"https://s/p","signature":"c2ln"})"},
      {"month 13", R"({"version":"0.3.1","pub_date":"2026-13-01T00:00:00Z","url":"https://s/p","signature":"c2ln"})"},
  };
  // Each body with a version is newer than kLinux, so every refusal comes from the fault the row
  // names, not from the version check. Note that "linux-x86_64" matches kLinux's general key, so
  // its missing signature is what gets refused.
  for (const auto& c : cases) EXPECT_FALSE(read_feed(c.body, kLinux).ok()) << c.what;
}

// The feed is not signed and is read at every sign-in: a feed nested deeper than any stack is
// refused before it is parsed, never printed or copied by recursion.
TEST(FeedReader, RefusesDeepNestingBeforeReadingIt) {
  const std::string deep = R"({"version":"0.3.1","url":"https://s/p","signature":"c2ln","x":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto read = read_feed(deep, kLinux);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "the update feed is nested too deeply");
  // Twenty levels of nesting under an extra field "x" are accepted, and the unknown field itself
  // is ignored.
  const std::string modest = R"({"version":"0.3.1","url":"https://s/p","signature":"c2ln","x":)" +
                             std::string(20, '[') + "1" + std::string(20, ']') + "}";
  EXPECT_TRUE(read_feed(modest, kLinux).ok());
}

}  // namespace
}  // namespace kelvor::host::updater
