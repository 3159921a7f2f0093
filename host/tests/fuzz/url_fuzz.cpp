// libFuzzer target: any bytes as a URL for the strict reader, as a redirect's Location and as a
// request description. Nothing may crash, and a URL the reader accepts must read back the same
// from its own text, so the scope check and the transfer always see one address.
#include "http/request_rules.hpp"
#include "http/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelvor::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const UrlScope scope("https://staff.example.net");
  static const Url base = *parse_url("https://staff.example.net/api/staff/online?x=1");
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto url = parse_url(text)) {
    auto again = parse_url(url->text());
    if (!again || again->text() != url->text() || again->origin() != url->origin()) __builtin_trap();
    (void)scope.contains(*url);
  }
  if (auto resolved = resolve_url(base, text)) {
    auto again = parse_url(resolved->text());
    if (!again || again->text() != resolved->text()) __builtin_trap();
  }
  (void)read_request_description(text, {}, scope);
  return 0;
}
