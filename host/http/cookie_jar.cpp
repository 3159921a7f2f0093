/*
 * Keeps the cookies of an HTTP client in memory and in a Netscape-format text file. set parses one
 * Set-Cookie line, validates it, and binds every cookie to the exact host that set it. store
 * replaces any cookie with the same name, domain and path while keeping the creation order, and
 * make_room then enforces expiry, the per-domain cap and the total cap, oldest first. cookies_
 * stays sorted by that order, which both the eviction and header_for's tie-breaking rely on.
 * header_for picks and orders the cookies for a request. All times are Unix seconds passed in as
 * `now`.
 */
#include "http/cookie_jar.hpp"

#include "base/durable_file.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <system_error>

namespace kelvor::host {
namespace {

// ASCII-only lowering, independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so the second argument must already be lowercase: same_text("Set-Cookie",
// "set-cookie") is true, but same_text("x", "X") is false.
bool same_text(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// No control characters (a tab would split a line of the file), nothing past ASCII's printable
// range but UTF-8's bytes, which servers do put in values.
bool clean(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A leading '[' counts as an IPv6 literal, and digits with dots count as IPv4, so such hosts match
// a domain only exactly.
bool is_ip(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

// The characters of a host name as the URL reader leaves it; no internationalised forms.
bool plain_domain(std::string_view d) {
  if (d.empty() || d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos) return false;
  return std::all_of(d.begin(), d.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_'; });
}

// For example, host "a.example.com" matches "example.com" because the byte before the suffix is
// '.', while "badexample.com" does not.
bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !is_ip(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Cookie path "/api" matches "/api" and "/api/x" but not "/apis", and "/api/" matches "/api/x".
// This reads cookie_path.back(), so the cookie path must be non-empty; set and load_netscape
// ensure that by requiring a leading '/'.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// Drops the last segment: "/a/b" gives "/a", while "/a", "" and "x" give "/".
std::string default_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  const std::size_t last = path.rfind('/');
  return last == 0 ? "/" : std::string(path.substr(0, last));
}

// A cookie without an expiry lasts for the session and never expires here.
bool is_expired(const Cookie& c, std::int64_t now) { return c.expires && *c.expires <= now; }

// The expiry of a lifetime in seconds from now, held to the jar's longest.
std::int64_t expiry_after(std::int64_t now, std::int64_t seconds) {
  return now + std::min(seconds, CookieLimits::max_age_seconds);
}

// "-5" gives -5. "12a", "" and "-" give none.
std::optional<std::int64_t> read_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : s) {
    // Saturates: a lifetime past the cap is the cap anyway.
    if (n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      n = std::numeric_limits<std::int64_t>::max();
      break;
    }
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Digits, letters and ':' lie outside these ranges, so a time such as 10:18:14 stays one token.
bool date_delimiter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2f) || (u >= 0x3b && u <= 0x40) || (u >= 0x5b && u <= 0x60) ||
         (u >= 0x7b && u <= 0x7e);
}

// 1*max DIGIT, then nothing or a non-digit and anything: the number, or none.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < token.size() && is_digit(token[n])) ++n;
  if (n < min || n > max) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
  return value;
}

std::optional<std::array<int, 3>> read_time(std::string_view token) {
  std::array<int, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t n = 0;
    while (n < token.size() && n < 3 && is_digit(token[n])) ++n;
    if (n < 1 || n > 2) return std::nullopt;
    // "1:02:03" gives {1, 2, 3}. A trailing non-digit such as "GMT" is allowed, but a fourth digit
    // after the seconds is not.
    parts[i] = leading_number(token, 1, 2).value_or(0);
    token.remove_prefix(n);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return std::nullopt;
      token.remove_prefix(1);
    }
  }
  if (!token.empty() && is_digit(token.front())) return std::nullopt;
  return parts;
}

}  // namespace

