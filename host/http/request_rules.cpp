/*
 * Checks and builds the requests that go out, works out redirect hops, splits reply header lines,
 * and decides whether a host is local. The page's JSON goes through read_request_description,
 * which checks its shape and hands method, URL and headers to make_request. make_request does the
 * checks that count: method, scope, refused methods, header names and values. follow_redirect
 * resolves each Location and holds it to the request's own rule, or else to the scope. The host
 * checks turn dotted and IPv6 literals into numbers and test them against fixed ranges, and any
 * host that does not parse counts as local; nothing here holds state.
 */
#include "http/request_rules.hpp"

#include "base/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host {
namespace {

using Json = nlohmann::json;

// Only ASCII letters change, so the result does not depend on the locale and other bytes pass
// through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Only spaces and tabs are cut, so "  text/html\t" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// An empty text is not a token, so an empty method or header name is refused.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

// CR, LF and NUL are refused so that a value cannot end its header line and start another; an
// empty value passes.
bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The names are matched exactly, so the caller lower-cases first, as make_request does; the prefix
// test also catches names such as "proxy-connection".
bool is_transfer_header(std::string_view name) {
  static constexpr std::array<std::string_view, 10> names{
      "host",    "content-length", "transfer-encoding",  "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect",         "proxy-authorization"};
  return std::find(names.begin(), names.end(), name) != names.end() || name.starts_with("proxy-");
}

Result<HttpRequest> make_request(std::string_view who, std::string_view method, std::string_view url,
                                 const Headers& headers, std::vector<std::uint8_t> body, const UrlScope& scope) {
  const std::string prefix = std::string(who) + ": ";
  // The method is checked before the URL, so a request that is wrong in both is refused for its
  // method.
  if (!is_token(method)) return fail(prefix + "no valid method");
  auto checked = scope.check(url);
  // The scope's refusal is returned as it is, without `who` in front.
  if (!checked) return checked.error();
  HttpRequest request{
      .method = upper(method), .url = std::move(checked.value()), .headers = {}, .body = std::move(body)};
  // This test comes after upper-casing, so "connect" is refused too.
  if (request.method == "CONNECT" || request.method == "TRACE" || request.method == "TRACK") {
    return fail(prefix + "method not allowed: " + request.method);
  }
  for (const auto& [given, value] : headers) {
    std::string name = lower(given);
    // One bad header refuses the whole request rather than being skipped.
    if (!is_token(name) || !is_header_value(value)) return fail(prefix + "malformed header " + name);
    // Framing headers are left out quietly rather than refused.
    if (is_transfer_header(name)) continue;
    request.headers.emplace_back(std::move(name), value);
  }
  return request;
}

Result<HttpRequest> read_request_description(std::string_view text, std::vector<std::uint8_t> body,
                                             const UrlScope& scope) {
  constexpr std::string_view who = "http_open";
  // The depth is checked before parsing, so deeply nested text never reaches the parser.
  if (!json_depth_within(text)) return fail("http_open: the request description is nested too deeply");
  // With exceptions off, text that does not parse gives a discarded value instead of throwing.
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return fail("http_open: the request description is not a JSON object");
  const auto method = parsed.find("method");
  const auto url = parsed.find("url");
  const auto headers = parsed.find("headers");
  if (method == parsed.end() || !method->is_string() || !is_token(method->get_ref<const std::string&>())) {
    return fail("http_open: no valid method");
  }
  if (url == parsed.end() || !url->is_string()) return fail("http_open: no URL");
  Headers list;
  // "headers" may be absent, which gives an empty list; repeated names are kept, in order.
  if (headers != parsed.end()) {
    if (!headers->is_array()) return fail("http_open: headers must be a list of name-value pairs");
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail("http_open: headers must be a list of name-value pairs");
      }
      list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  return make_request(who, method->get_ref<const std::string&>(), url->get_ref<const std::string&>(), list,
                      std::move(body), scope);
}

// Other 3xx codes, such as 300 or 304, are not followed.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<HttpRequest> follow_redirect(const HttpRequest& request, long status, std::string_view location,
                                    const UrlScope& scope) {
  auto next = resolve_url(request.url, location);
  if (!next) return next.error();
  // When the request has its own rule, that rule alone judges the target and the scope is not
  // consulted.
  if (request.reach) {
    if (auto allowed = request.reach(*next); !allowed) return fail("redirect refused: " + allowed.error().message);
  } else if (!scope.contains(*next)) {
    return fail("redirect refused: URL outside the staff service: " + next->text());
  }
  // The copy keeps the limits, the reach rule and the cookie setting for the next hop.
  HttpRequest hop = request;
  hop.url = std::move(next.value());
  // A POST answered with 302 goes on as a GET without body or content headers; a PUT answered with
  // 302 keeps its method and body; a HEAD answered with 303 stays a HEAD.
  if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.clear();
    std::erase_if(hop.headers, [](const auto& h) {
      return h.first == "content-type" || h.first == "content-encoding" || h.first == "content-language" ||
             h.first == "content-location";
    });
  }
  return hop;
}

