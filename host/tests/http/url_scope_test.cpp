// The HTTP bridge's scope: only the staff service's own origin, however a URL is dressed up.
// And the updater's rule: https, and in a build for the internet no host of this machine or its
// network, however it is written.
#include "http/request_rules.hpp"
#include "http/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvor::host {
namespace {

const UrlScope named_scope("https://staff.example.net");
const UrlScope loopback_scope("https://127.0.0.1:8443");

struct Case {
  const UrlScope* scope;
  std::string url;
};

class RefusedUrl : public testing::TestWithParam<Case> {};

TEST_P(RefusedUrl, IsRefusedAndNamed) {
  const auto& [scope, url] = GetParam();
  const auto checked = scope->check(url);
  ASSERT_FALSE(checked.ok()) << "accepted: " << url << " as " << checked->text();
  // The refusal names what was refused (long ones are cut, never reflected whole).
  if (url.size() < 100 && url.find('\0') == std::string::npos) {
    EXPECT_NE(checked.error().message.find(url), std::string::npos) << checked.error().message;
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Hostile, RefusedUrl,
    testing::Values(
        // User info, in every place a parser might look for it.
        Case{&named_scope, "https://staff.example.net@evil.com/"},
        Case{&named_scope, "https://evil.com@staff.example.net/"},
        Case{&named_scope, "https://user:pass@staff.example.net/api"},
        Case{&named_scope, "https://staff.example.net:443@evil.com/"},
        Case{&named_scope, "https://staff.example.net%40evil.com/"},
        Case{&named_scope, "https://staff.example.net%2F@evil.com/"},
        // Host suffixes and prefixes.
        Case{&named_scope, "https://staff.example.net.evil.com/"}, Case{&named_scope, "https://evilstaff.example.net/"},
        Case{&named_scope, "https://x.staff.example.net/"}, Case{&named_scope, "https://example.net/"},
        Case{&named_scope, "https://staff.example.net./"}, Case{&named_scope, "https://staff.example.net../"},
        Case{&named_scope, "HTTPS://STAFF.EXAMPLE.NET.EVIL.COM/"},
        // Other port, other scheme.
        Case{&named_scope, "https://staff.example.net:444/"}, Case{&named_scope, "https://staff.example.net:8443/"},
        Case{&named_scope, "http://staff.example.net/"}, Case{&named_scope, "http://staff.example.net:443/"},
        Case{&named_scope, "ftp://staff.example.net/"}, Case{&named_scope, "wss://staff.example.net/"},
        Case{&named_scope, "file:///etc/passwd"}, Case{&named_scope, "javascript:alert(1)"},
        Case{&named_scope, "data:text/plain,staff.example.net"}, Case{&named_scope, "kelvor://app/index.html"},
        // Malformed ports.
        Case{&named_scope, "https://staff.example.net:0/"}, Case{&named_scope, "https://staff.example.net:99999/"},
        Case{&named_scope, "https://staff.example.net:-443/"}, Case{&named_scope, "https://staff.example.net:443:443/"},
        Case{&named_scope, "https://staff.example.net:0x1bb/"},
        // Percent-encoded and backslash tricks.
        Case{&named_scope, "https://staff%2eexample.net/"}, Case{&named_scope, "https://%73taff.example.net/"},
        Case{&named_scope, "https://staff.example.net%00.evil.com/"},
        Case{&named_scope, "https:\\\\evil.com\\staff.example.net"},
        Case{&named_scope, "https://evil.com\\@staff.example.net/"},
        Case{&named_scope, "https://staff.example.net\\@evil.com/"}, Case{&named_scope, "https:/\\evil.com/"},
        // Missing or odd authorities.
        Case{&named_scope, "//staff.example.net/api"}, Case{&named_scope, "/api/staff/online"},
        Case{&named_scope, "https:staff.example.net/api"}, Case{&named_scope, "https:/staff.example.net/api"},
        Case{&named_scope, "https:///staff.example.net/"}, Case{&named_scope, ""},
        // Whitespace and control characters a lenient parser would strip.
        Case{&named_scope, "https://staff.example.net\t.evil.com/"},
        Case{&named_scope, "https://staff.example.net\n.evil.com/"}, Case{&named_scope, " https://evil.com/"},
        Case{&named_scope, "https://staff.example.net\0.evil.com/"s},
        // IDN: look-alike and mapped characters, and punycode of another name.
        Case{&named_scope, "https://staff.ex\xd0\xb0mple.net/"},
        Case{&named_scope, "https://\xc5\xbftaff.example.net/"},
        Case{&named_scope,
             "https://staff.example.net\xe3\x80\x82"
             "evil.com/"},
        Case{&named_scope,
             "https://STAFF.EXAMPLE.NET\xef\xbc\x8e"
             "evil.com/"},
        Case{&named_scope, "https://xn--staff-example-net.evil/"},
        // Other spellings of the loopback address are other hosts.
        Case{&loopback_scope, "https://localhost:8443/"}, Case{&loopback_scope, "https://127.1:8443/"},
        Case{&loopback_scope, "https://2130706433:8443/"}, Case{&loopback_scope, "https://0177.0.0.1:8443/"},
        Case{&loopback_scope, "https://0x7f.0.0.1:8443/"}, Case{&loopback_scope, "https://127.0.0.2:8443/"},
        Case{&loopback_scope, "https://[::1]:8443/"}, Case{&loopback_scope, "https://[::ffff:127.0.0.1]:8443/"},
        Case{&loopback_scope, "https://127.0.0.1/"}, Case{&loopback_scope, "https://127.0.0.1:8443.evil.com/"},
        Case{&loopback_scope, "http://127.0.0.1:8443/"}, Case{&loopback_scope, "https://" + std::string(9000, 'a')}),
    [](const testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST(UrlScope, AcceptsTheServiceInItsEquivalentSpellings) {
  const struct {
    std::string url;
    std::string sent;  // what the transfer will be given
  } cases[] = {
      {"https://staff.example.net/api/staff/online", "https://staff.example.net/api/staff/online"},
      {"https://staff.example.net", "https://staff.example.net/"},
      {"HTTPS://Staff.Example.NET/Api", "https://staff.example.net/Api"},
      {"https://staff.example.net:443/x", "https://staff.example.net/x"},
      {"https://staff.example.net/avatar/u?size=8#face", "https://staff.example.net/avatar/u?size=8"},
      {"https://staff.example.net/a/./b/../c", "https://staff.example.net/a/c"},
      {"https://staff.example.net/../../etc/passwd", "https://staff.example.net/etc/passwd"},
      {"https://staff.example.net/%2e%2e/x", "https://staff.example.net/%2e%2e/x"},
      {"https://staff.example.net/@evil.com", "https://staff.example.net/@evil.com"},
      {"https://staff.example.net?q=@evil.com", "https://staff.example.net/?q=@evil.com"},
  };
  for (const auto& c : cases) {
    const auto checked = named_scope.check(c.url);
    ASSERT_TRUE(checked.ok()) << c.url << ": " << checked.error().message;
    EXPECT_EQ(checked->text(), c.sent) << c.url;
  }
  const auto loopback = loopback_scope.check("https://127.0.0.1:8443/api/staff/login");
  ASSERT_TRUE(loopback.ok());
  EXPECT_EQ(loopback->text(), "https://127.0.0.1:8443/api/staff/login");
}

// Each redirect hop is resolved against the URL that answered it and checked again.
TEST(UrlScope, RedirectHopsStayOnlyWhenTheTargetIsInScope) {
  const Url from = *named_scope.check("https://staff.example.net/api/a?x=1");
  const struct {
    std::string location;
    const char* followed;  // null: the hop must be refused
  } cases[] = {
      {"/api/b", "https://staff.example.net/api/b"},
      {"b", "https://staff.example.net/api/b"},
      {"../x", "https://staff.example.net/x"},
      {"?q=2", "https://staff.example.net/api/a?q=2"},
      {"https://staff.example.net/elsewhere", "https://staff.example.net/elsewhere"},
      {"//staff.example.net/y", "https://staff.example.net/y"},
      {"//evil.com/x", nullptr},
      {"https://evil.com/", nullptr},
      {"http://staff.example.net/", nullptr},
      {"https://staff.example.net:8443/", nullptr},
      {"//staff.example.net@evil.com/", nullptr},
      {"\\\\evil.com/x", nullptr},
      {"/\\evil.com", nullptr},
      {"https:evil.com", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https://evil.com\t/", nullptr},
  };
  for (const auto& c : cases) {
    const auto next = resolve_url(from, c.location);
    const bool allowed = next.ok() && named_scope.contains(*next);
    if (c.followed) {
      ASSERT_TRUE(allowed) << c.location;
      EXPECT_EQ(next->text(), c.followed) << c.location;
    } else {
      EXPECT_FALSE(allowed) << c.location << " went to " << (next.ok() ? next->text() : "");
    }
  }
}

TEST(UpdateAddressRule, RefusesLocalHostsInEveryWritingUnlessTheBuildIsLocal) {
  const struct {
    std::string url;
    bool local;  // refused by a build for the internet, fetched by one whose service is local
  } cases[] = {
      {"https://staff.zodidazud.net/manager/latest.json", false},
      {"https://cdn.zodidazud.net:9443/p.exe", false},
      {"https://8.8.8.8/", false},
      {"https://172.32.0.1/", false},
      {"https://100.128.0.1/", false},
      {"https://[2a00:1450::1]/", false},
      {"https://1.example.com/", false},
      {"https://localhost:9443/feed", true},
      {"https://LOCALHOST/", true},
      {"https://updates.localhost/", true},
      {"https://127.0.0.1:8443/", true},
      {"https://127.8.9.10/", true},
      {"https://127.1/", true},
      {"https://0x7f000001/", true},
      {"https://0x7f.0.0.1/", true},
      {"https://2130706433/", true},
      {"https://017700000001/", true},
      {"https://0.0.0.0/", true},
      {"https://10.1.2.3/", true},
      {"https://172.16.0.1/", true},
      {"https://172.31.255.255/", true},
      {"https://192.168.1.1/", true},
      {"https://169.254.169.254/latest/meta-data", true},
      {"https://100.64.0.1/", true},
      {"https://[::1]/", true},
      {"https://[::]/", true},
      {"https://[0:0:0:0:0:0:0:1]/", true},
      {"https://[fe80::1]/", true},
      {"https://[fd12:3456::1]/", true},
      {"https://[::ffff:127.0.0.1]/", true},
      {"https://[::ffff:7f00:1]/", true},
      {"https://[::ffff:c0a8:101]/", true},
  };
  const AddressRule internet = update_address_rule(false);
  const AddressRule local = update_address_rule(true);
  for (const auto& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    const auto refused = internet(*url);
    EXPECT_EQ(refused.ok(), !c.local) << c.url;
    if (!refused.ok()) EXPECT_NE(refused.error().message.find(url->text()), std::string::npos) << c.url;
    EXPECT_TRUE(local(*url).ok()) << c.url;
  }
  // https alone, in either build.
  for (const AddressRule& rule : {internet, local}) {
    EXPECT_FALSE(rule(*parse_url("http://staff.zodidazud.net/manager/latest.json")).ok());
    EXPECT_FALSE(rule(*parse_url("http://127.0.0.1:8443/manager/latest.json")).ok());
  }
}

// A redirect of the updater's is held to the updater's rule, not to the page's scope: the same
// address is fetched or refused whether it came first or by a redirect.
TEST(UpdateAddressRule, RedirectsOfARequestWithItsOwnRuleFollowThatRule) {
  HttpRequest feed{.method = "GET",
                   .url = *parse_url("https://staff.example.net/manager/latest.json"),
                   .headers = {},
                   .body = {},
                   .reach = update_address_rule(false)};
  const auto to_cdn = follow_redirect(feed, 302, "https://cdn.example.org/latest.json", named_scope);
  ASSERT_TRUE(to_cdn.ok()) << to_cdn.error().message;
  EXPECT_EQ(to_cdn->url.text(), "https://cdn.example.org/latest.json");
  EXPECT_FALSE(follow_redirect(feed, 302, "https://localhost:9443/latest.json", named_scope).ok());
  EXPECT_FALSE(follow_redirect(feed, 302, "http://cdn.example.org/latest.json", named_scope).ok());

  feed.reach = update_address_rule(true);
  EXPECT_TRUE(follow_redirect(feed, 302, "https://localhost:9443/latest.json", named_scope).ok());
  // Without a rule of its own a request stays in the scope.
  feed.reach = nullptr;
  EXPECT_FALSE(follow_redirect(feed, 302, "https://cdn.example.org/latest.json", named_scope).ok());
}

}  // namespace
}  // namespace kelvor::host