// Splits the text into tokens and fills the slots for time, day, month and year; each slot is
// filled at most once, by the first token that fits. Any missing slot or out-of-range part gives
// none; otherwise the result is seconds since the epoch.
std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<std::array<int, 3>> time;
  std::optional<int> day;
  std::optional<int> month;
  std::optional<int> year;
  while (!text.empty()) {
    while (!text.empty() && date_delimiter(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !date_delimiter(text[end])) ++end;
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    if (token.empty()) continue;
    // The time is tried first; otherwise leading_number would take "10" of "10:18:14" as the day.
    if (!time && (time = read_time(token))) continue;
    if (!day && (day = leading_number(token, 1, 2))) continue;
    if (!month && token.size() >= 3) {
      for (std::size_t m = 0; m < months.size(); ++m) {
        // Only the first three letters are compared, so "June" and "Jun" both give month 6.
        if (same_text(token.substr(0, 3), months[m])) month = static_cast<int>(m) + 1;
      }
      if (month) continue;
    }
    if (!year) year = leading_number(token, 2, 4);
  }
  if (!time || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years: 69 becomes 2069 and 70 becomes 1970.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  const auto [hour, minute, second] = *time;
  if (*day < 1 || *day > 31 || y < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr std::array<int, 12> month_days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table allows 29 February, and non-leap years are refused separately, so 29 February of a
  // year such as 2023 gives none.
  if (*day > month_days[*month - 1] || (*month == 2 && !leap && *day > 28)) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

void CookieJar::take(const Url& url, const Headers& headers, std::int64_t now) {
  std::size_t seen = 0;
  for (const auto& [name, value] : headers) {
    if (!same_text(name, "set-cookie")) continue;
    // Only Set-Cookie headers count toward per_reply, refused lines included.
    if (++seen > CookieLimits::per_reply) break;
    set(url, value, now);
  }
}

bool CookieJar::set(const Url& url, std::string_view line, std::int64_t now) {
  if (line.size() > CookieLimits::set_cookie_line) return false;
  const std::size_t semicolon = line.find(';');
  const std::string_view pair = line.substr(0, semicolon);
  // Keeps the leading ';', which the loop strips on each pass.
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : line.substr(semicolon);
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return false;
  Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > CookieLimits::name_and_value ||
      !clean(cookie.name) || !clean(cookie.value)) {
    return false;
  }

  std::optional<std::int64_t> max_age;
  std::optional<std::int64_t> expires;
  std::optional<std::string> domain;
  std::string path;
  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ';'
    const std::size_t next = attributes.find(';');
    const std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
    const std::size_t eq = av.find('=');
    const std::string_view key = trim(av.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(av.substr(eq + 1));
    // An overlong attribute value is skipped alone; the cookie itself is still taken.
    if (value.size() > CookieLimits::attribute_value) continue;
    if (same_text(key, "expires")) {
      if (auto when = parse_cookie_date(value)) expires = when;
    } else if (same_text(key, "max-age")) {
      if (auto seconds = read_integer(value)) max_age = seconds;
    } else if (same_text(key, "domain")) {
      if (value.empty()) continue;
      // ".Example.COM" becomes "example.com" before it is compared with the host.
      std::string d(value.front() == '.' ? value.substr(1) : value);
      std::transform(d.begin(), d.end(), d.begin(), lower);
      domain = std::move(d);
    } else if (same_text(key, "path")) {
      path = std::string(value);
    } else if (same_text(key, "secure")) {
      cookie.secure = true;
    } else if (same_text(key, "httponly")) {
      cookie.http_only = true;
    }
  }

  // Max-Age wins over Expires; zero or less deletes.
  if (max_age) {
    // The smallest value is expired for any `now`, so store erases an existing match and keeps
    // nothing.
    cookie.expires = *max_age <= 0 ? std::numeric_limits<std::int64_t>::min() : expiry_after(now, *max_age);
  } else if (expires) {
    cookie.expires = std::min(*expires, expiry_after(now, CookieLimits::max_age_seconds));
  }

  // Every cookie is the setting host's alone. A Domain naming the host or a domain above it
  // is not honoured beyond the host: the jar serves one service, which needs no cookie shared
  // with its neighbours, and no list of public suffixes can then be out of date. One naming
  // any other domain is refused, as a browser refuses it.
  const std::string& host = url.host;
  if (domain && (!plain_domain(*domain) || !domain_matches(host, *domain))) return false;
  cookie.domain = host;
  cookie.host_only = true;
  // A Path that is missing or does not start with '/' falls back to the directory of the request's
  // path.
  cookie.path = (path.empty() || path.front() != '/') ? default_path(url.path) : std::move(path);
  if (!clean(cookie.path) || cookie.path.size() > CookieLimits::attribute_value) return false;

  const bool secure_origin = url.scheme == "https";
  if (cookie.secure && !secure_origin) return false;
  // The prefixes' promises to the server that chose them.
  if (cookie.name.starts_with("__Secure-") && !cookie.secure) return false;
  // __Host- also refuses any Domain attribute, even one naming the host itself.
  if (cookie.name.starts_with("__Host-") && (!cookie.secure || domain || cookie.path != "/")) return false;
  // A plain origin may not shadow or replace a secure cookie.
  if (!secure_origin) {
    // Domains are compared both ways, so a secure cookie set for either the parent or the child
    // blocks this one.
    for (const Cookie& c : cookies_) {
      if (c.secure && c.name == cookie.name &&
          (domain_matches(c.domain, cookie.domain) || domain_matches(cookie.domain, c.domain)) &&
          path_matches(cookie.path, c.path)) {
        return false;
      }
    }
  }
  store(std::move(cookie), now);
  return true;
}

// A replacement inherits the old order, so updating a value does not protect it from eviction as
// if it were new. The upper_bound insert keeps cookies_ sorted by order.
void CookieJar::store(Cookie cookie, std::int64_t now) {
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (same != cookies_.end()) {
    cookie.order = same->order;
    cookies_.erase(same);
  } else {
    cookie.order = next_order_++;
  }
  if (is_expired(cookie, now)) return;  // a deletion, or one already over
  // Copied because `cookie` is moved into the vector before make_room needs the domain.
  const std::string domain = cookie.domain;
  const auto at = std::upper_bound(cookies_.begin(), cookies_.end(), cookie.order,
                                   [](std::uint64_t order, const Cookie& c) { return order < c.order; });
  cookies_.insert(at, std::move(cookie));
  make_room(domain, now);
}

// Expired cookies go first. Then the oldest in `domain` are removed until the per-domain cap
// holds, and finally the oldest overall until the total cap holds.
void CookieJar::make_room(const std::string& domain, std::int64_t now) {
  std::erase_if(cookies_, [now](const Cookie& c) { return is_expired(c, now); });
  // Oldest first: cookies_ is in creation order.
  std::size_t in_domain = static_cast<std::size_t>(
      std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == domain; }));
  for (auto it = cookies_.begin(); in_domain > CookieLimits::per_domain && it != cookies_.end();) {
    if (it->domain == domain) {
      it = cookies_.erase(it);
      --in_domain;
    } else {
      ++it;
    }
  }
  if (cookies_.size() > CookieLimits::total) {
    cookies_.erase(cookies_.begin(),
                   cookies_.begin() + static_cast<std::ptrdiff_t>(cookies_.size() - CookieLimits::total));
  }
}

