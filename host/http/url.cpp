/*
 * Parses and normalises http and https URLs, resolves redirect targets against the URL that
 * answered, and tests URLs against a scope. parse_url checks every character, reads the scheme,
 * hands the authority to read_authority and the remainder to read_path_and_query, which drops the
 * fragment and removes dot segments. resolve_url reuses the same helpers on a copy of the base, so
 * a resolved target comes out in the same normal form as a parsed one. UrlScope parses its base
 * once and then compares scheme, host and port only, so a URL's path never affects the scope.
 */
#include "http/url.hpp"

#include <algorithm>
#include <vector>

namespace kelvor::host {
namespace {

// ASCII only and independent of the locale, so the same text always lowers the same way.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII without space and backslash: the characters a browser leaves unescaped.
bool plain_char(char c) {
  // Widening to unsigned makes every byte of 0x80 or above fail, so any non-ASCII text is refused;
  // '%' passes, so percent escapes in a path or query stay as written.
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && c != '\\';
}

// Only http and https get this far, so every scheme other than https takes 80.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Walks the '/'-separated segments, dropping "." and popping one kept segment for each ".."; a
// ".." with nothing kept pops nothing. Example: "/a/b/../c/." splits into "", a, b, .., c, .; b is
// popped, leaving "", a, c, and the final "." sets trailing_slash, giving "/a/c/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  bool trailing_slash = false;
  // Using <= lets a path ending in '/' yield a final empty segment, so "/a/" keeps its trailing
  // slash: "", a, "" become "/a/".
  while (pos <= path.size()) {
    const std::size_t next = path.find('/', pos);
    const std::string_view seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    const bool last = next == std::string_view::npos;
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    pos = next + 1;
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 0 && out[i].empty()) continue;  // the leading empty segment of an absolute path
    result += '/';
    result += out[i];
  }
  // A path that collapses to nothing, such as "/..", becomes "/".
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

Result<Url> refuse(std::string_view text, std::string_view why) {
  return fail("not a URL the bridge accepts (" + std::string(why) + "): " + std::string(text));
}

// Reads "//authority" and sets host and port.
Result<void> read_authority(std::string_view authority, Url& url) {
  // Bracketed hosts may hold only hex digits, ':' and '.'; other hosts only letters, digits, '-'
  // and '.', with no leading, trailing or doubled dot.
  if (authority.empty()) return fail("no host");
  // Refusing any '@' keeps user info out, so the host read here is everything before the port.
  if (authority.find('@') != std::string_view::npos) return fail("user info");
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 literal");
    // The brackets stay part of the host, and so of origin() and text().
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
        return fail("bad IPv6 literal");
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("text after IPv6 literal");
      port = rest.substr(1);
    }
  } else {
    // The first colon splits host from port; a second colon leaves a non-digit in the port, which
    // is refused below.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("no host");
    for (char c : host) {
      if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return fail("bad host");
    }
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) return fail("bad host");
  }
  url.host = lowered(host);
  if (port.empty()) {
    // "h:" leaves the port empty but is refused rather than given the default; only an authority
    // with no colon at all takes the scheme's port.
    if (authority.back() == ':') return fail("empty port");
    url.port = default_port(url.scheme);
  } else {
    // Five digits at most keeps value far from overflowing before the 65535 check; "00080" passes
    // as 80, while "0" and "65536" are refused.
    if (port.size() > 5) return fail("bad port");
    unsigned value = 0;
    for (char c : port) {
      if (!is_digit(c)) return fail("bad port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return fail("bad port");
    url.port = static_cast<std::uint16_t>(value);
  }
  return {};
}

// Splits "path?query#fragment" into the URL's path and query.
void read_path_and_query(std::string_view rest, Url& url) {
  // The fragment goes first, so a '?' inside it is never read as the start of a query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view path = rest;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    url.query = std::string(rest.substr(q + 1));
    url.has_query = true;
  }
  url.path = remove_dot_segments(path.empty() ? "/" : path);
}

}  // namespace

std::string Url::text() const {
  std::string out = origin();
  out += path;
  if (has_query) {
    out += '?';
    out += query;
  }
  return out;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

Result<Url> parse_url(std::string_view text) {
  // The refusal quotes only the first 64 characters of an over-long text.
  if (text.size() > 8192) return refuse(text.substr(0, 64), "too long");
  for (char c : text) {
    if (!plain_char(c)) return refuse(text, "characters a URL must not hold");
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse(text, "no scheme");
  Url url;
  url.scheme = lowered(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return refuse(text, "scheme other than http or https");
  std::string_view rest = text.substr(colon + 1);
  // "http:foo" and other forms without "//" are refused; every accepted URL has an authority.
  if (!rest.starts_with("//")) return refuse(text, "no authority");
  rest.remove_prefix(2);
  // With none of "/?#" the whole remainder is the authority and the path becomes "/".
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (auto read = read_authority(authority, url); !read) return refuse(text, read.error().message);
  read_path_and_query(end == std::string_view::npos ? std::string_view{} : rest.substr(end), url);
  return url;
}

Result<Url> resolve_url(const Url& base, std::string_view reference) {
  for (char c : reference) {
    if (!plain_char(c)) return refuse(reference, "characters a URL must not hold");
  }
  // An absolute reference names its own scheme; anything before the first of "/?#" with a
  // colon in it is one.
  const std::size_t colon = reference.find(':');
  const std::size_t first_delim = reference.find_first_of("/?#");
  // Only a colon before the first delimiter marks a scheme, so "a/b:c" stays relative while
  // "https:x" is parsed whole.
  if (colon != std::string_view::npos && (first_delim == std::string_view::npos || colon < first_delim)) {
    return parse_url(reference);
  }
  // A network-path reference such as "//h/p" borrows the base's scheme and is parsed afresh.
  if (reference.starts_with("//")) return parse_url(base.scheme + ":" + std::string(reference));
  Url url = base;
  url.query.clear();
  url.has_query = false;
  // An empty or fragment-only reference keeps the base's path and query, since the fragment is
  // dropped anyway.
  if (reference.empty()) {
    url.query = base.query;
    url.has_query = base.has_query;
    return url;
  }
  if (reference.front() == '#') {
    url.query = base.query;
    url.has_query = base.has_query;
    return url;
  }
  if (reference.front() == '?') {
    // "?y" keeps the base path and replaces the query: base "/a/b?x" gives "/a/b?y".
    read_path_and_query(base.path + std::string(reference), url);
    return url;
  }
  if (reference.front() == '/') {
    read_path_and_query(reference, url);
    return url;
  }
  // A relative path is joined to the base's directory; base path always starts with '/', so rfind
  // finds one. Base "/a/b" and reference "c/../d" give "/a/c/../d", normalised to "/a/d".
  const std::size_t slash = base.path.rfind('/');
  read_path_and_query(base.path.substr(0, slash + 1) + std::string(reference), url);
  return url;
}

UrlScope::UrlScope(std::string_view base) {
  // An unparsable base leaves base_ with an empty scheme, and contains() then refuses every URL.
  auto parsed = parse_url(base);
  // The base is compiled in and checked by the build; an unusable one scopes nothing.
  if (parsed) base_ = std::move(parsed.value());
}

bool UrlScope::contains(const Url& url) const {
  return !base_.scheme.empty() && url.scheme == base_.scheme && url.host == base_.host && url.port == base_.port;
}

Result<Url> UrlScope::check(std::string_view text) const {
  auto url = parse_url(text);
  if (!url) return url;
  if (!contains(*url)) return fail("URL outside the staff service: " + std::string(text));
  return url;
}

}  // namespace kelvor::host