// Only the reason is taken: "HTTP/1.1 404 Not Found" gives "Not Found", and "HTTP/2 200" gives an
// empty reason.
std::optional<StatusLine> read_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  StatusLine status;
  const std::size_t sp = line.find(' ');
  if (sp != std::string_view::npos) {
    const std::string_view rest = line.substr(sp + 1);
    const std::size_t sp2 = rest.find(' ');
    if (sp2 != std::string_view::npos) status.reason = std::string(rest.substr(sp2 + 1));
  }
  return status;
}

// The name is split at the first colon and left as given, while the value is trimmed:
// "Content-Type:  text/html " gives ("Content-Type", "text/html").
std::optional<std::pair<std::string, std::string>> read_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))};
}

std::string body_too_large_failure(std::uint64_t max_body) {
  return "the reply is larger than " + std::to_string(max_body) + " bytes";
}

std::string stalled_failure(std::uint32_t stall_seconds) {
  return "the transfer stalled: too little arrived in " + std::to_string(stall_seconds) + " s";
}

std::string connect_timeout_failure(const Url& url, std::uint32_t connect_seconds) {
  return "the connection to " + url.origin() + " was not made in " + std::to_string(connect_seconds) + " s";
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The dotted decimal form only: four parts of 0 to 255 without leading zeros.
std::optional<std::array<unsigned, 4>> dotted_quad(std::string_view host) {
  std::array<unsigned, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // The first three parts must end in a dot and the fourth must not, so "1.2.3" and "1.2.3.4.5"
    // both fail.
    if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
    // The length test keeps stoi within range, and a leading zero such as "010" is refused, which
    // makes is_local_host count that host as local.
    if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    parts[i] = static_cast<unsigned>(std::stoi(std::string(part)));
    if (parts[i] > 255) return std::nullopt;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  }
  return parts;
}

bool local_v4(const std::array<unsigned, 4>& a) {
  // In order: 0/8, 10/8, 127/8, 224 and up, 100.64/10, 169.254/16, 172.16/12, 192.0.0/24,
  // 192.168/16 and 198.18/15; for example 172.16 to 172.31 match (a[1] & 0xf0) == 16.
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224 || (a[0] == 100 && (a[1] & 0xc0) == 64) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 0 && a[2] == 0) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 198 && (a[1] & 0xfe) == 18);
}