std::string CookieJar::header_for(const Url& url, std::int64_t now) const {
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : cookies_) {
    if (is_expired(c, now)) continue;
    // Every cookie the jar stores has host_only set, so in practice only an exact host matches.
    if (c.host_only ? url.host != c.domain : !domain_matches(url.host, c.domain)) continue;
    if (!path_matches(url.path, c.path)) continue;
    if (c.secure && url.scheme != "https") continue;
    chosen.push_back(&c);
  }
  // Longer paths first, then the older cookie.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* c : chosen) {
    const std::size_t more = (header.empty() ? 0 : 2) + c->name.size() + 1 + c->value.size();
    // A cookie that would push the header past its cap is skipped; later, shorter ones may still
    // fit.
    if (header.size() + more > CookieLimits::cookie_header) continue;
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

// Each line holds domain, subdomain flag, path, secure flag, expiry, name and value, separated by
// tabs. A session cookie is written with expiry 0, which load_netscape reads back as no expiry.
std::string CookieJar::to_netscape(std::int64_t now) const {
  std::string text = "# Netscape HTTP Cookie File\n\n";
  for (const Cookie& c : cookies_) {
    if (is_expired(c, now)) continue;
    if (c.http_only) text += "#HttpOnly_";
    if (!c.host_only) text += '.';
    text += c.domain;
    text += c.host_only ? "\tFALSE\t" : "\tTRUE\t";
    text += c.path;
    text += c.secure ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(c.expires.value_or(0));
    text += '\t' + c.name + '\t' + c.value + '\n';
  }
  return text;
}

