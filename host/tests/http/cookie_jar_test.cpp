// The cookie jar an engine without one of its own keeps: which replies may set what, what each
// request carries, how much a server can make it hold, and the jar file both platforms share.
#include "http/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// Where libcurl is at hand (the Linux build), the jar file goes through it both ways.
#if __has_include(<curl/curl.h>)
#include <curl/curl.h>
// Defined only when the libcurl header is found, so the round trip through libcurl at the end of
// this file is built only where libcurl exists.
#define KELVOR_COOKIE_TEST_LIBCURL 1
#endif

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

// One fixed instant shared by every test, so every expiry below is an exact offset from it and no
// result depends on the real clock.
constexpr std::int64_t now = 1'700'000'000;
// Seconds in a day; the tests use it to express the 400-day ceiling the jar puts on any lifetime.
constexpr std::int64_t day = 24 * 60 * 60;

// A bad test URL fails the current test through EXPECT and yields a default Url, so the test goes
// on and reports rather than dereferencing a failed result.
Url at(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? *url : Url{};
}

// ---- which replies set what, and what each request carries ----

struct SendCase {
  std::string what;
  // Applied in this order at the same instant, so a later reply can replace or delete what an
  // earlier one set.
  std::vector<std::pair<std::string, std::string>> replies;  // the URL that answered, its Set-Cookie
  std::string request;
  // Empty when the request is expected to carry no cookie at all.
  std::string cookie;  // the request's Cookie header
};

// gtest prints a failing parameter with this, so a failure names its case by `what` instead of
// dumping bytes.
std::ostream& operator<<(std::ostream& out, const SendCase& c) { return out << c.what; }

class CookieJarSend : public testing::TestWithParam<SendCase> {};

// Each case starts from an empty jar and asks for one request's header after all replies, so the
// result shows both what was stored and what matches.
TEST_P(CookieJarSend, CarriesWhatApplies) {
  const SendCase& c = GetParam();
  CookieJar jar;
  for (const auto& [url, line] : c.replies) jar.set(at(url), line, now);
  EXPECT_EQ(jar.header_for(at(c.request), now), c.cookie);
}

const std::string staff = "https://staff.example.net";
// A Path attribute of 1025 characters ('/' and 1024 more); the overlong-path case expects it
// dropped, so the cookie falls back to its default path.
const std::string long_path = "; Path=/" + std::string(1024, 'p');