std::optional<unsigned> hex_group(std::string_view s) {
  // One to four hex digits in either case, so the value is at most 0xffff.
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : s) {
    const char l = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (l >= '0' && l <= '9') {
      value = value * 16 + static_cast<unsigned>(l - '0');
    } else if (l >= 'a' && l <= 'f') {
      value = value * 16 + static_cast<unsigned>(l - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// An IPv6 literal without its brackets, as eight groups; none when it is not one.
std::optional<std::array<unsigned, 8>> ipv6_groups(std::string_view text) {
  std::vector<unsigned> head;
  std::vector<unsigned> tail;
  bool gap = false;
  const std::size_t double_colon = text.find("::");
  // An empty part is fine because one side of "::" may be empty; a trailing colon, as in "1:",
  // fails, and a dotted quad is allowed only at the very end, where it becomes two groups.
  const auto read = [](std::string_view part, std::vector<unsigned>& out, bool last) -> bool {
    if (part.empty()) return true;
    while (!part.empty()) {
      const std::size_t colon = part.find(':');
      const std::string_view group = part.substr(0, colon);
      if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
        const auto v4 = dotted_quad(group);
        if (!v4) return false;
        out.push_back((*v4)[0] << 8 | (*v4)[1]);
        out.push_back((*v4)[2] << 8 | (*v4)[3]);
        return true;
      }
      const auto value = hex_group(group);
      if (!value) return false;
      out.push_back(*value);
      if (colon == std::string_view::npos) break;
      part.remove_prefix(colon + 1);
      if (part.empty()) return false;
    }
    return true;
  };
  // Only the first "::" splits the text; a second one leaves an empty group in the tail, so
  // "1::2::3" fails.
  if (double_colon != std::string_view::npos) {
    gap = true;
    if (!read(text.substr(0, double_colon), head, false) || !read(text.substr(double_colon + 2), tail, true))
      return std::nullopt;
  } else if (!read(text, head, true)) {
    return std::nullopt;
  }
  // A "::" stands for at least one zero group, so at most seven groups may be written around it;
  // "::1" gives seven zeros and then 1.
  if (gap ? head.size() + tail.size() > 7 : head.size() != 8) return std::nullopt;
  std::array<unsigned, 8> groups{};
  std::copy(head.begin(), head.end(), groups.begin());
  // The tail goes to the end of the array and the groups in between stay zero.
  std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return groups;
}

bool local_v6(const std::array<unsigned, 8>& g) {
  const bool zero_prefix = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (zero_prefix && (g[5] == 0 || g[5] == 0xffff)) {
    // Unspecified, loopback, and the v4 addresses written as v6 (compatible and mapped).
    if (g[5] == 0 && g[6] == 0 && g[7] <= 1) return true;
    return local_v4({g[6] >> 8, g[6] & 0xff, g[7] >> 8, g[7] & 0xff});
  }
  // fc00::/7, fe80::/10, fec0::/10 and ff00::/8; only the first two groups are tested for 64:ff9b,
  // so any address that starts with them counts as local.
  return (g[0] & 0xfe00) == 0xfc00 || (g[0] & 0xffc0) == 0xfe80 || (g[0] & 0xffc0) == 0xfec0 ||
         (g[0] & 0xff00) == 0xff00 || (g[0] == 0x64 && g[1] == 0xff9b);
}

}  // namespace

bool is_local_host(std::string_view host) {
  // Empty and badly bracketed hosts count as local, and so does a bracketed literal that does not
  // parse.
  if (host.empty()) return true;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return true;
    const auto groups = ipv6_groups(host.substr(1, host.size() - 2));
    return !groups || local_v6(*groups);
  }
  std::string lower(host);
  // Lower-casing first means "0X7F000001" is caught by the "0x" test as well.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  // A name whose last label is a number, or a hexadecimal one, is an address to a resolver.
  const std::string_view last = std::string_view(lower).substr(lower.rfind('.') + 1);
  if (all_digits(last) || last.starts_with("0x")) {
    const auto quad = dotted_quad(lower);
    return !quad || local_v4(*quad);
  }
  return false;
}

AddressRule update_address_rule(bool local_allowed) {
  return [local_allowed](const Url& url) -> Result<void> {
    if (url.scheme != "https") return fail("the updater fetches https addresses only: " + url.text());
    // The scheme test holds in every build; only the local-host test is lifted by `local_allowed`.
    if (!local_allowed && is_local_host(url.host))
      return fail("the updater does not fetch from this machine or a private network: " + url.text());
    return {};
  };
}

}  // namespace kelvor::host
