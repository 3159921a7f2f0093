// libFuzzer target: any bytes as Set-Cookie values, one a line, from the service and from a
// host above and beside it, then as a jar file. Nothing may crash; no cookie may reach past
// the host that set it; and what the jar writes, it reads back the same.
#include "http/cookie_jar.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelvor::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url service = *parse_url("https://staff.example.net/api/staff/login");
  static const Url neighbour = *parse_url("https://cdn.example.net/p");
  static const Url above = *parse_url("https://example.net/");
  constexpr std::int64_t now = 1'700'000'000;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  CookieJar jar;
  Headers headers;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    headers.emplace_back("Set-Cookie", std::string(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  jar.take(service, headers, now);
  for (const Cookie& c : jar.cookies()) {
    if (c.domain != service.host || !c.host_only) __builtin_trap();
  }
  // What the service set goes nowhere else, whatever its Domain said.
  if (!jar.header_for(neighbour, now).empty() || !jar.header_for(above, now).empty()) __builtin_trap();
  (void)jar.header_for(service, now);
  jar.take(neighbour, headers, now);

  const std::string file = jar.to_netscape(now);
  CookieJar again;
  again.load_netscape(file, now);
  if (again.to_netscape(now) != file) __builtin_trap();
  CookieJar foreign;
  foreign.load_netscape(text, now);
  (void)foreign.header_for(service, now);
  return 0;
}