void CookieJar::load_netscape(std::string_view text, std::int64_t now) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Cookie c;
    if (line.starts_with("#HttpOnly_")) {
      c.http_only = true;
      // Removes the 10 bytes of "#HttpOnly_", leaving the ordinary fields.
      line.remove_prefix(10);
    } else if (line.empty() || line.front() == '#') {
      continue;
    }
    std::vector<std::string_view> fields;
    for (;;) {
      const std::size_t tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    // A cookie with an empty value may lose its last field.
    if (fields.size() == 6) fields.emplace_back();
    // A line with the wrong number of fields is skipped without error.
    if (fields.size() != 7) continue;
    std::string_view domain = fields[0];
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    c.domain = std::string(domain);
    std::transform(c.domain.begin(), c.domain.end(), c.domain.begin(), lower);
    // A domain cookie of an earlier jar goes to its own host alone too, as every cookie now.
    c.host_only = true;
    // A bracketed IP literal is let through; every other domain must pass plain_domain.
    const bool ip_literal = c.domain.size() > 2 && c.domain.front() == '[' && c.domain.back() == ']' &&
                            clean(c.domain) && c.domain.find(' ') == std::string::npos;
    if (!ip_literal && !plain_domain(c.domain)) continue;
    c.path = std::string(fields[2]);
    // The subdomain flag in fields[1] is not read; host_only was already set above.
    c.secure = same_text(fields[3], "true");
    const auto expires = read_integer(fields[4]);
    c.name = std::string(fields[5]);
    c.value = std::string(fields[6]);
    // A negative expiry is refused, and 0 means a session cookie.
    if (!expires || *expires < 0 || c.path.empty() || c.path.front() != '/' || c.name.empty() ||
        c.name.size() + c.value.size() > CookieLimits::name_and_value || !clean(c.path) || !clean(c.name) ||
        !clean(c.value)) {
      continue;
    }
    if (*expires != 0) c.expires = std::min(*expires, expiry_after(now, CookieLimits::max_age_seconds));
    store(std::move(c), now);
  }
}

Result<void> CookieJar::load_file(const std::filesystem::path& file, std::int64_t now) {
  std::error_code ec;
  // A missing file is an empty jar, not an error.
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + path_to_utf8(file));
  // A jar that grew past any the limits allow is read only as far as they reach.
  std::string text(static_cast<std::size_t>(CookieLimits::file_bytes), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  load_netscape(text, now);
  return {};
}

Result<void> CookieJar::save_file(const std::filesystem::path& file, std::int64_t now) const {
  return replace_file(file, to_netscape(now), FileAccess::owner_only);
}

}  // namespace kelvor::host
