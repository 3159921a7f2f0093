/*
 * Splits WinHTTP's raw header block into lines and takes the reason phrase from the first line
 * when it parses as a status line; otherwise that line is read as a header. Every parsed header is
 * kept in order, and Location and Content-Length are also pulled out. It also builds a request's
 * object path.
 */
#include "winhttp_head.hpp"

#include <charconv>

namespace kelvor::host::win32 {
namespace {

// Folds only ASCII letters of `a`; the second argument must already be lower case.
bool same_name(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

RawHead read_raw_head(std::string_view block) {
  RawHead head;
  bool first = true;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (first) {
      first = false;
      if (auto status = read_status_line(line)) {
        head.status_text = std::move(status->reason);
        continue;
      }
    }
    if (line.empty()) continue;
    auto header = read_header_line(line);
    if (!header) continue;
    // A later Location or Content-Length overrides an earlier one. A Content-Length that is not
    // wholly decimal, such as "12 " or "-1", clears any length seen before.
    if (same_name(header->first, "location")) head.location = header->second;
    if (same_name(header->first, "content-length")) {
      std::uint64_t n = 0;
      const std::string& v = header->second;
      const auto [at, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && at == v.data() + v.size()) {
        head.content_length = n;
      } else {
        head.content_length.reset();
      }
    }
    head.headers.push_back(std::move(*header));
  }
  return head;
}

// The query flag alone adds the '?': "/a" with an empty query gives "/a?".
std::string object_name(const Url& url) { return url.has_query ? url.path + "?" + url.query : url.path; }

}  // namespace kelvor::host::win32