// Worked example of the default path: a reply from /app/login with no Path gets /app, so /app/x
// carries the cookie, while /application (not a whole segment) and / (above it) do not.
INSTANTIATE_TEST_SUITE_P(
    Rules, CookieJarSend,
    testing::Values(
        // Domain and host-only.
        SendCase{"host-only on its host", {{staff + "/", "a=1"}}, staff + "/x", "a=1"},
        SendCase{"host-only not on a sub-host", {{staff + "/", "a=1"}}, "https://api.staff.example.net/", ""},
        SendCase{"host-only not on the parent", {{staff + "/", "a=1"}}, "https://example.net/", ""},
        // A domain above the host is kept for the host alone: a neighbour that sets one for the
        // whole domain reaches neither the service nor the domain, public suffix or not.
        SendCase{"a domain above the host stays on the host",
                 {{staff + "/", "a=1; Domain=.Example.NET"}},
                 staff + "/",
                 "a=1"},
        SendCase{"a domain above the host reaches no other host",
                 {{staff + "/", "a=1; Domain=.Example.NET"}},
                 "https://other.example.net/",
                 ""},
        SendCase{"a domain above the host is not the domain's",
                 {{staff + "/", "a=1; Domain=example.net"}},
                 "https://example.net/",
                 ""},
        SendCase{"a neighbour's cookie for the domain is not the service's",
                 {{"https://cdn.zodidazud.net/", "a=1; Domain=zodidazud.net"}},
                 "https://staff.zodidazud.net/",
                 ""},
        SendCase{"a public suffix as the domain reaches no other site",
                 {{"https://x.co.uk/", "a=1; Domain=co.uk"}},
                 "https://y.co.uk/",
                 ""},
        SendCase{"nor the suffix itself", {{"https://x.co.uk/", "a=1; Domain=co.uk"}}, "https://co.uk/", ""},
        SendCase{
            "a domain not above the host is ignored", {{staff + "/", "a=1; Domain=evil.com"}}, "https://evil.com/", ""},
        SendCase{"a domain not above the host sets nothing for it",
                 {{staff + "/", "a=1; Domain=evil.com"}},
                 staff + "/",
                 ""},
        SendCase{"a suffix that is not a whole label",
                 {{"https://example.net/", "a=1; Domain=ple.net"}},
                 "https://ple.net/",
                 ""},
        SendCase{"a one-label domain is ignored", {{staff + "/", "a=1; Domain=net"}}, "https://other.example.net/", ""},
        SendCase{"a one-label domain equal to the host is host-only",
                 {{"https://localhost/", "a=1; Domain=localhost"}},
                 "https://localhost/",
                 "a=1"},
        SendCase{"an address as its own domain",
                 {{"https://127.0.0.1:8443/", "a=1; Domain=127.0.0.1"}},
                 "https://127.0.0.1:8443/",
                 "a=1"},
        SendCase{"no domain above an address", {{"https://10.0.0.1/", "a=1; Domain=0.0.1"}}, "https://10.0.0.1/", ""},
        SendCase{"ports do not separate cookies", {{staff + ":8443/", "a=1"}}, staff + "/", "a=1"},
        SendCase{"an empty domain is no domain", {{staff + "/", "a=1; Domain="}}, "https://other.example.net/", ""},
        // Paths.
        SendCase{"default path: below it", {{staff + "/app/login", "a=1"}}, staff + "/app/x", "a=1"},
        SendCase{"default path: not a longer name", {{staff + "/app/login", "a=1"}}, staff + "/application", ""},
        SendCase{"default path: not above it", {{staff + "/app/login", "a=1"}}, staff + "/", ""},
        SendCase{"default path of a top-level page is /", {{staff + "/login", "a=1"}}, staff + "/x/y", "a=1"},
        SendCase{"path attribute: below", {{staff + "/", "a=1; Path=/api"}}, staff + "/api/v1", "a=1"},
        SendCase{"path attribute: itself", {{staff + "/", "a=1; Path=/api"}}, staff + "/api", "a=1"},
        SendCase{"path attribute: not a longer name", {{staff + "/", "a=1; Path=/api"}}, staff + "/apiary", ""},
        SendCase{"a path ending in / covers what follows", {{staff + "/", "a=1; Path=/api/"}}, staff + "/api/x", "a=1"},
        SendCase{"a relative path means the default", {{staff + "/app/login", "a=1; Path=api"}}, staff + "/other", ""},
        SendCase{"the last path wins", {{staff + "/", "a=1; PATH=/x; path=/y"}}, staff + "/y", "a=1"},
        SendCase{"an overlong path is no path", {{staff + "/app/login", "a=1" + long_path}}, staff + "/app/z", "a=1"},
        SendCase{"the query is not part of the path", {{staff + "/", "a=1; Path=/api"}}, staff + "/x?/api", ""},
        // Secure.
        SendCase{"secure only over https", {{staff + "/", "a=1; Secure"}}, "http://staff.example.net/", ""},
        SendCase{"secure over https", {{staff + "/", "a=1; secure"}}, staff + "/", "a=1"},
        SendCase{"a plain origin cannot set a secure cookie",
                 {{"http://staff.example.net/", "a=1; Secure"}},
                 staff + "/",
                 ""},
        SendCase{"a plain origin cannot replace a secure cookie",
                 {{staff + "/", "a=1; Secure"}, {"http://staff.example.net/", "a=2"}},
                 staff + "/",
                 "a=1"},
        SendCase{"a plain origin sets plain cookies", {{"http://staff.example.net/", "a=1"}}, staff + "/", "a=1"},
        SendCase{"__Secure- needs Secure", {{staff + "/", "__Secure-a=1"}}, staff + "/", ""},
        SendCase{"__Host- needs no domain",
                 {{staff + "/", "__Host-a=1; Secure; Path=/; Domain=example.net"}},
                 staff + "/",
                 ""},
        SendCase{"__Host- needs the root path", {{staff + "/", "__Host-a=1; Secure; Path=/x"}}, staff + "/x", ""},
        SendCase{"__Host- as meant", {{staff + "/", "__Host-a=1; Secure; Path=/"}}, staff + "/", "__Host-a=1"},
        // Lifetimes.
        SendCase{"max-age 0 deletes", {{staff + "/", "a=1"}, {staff + "/", "a=; Max-Age=0"}}, staff + "/", ""},
        SendCase{
            "a negative max-age deletes", {{staff + "/", "a=1"}, {staff + "/", "a=1; Max-Age=-5"}}, staff + "/", ""},
        SendCase{"an expiry in the past deletes",
                 {{staff + "/", "a=1"}, {staff + "/", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
                 staff + "/",
                 ""},
        SendCase{"a deletion touches only its own path",
                 {{staff + "/", "a=1"}, {staff + "/", "a=2; Path=/x"}, {staff + "/", "a=; Max-Age=0; Path=/x"}},
                 staff + "/x",
                 "a=1"},
        SendCase{"max-age wins over expires, in either order",
                 {{staff + "/", "a=1; Max-Age=3600; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
                 staff + "/",
                 "a=1"},
        SendCase{"a max-age that is no number is ignored", {{staff + "/", "a=1; Max-Age=soon"}}, staff + "/", "a=1"},
        SendCase{"an expiry that is no date is ignored", {{staff + "/", "a=1; Expires=tomorrow"}}, staff + "/", "a=1"},
        // Replacing, and the order sent.
        SendCase{"the same name, domain and path is replaced",
                 {{staff + "/", "a=1"}, {staff + "/", "a=2"}},
                 staff + "/",
                 "a=2"},
        SendCase{"longer paths first, then the older",
                 {{staff + "/", "b=1"}, {staff + "/", "a=1"}, {staff + "/", "c=1; Path=/p"}},
                 staff + "/p/q",
                 "c=1; b=1; a=1"},
        SendCase{"a replaced cookie keeps its place",
                 {{staff + "/", "b=1"}, {staff + "/", "a=1"}, {staff + "/", "b=2"}},
                 staff + "/",
                 "b=2; a=1"},
        // The pair itself.
        SendCase{"spaces around name and value", {{staff + "/", "  a = 1 ; Path = /p "}}, staff + "/p", "a=1"},
        SendCase{"'=' inside the value", {{staff + "/", "a=b=c"}}, staff + "/", "a=b=c"},
        SendCase{"an empty value", {{staff + "/", "a="}}, staff + "/", "a="},
        SendCase{"malformed pairs are ignored",
                 {{staff + "/", "novalue"},
                  {staff + "/", "=x"},
                  {staff + "/",
                   "a=b\x01"
                   "c"},
                  {staff + "/", "a=b\tc"},
                  {staff + "/", "a\nb=c"},
                  {staff + "/", "big=" + std::string(4094, 'v')},
                  {staff + "/", "ok=1"}},
                 staff + "/",
                 "ok=1"},
        SendCase{"name and value up to the limit",
                 {{staff + "/", "n=" + std::string(4095, 'v')}},
                 staff + "/",
                 "n=" + std::string(4095, 'v')}));

// ---- lifetimes over time ----

TEST(CookieJarLifetime, EndsWhenDueAndNoLaterThanTheCap) {
  const Url url = at(staff + "/");
  CookieJar jar;
  // Ends at now + 60; the reads at now + 59 and now + 60 show that a cookie is gone at exactly its
  // end second, not one later.
  ASSERT_TRUE(jar.set(url, "a=1; Max-Age=60", now));
  ASSERT_TRUE(jar.set(url, "b=1; Expires=Wed, 15 Nov 2023 00:00:00 GMT", now));  // now + 6400 s
  // A Max-Age far beyond any integer width must not overflow; the loop at the end expects it
  // clamped to now + 400 days.
  ASSERT_TRUE(jar.set(url, "far=1; Max-Age=999999999999999999999999", now));
  ASSERT_TRUE(jar.set(url, "year=1; Expires=Fri, 01 Jan 9999 00:00:00 GMT", now));
  // No Max-Age or Expires: a session cookie with no end, so it outlasts every read here.
  ASSERT_TRUE(jar.set(url, "session=1", now));
  // All five share the root path, so they are sent in the order they were created.
  EXPECT_EQ(jar.header_for(url, now + 59), "a=1; b=1; far=1; year=1; session=1");
  EXPECT_EQ(jar.header_for(url, now + 60), "b=1; far=1; year=1; session=1");
  EXPECT_EQ(jar.header_for(url, now + 6400), "far=1; year=1; session=1");
  // The two clamped cookies end exactly at the ceiling and are gone here; only the session cookie
  // is left.
  EXPECT_EQ(jar.header_for(url, now + 400 * day), "session=1");
  for (const Cookie& c : jar.cookies()) {
    if (c.name == "far" || c.name == "year") EXPECT_EQ(c.expires, now + 400 * day) << c.name;
    if (c.name == "session") EXPECT_FALSE(c.expires.has_value());
  }
}

// ---- the dates servers write ----

struct DateCase {
  std::string text;
  // nullopt means the text is refused as a date, which the jar then ignores as an Expires value.
  std::optional<std::int64_t> seconds;
};

// Quotes the text so an empty or space-laden case is visible when it fails.
std::ostream& operator<<(std::ostream& out, const DateCase& c) { return out << '"' << c.text << '"'; }

class CookieJarDate : public testing::TestWithParam<DateCase> {};

// Checks the date reader alone, apart from any cookie.
TEST_P(CookieJarDate, ReadsAsTheRulesSay) {
  EXPECT_EQ(parse_cookie_date(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The first four rows are one instant spelled four ways and must give the same seconds; the
// refused rows are a leap day in a non-leap year, days past the month's end, hour 24, minute 60, a
// three-digit hour, a five-digit year, a missing time, a dash-separated form, empty text, and the
// second just before the earliest accepted row.
INSTANTIATE_TEST_SUITE_P(
    Forms, CookieJarDate,
    testing::Values(
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777}, DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        DateCase{"Sun Nov  6 08:49:37 1994", 784111777}, DateCase{"sun, 6 NOVEMBER 1994 8:49:37 gmt", 784111777},
        DateCase{"06 nov 69 08:49:37", 3150953377},  // two digits below 70: this century
        DateCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0}, DateCase{"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
        DateCase{"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
        DateCase{"Wed, 29 Feb 2023 12:00:00 GMT", std::nullopt},
        DateCase{"Thu, 31 Apr 2024 00:00:00 GMT", std::nullopt},
        DateCase{"Thu, 32 Jan 2024 00:00:00 GMT", std::nullopt},
        DateCase{"Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 008:49:37 GMT", std::nullopt}, DateCase{"Sun, 06 Nov 1994 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 19945 08:49:37 GMT", std::nullopt}, DateCase{"1994-11-06 08:49:37", std::nullopt},
        DateCase{"", std::nullopt}));

// ---- how much a server can make the jar hold ----

TEST(CookieJarBounds, OneDomainMakesRoomByDroppingItsOldest) {
  const Url url = at(staff + "/");
  CookieJar jar;
  // Sixty distinct names on one host at one instant, so none replaces another and each arrival
  // past the domain's share evicts.
  for (int i = 0; i < 60; ++i) jar.set(url, "c" + std::to_string(i) + "=1", now);
  ASSERT_EQ(jar.cookies().size(), CookieLimits::per_domain);
  // Expecting c10 first holds when per_domain is 50: the ten oldest, c0 to c9, are dropped one by
  // one as c50 to c59 arrive.
  EXPECT_EQ(jar.cookies().front().name, "c10");
  EXPECT_EQ(jar.cookies().back().name, "c59");
}

TEST(CookieJarBounds, ManyDomainsMakeRoomByDroppingTheOldest) {
  CookieJar jar;
  // One domain more than the jar can hold at a full share each; since h0 is expected to be wholly
  // gone, total must be a multiple of per_domain for the arithmetic to work out.
  const std::size_t domains = CookieLimits::total / CookieLimits::per_domain + 1;
  for (std::size_t d = 0; d < domains; ++d) {
    const Url url = at("https://h" + std::to_string(d) + ".example.net/");
    for (std::size_t i = 0; i < CookieLimits::per_domain; ++i) jar.set(url, "c" + std::to_string(i) + "=1", now);
  }
  // The jar as a whole stops at total, evicting across domains rather than within the domain that
  // is setting.
  ASSERT_EQ(jar.cookies().size(), CookieLimits::total);
  // h0 was filled first, so its cookies are the oldest and all of them go; h1, next oldest, and
  // the newest domain keep theirs.
  EXPECT_EQ(jar.header_for(at("https://h0.example.net/"), now), "");
  EXPECT_NE(jar.header_for(at("https://h1.example.net/"), now), "");
  EXPECT_NE(jar.header_for(at("https://h" + std::to_string(domains - 1) + ".example.net/"), now), "");
}

TEST(CookieJarBounds, ExpiredCookiesGoBeforeLiveOnes) {
  const Url url = at(staff + "/");
  CookieJar jar;
  jar.set(url, "keep=1", now);
  // keep plus per_domain - 1 short-lived cookies fills the domain to exactly its share.
  for (std::size_t i = 1; i < CookieLimits::per_domain; ++i)
    jar.set(url, "t" + std::to_string(i) + "=1; Max-Age=10", now);
  // At now + 20 every t cookie is ten seconds past its end, so the jar must make room by dropping
  // those rather than keep, which is the oldest live one.
  jar.set(url, "new=1", now + 20);
  EXPECT_EQ(jar.header_for(url, now + 20), "keep=1; new=1");
}

TEST(CookieJarBounds, OneReplySetsAtMostItsShare) {
  // Neither line may set anything: Content-Type is not a cookie header, and Set-Cookie2 is a
  // different header name.
  Headers headers{{"Content-Type", "text/plain"}, {"Set-Cookie2", "old=1"}};
  for (int i = 0; i < 60; ++i)
    headers.emplace_back(i % 2 ? "set-cookie" : "Set-Cookie", "c" + std::to_string(i) + "=1");
  CookieJar jar;
  jar.take(at("https://a.example.net/"), headers, now);
  // Only the first per_reply lines are taken; the rest of the reply is ignored rather than allowed
  // to evict what came before.
  EXPECT_EQ(jar.cookies().size(), CookieLimits::per_reply);
  EXPECT_EQ(jar.cookies().front().name, "c0");
}

TEST(CookieJarBounds, TheCookieHeaderStaysWithinItsLimit) {
  const Url url = at(staff + "/");
  CookieJar jar;
  // Each pair is 3002 characters; a and b with their separator make 6006, and adding c would reach
  // 9010, past the limit, so c and d are skipped.
  for (const char* name : {"a", "b", "c", "d"}) jar.set(url, std::string(name) + "=" + std::string(3000, 'v'), now);
  jar.set(url, "small=1", now);
  // small=1 still fits after them, giving a header of 6015 characters.
  const std::string header = jar.header_for(url, now);
  EXPECT_LE(header.size(), CookieLimits::cookie_header);
  // What fits is sent, in order; a big one that does not is left out, not cut.
  EXPECT_EQ(header, "a=" + std::string(3000, 'v') + "; b=" + std::string(3000, 'v') + "; small=1");
}

TEST(CookieJarBounds, AnOverlongLineOrAttributeIsIgnored) {
  const Url url = at(staff + "/app/login");
  CookieJar jar;
  // The line is 7 characters longer than set_cookie_line, so it is refused whole and set returns
  // false.
  EXPECT_FALSE(jar.set(url, "a=1; x=" + std::string(CookieLimits::set_cookie_line, 'x'), now));
  // A 1032-character Domain value is too long for an attribute, so only the attribute is dropped;
  // the cookie is still set and returns true.
  EXPECT_TRUE(jar.set(url, "b=1; Domain=" + std::string(1020, 'd') + ".example.net", now));
  EXPECT_EQ(jar.header_for(url, now), "b=1");  // the domain was ignored: host-only
  // Because the domain was dropped, the cookie is host-only and another host under the same domain
  // gets nothing.
  EXPECT_EQ(jar.header_for(at("https://other.example.net/app/x"), now), "");
}

// ---- the jar file ----

constexpr std::string_view fixture_header = "# Netscape HTTP Cookie File\n\n";

// Three kinds of cookie: a session cookie with default path /app; a secure, HttpOnly, one-hour
// cookie whose Domain is above its host and so is stored host-only; and an empty-valued, 60-second
// cookie on an address.
CookieJar sample_jar() {
  CookieJar jar;
  jar.set(at(staff + "/app/x"), "a=1", now);
  jar.set(at(staff + "/"), "b=2; Domain=example.net; Path=/; Secure; HttpOnly; Max-Age=3600", now);
  jar.set(at("https://127.0.0.1:8443/"), "c=; Max-Age=60", now);
  return jar;
}

TEST(CookieJarFile, WritesTheNetscapeFormat) {
  // Fields are host, subdomain flag, path, secure, expiry (0 for a session cookie), name and
  // value; HttpOnly becomes a #HttpOnly_ prefix, and b's flag is FALSE because it was stored
  // host-only.
  EXPECT_EQ(sample_jar().to_netscape(now),
            std::string(fixture_header) + "staff.example.net\tFALSE\t/app\tFALSE\t0\ta\t1\n" +
                "#HttpOnly_staff.example.net\tFALSE\t/\tTRUE\t" + std::to_string(now + 3600) + "\tb\t2\n" +
                "127.0.0.1\tFALSE\t/\tFALSE\t" + std::to_string(now + 60) + "\tc\t\n");
  // Nothing past its end is written.
  EXPECT_EQ(sample_jar().to_netscape(now + 60),
            std::string(fixture_header) + "staff.example.net\tFALSE\t/app\tFALSE\t0\ta\t1\n" +
                "#HttpOnly_staff.example.net\tFALSE\t/\tTRUE\t" + std::to_string(now + 3600) + "\tb\t2\n");
}

TEST(CookieJarFile, ReadsWhatItWrites) {
  const CookieJar jar = sample_jar();
  CookieJar again;
  again.load_netscape(jar.to_netscape(now), now);
  // Comparing the whole written text checks that every field, the HttpOnly mark and the order
  // survive reading.
  EXPECT_EQ(again.to_netscape(now), jar.to_netscape(now));
  // a has the longer path (/app) and so comes before b, whose path is /; c belongs to another
  // host.
  EXPECT_EQ(again.header_for(at(staff + "/app/y"), now), "a=1; b=2");
}

TEST(CookieJarFile, ReadsAForeignFileAndSkipsWhatIsWrong) {
  const std::string future = std::to_string(now + 3600);
  // Of these lines only sid, sid2, session, empty and last are kept; the rest are skipped one at a
  // time for an expired or non-numeric expiry, a path without a leading slash, an empty host or
  // name, a malformed domain, an extra field or commented-out text. A CRLF ending and a missing
  // final newline are still read.
  const std::string text =
      "# Netscape HTTP Cookie File\n# a comment\n\n"
      "#HttpOnly_.example.net\tTRUE\t/\tTRUE\t" +
      future +
      "\tsid\tabc\r\n"
      "#HttpOnly_.staff.example.net\tTRUE\t/\tTRUE\t" +
      future +
      "\tsid2\tdef\n"
      "staff.example.net\tFALSE\t/api\tFALSE\t0\tsession\tyes\n"
      "staff.example.net\tFALSE\t/\tFALSE\t" +
      std::to_string(now - 1) +
      "\told\tgone\n"
      "staff.example.net\tFALSE\t/\tFALSE\t0\tempty\n"
      "a line that is no cookie\n"
      "#staff.example.net\tFALSE\t/\tFALSE\t0\tcommented\tout\n"
      "staff.example.net\tFALSE\tnoslash\tFALSE\t0\tx\ty\n"
      "staff.example.net\tFALSE\t/\tFALSE\tsoon\tx\ty\n"
      "staff.example.net\tFALSE\t/\tFALSE\t-5\tx\ty\n"
      "evil..net\tTRUE\t/\tFALSE\t0\tx\ty\n"
      "\tTRUE\t/\tFALSE\t0\tx\ty\n"
      "staff.example.net\tFALSE\t/\tFALSE\t0\t\tnameless\n"
      "staff.example.net\tFALSE\t/\tFALSE\t0\tx\ty\textra\n"
      "Staff.Example.NET\tFALSE\t/\tFALSE\t0\tlast\tno newline";
  CookieJar jar;
  jar.load_netscape(text, now);
  // A domain cookie of an older jar is its domain's host's alone, as a new one would be.
  EXPECT_EQ(jar.header_for(at(staff + "/api/v1"), now), "session=yes; sid2=def; empty=; last=no newline");
  // sid2 is marked secure, so a plain-http request leaves it out.
  EXPECT_EQ(jar.header_for(at("http://staff.example.net/api/v1"), now), "session=yes; empty=; last=no newline");
  // sid's .example.net becomes host-only for example.net, so the staff host never receives it.
  EXPECT_EQ(jar.header_for(at("https://example.net/"), now), "sid=abc");
  // The kept cookies stay in file order: sid, sid2, session, empty, last.
  ASSERT_EQ(jar.cookies().size(), 5u);
  EXPECT_TRUE(jar.cookies().front().http_only);
  // session, third in that order, was written with expiry 0, which reads back as a session cookie
  // with no end.
  EXPECT_FALSE(jar.cookies()[2].expires.has_value());
}

TEST(CookieJarFile, ReadingHoldsToTheLimits) {
  std::string text;
  // Eighty session cookies on one host, fifty of which fit when per_domain is 50, so c0 to c29 are
  // evicted and the front becomes c30.
  for (int i = 0; i < 80; ++i) text += "staff.example.net\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv\n";
  // The name big and a value of name_and_value characters together exceed that limit by three, so
  // this line is skipped.
  text += "staff.example.net\tFALSE\t/\tFALSE\t0\tbig\t" + std::string(CookieLimits::name_and_value, 'v') + "\n";
  // Same name, host and path as the earlier c79, so it replaces that cookie in place; its 1000-day
  // expiry is clamped to 400 days.
  text += "staff.example.net\tFALSE\t/\tFALSE\t" + std::to_string(now + 1000 * day) + "\tc79\tv\n";
  CookieJar jar;
  jar.load_netscape(text, now);
  ASSERT_EQ(jar.cookies().size(), CookieLimits::per_domain);
  EXPECT_EQ(jar.cookies().front().name, "c30");
  EXPECT_EQ(jar.cookies().back().name, "c79");
  EXPECT_EQ(jar.cookies().back().expires, now + 400 * day);
}

class CookieJarFileOnDisk : public testing::Test {
 protected:
  // A fixed path under the temp directory, wiped before and after each test so no earlier run's
  // file can affect the result.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "cookie-jar-test";
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CookieJarFileOnDisk, SavesWholeAndPrivateAndLoadsBack) {
  const fs::path file = dir_ / "profile" / ".cookies";
  CookieJar missing;
  // A file that does not exist yet loads as success with an empty jar, the state of a first run.
  ASSERT_TRUE(missing.load_file(file, now).ok());
  EXPECT_TRUE(missing.cookies().empty());

  const CookieJar jar = sample_jar();
  ASSERT_TRUE(jar.save_file(file, now).ok());
  // No .tmp file is left beside the saved file once the save succeeds.
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".tmp")));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the jar file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  CookieJar loaded;
  ASSERT_TRUE(loaded.load_file(file, now + 100).ok());
  EXPECT_EQ(loaded.to_netscape(now + 100), jar.to_netscape(now + 100));
  // Loaded 100 s later, c's 60-second life has run out, so two of the three cookies remain.
  EXPECT_EQ(loaded.cookies().size(), 2u);  // the one that ended in between is gone

  // A later save replaces the file, deletions included.
  loaded.set(at(staff + "/"), "b=; Domain=example.net; Path=/; Max-Age=0", now + 100);
  // The deletion has to reach the file: the save rewrites it from the jar's current contents.
  ASSERT_TRUE(loaded.save_file(file, now + 100).ok());
  CookieJar after;
  ASSERT_TRUE(after.load_file(file, now + 100).ok());
  EXPECT_EQ(after.header_for(at(staff + "/app/y"), now + 100), "a=1");
}

#ifdef KELVOR_COOKIE_TEST_LIBCURL
// Keeps cookie lines, including #HttpOnly_ ones, drops other comments and blank lines, then sorts
// them, so two writers' files compare despite different headers or order.
std::vector<std::string> cookie_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && (line.front() != '#' || line.starts_with("#HttpOnly_"))) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Reads the whole file as bytes, so line endings are compared as written.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// libcurl reads the file the jar writes and writes one the jar reads back the same.
TEST_F(CookieJarFileOnDisk, TheSameFileAsLibcurls) {
  const std::int64_t today = static_cast<std::int64_t>(std::time(nullptr));  // libcurl drops by the clock
  CookieJar jar;
  jar.set(at(staff + "/app/x"), "a=1", today);
  jar.set(at(staff + "/"), "b=2; Domain=example.net; Path=/; Secure; HttpOnly; Max-Age=3600", today);
  jar.set(at("https://127.0.0.1:8443/"), "c=; Max-Age=60", today);
  const fs::path ours = dir_ / "ours";
  const fs::path theirs = dir_ / "theirs";
  ASSERT_TRUE(jar.save_file(ours, today).ok());

  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  // COOKIEFILE names the file to read, and RELOAD makes libcurl load it at once instead of at a
  // first transfer, which never happens here.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ours.c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "RELOAD");
  curl_slist* list = nullptr;
  // The list libcurl returns belongs to the caller, hence the free right after counting.
  ASSERT_EQ(curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list), CURLE_OK);
  std::size_t count = 0;
  for (curl_slist* item = list; item; item = item->next) ++count;
  curl_slist_free_all(list);
  // All three cookies of our file, the empty-valued one and the HttpOnly one included, must be
  // read.
  EXPECT_EQ(count, 3u);
  curl_easy_setopt(curl, CURLOPT_COOKIEJAR, theirs.c_str());
  // FLUSH writes libcurl's cookies to the COOKIEJAR file now.
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "FLUSH");
  curl_easy_cleanup(curl);

  const std::string written = read_all(theirs);
  ASSERT_FALSE(written.empty());
  // libcurl's file must hold the same cookie lines as ours, apart from order and comments.
  EXPECT_EQ(cookie_lines(written), cookie_lines(jar.to_netscape(today)));
  CookieJar back;
  ASSERT_TRUE(back.load_file(theirs, today).ok());
  // The jar then reads libcurl's file back to the same lines, closing the round trip both ways.
  EXPECT_EQ(cookie_lines(back.to_netscape(today)), cookie_lines(jar.to_netscape(today)));
}
#endif

}  // namespace
}  // namespace kelvor::host
