// The HTTP bridge's cookie jar for engines whose HTTP library keeps none across runs (WinHTTP):
// the replies' Set-Cookie headers in, the Cookie header of a request out, and the jar file in
// the Netscape cookie-file format libcurl reads and writes, so both platforms keep the same
// kind of file. Not thread-safe: the engine that owns a jar guards it.
//
// Times are whole seconds since 1970 (UTC), passed in, so the rules can be tested without a
// clock.
#pragma once

#include "base/result.hpp"
#include "http/request_rules.hpp"
#include "http/url.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;     // lower case, no leading dot: the host that set it
  bool host_only = true;  // always: no cookie reaches past its host (CookieJar::set)
  std::string path;       // begins with "/"
  bool secure = false;
  bool http_only = false;               // kept for the file only: no script reads this jar
  std::optional<std::int64_t> expires;  // none: ends with the jar's session
  std::uint64_t order = 0;              // creation order; a replaced cookie keeps its own
};

// What a server can make the jar hold. Beyond these a cookie or attribute is ignored, or the
// oldest cookie makes room.
struct CookieLimits {
  static constexpr std::size_t name_and_value = 4096;
  static constexpr std::size_t attribute_value = 1024;
  static constexpr std::size_t set_cookie_line = 8192;
  static constexpr std::size_t per_reply = 50;
  static constexpr std::size_t per_domain = 50;
  static constexpr std::size_t total = 500;
  static constexpr std::size_t cookie_header = 8190;
  static constexpr std::int64_t max_age_seconds = 400LL * 24 * 60 * 60;
  static constexpr std::uintmax_t file_bytes = 4 * 1024 * 1024;
};

class CookieJar {
 public:
  // Every Set-Cookie header of `headers` (names in any case), as sent by `url`'s server.
  void take(const Url& url, const Headers& headers, std::int64_t now);
  // One Set-Cookie value; false when it was ignored.
  bool set(const Url& url, std::string_view set_cookie, std::int64_t now);

  // The Cookie header's value for a request to `url`; empty when nothing applies.
  [[nodiscard]] std::string header_for(const Url& url, std::int64_t now) const;

  // The jar file's text: every cookie not yet expired, session cookies with expiry 0 (as
  // libcurl writes them, and keeps them when it reads them back).
  [[nodiscard]] std::string to_netscape(std::int64_t now) const;
  // Adds the cookies of a jar file's text; malformed and expired lines are skipped.
  void load_netscape(std::string_view text, std::int64_t now);

  // The file: a missing one is an empty jar; a save replaces it whole, readable by this user only.
  Result<void> load_file(const std::filesystem::path& file, std::int64_t now);
  Result<void> save_file(const std::filesystem::path& file, std::int64_t now) const;

  [[nodiscard]] const std::vector<Cookie>& cookies() const { return cookies_; }

 private:
  void store(Cookie cookie, std::int64_t now);
  void make_room(const std::string& domain, std::int64_t now);

  std::vector<Cookie> cookies_;
  std::uint64_t next_order_ = 1;
};

// A cookie-date as a Set-Cookie's Expires gives it, read as RFC 6265 reads it; none when it
// names no date that exists.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

}  // namespace kelvor::host
