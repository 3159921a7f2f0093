// A deliberately strict URL reader for the HTTP bridge. It accepts only the plain forms a
// browser's URL parser produces (ASCII, no user info, no backslashes, no percent-encoded
// host), so that what the scope check sees is exactly what the transfer connects to.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvor::host {

struct Url {
  std::string scheme;      // lower case: "http" or "https"
  std::string host;        // lower case; IPv6 literals keep their brackets
  std::uint16_t port = 0;  // explicit or the scheme's default
  std::string path;        // begins with "/", dot segments removed
  std::string query;       // without "?", empty when absent
  bool has_query = false;

  // The form handed to the transfer: scheme://host[:port]path[?query], fragment dropped.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string origin() const;
};

Result<Url> parse_url(std::string_view text);

// Resolves a redirect's Location against the URL that answered it.
Result<Url> resolve_url(const Url& base, std::string_view reference);

// The scope of the HTTP bridge: `<base>/*` for an origin-only base.
class UrlScope {
 public:
  explicit UrlScope(std::string_view base);
  [[nodiscard]] bool contains(const Url& url) const;
  // Parses and checks; the refusal names the URL.
  [[nodiscard]] Result<Url> check(std::string_view text) const;
  [[nodiscard]] const Url& base() const { return base_; }

 private:
  Url base_;
};

}  // namespace kelvor::host
