// libFuzzer target: any bytes as a page message, with any document address for its view. The
// decoder must answer a call or a refusal, never crash; a decoded call must pass or fail the
// router's admission cleanly and its answer must encode or refuse cleanly.
#include "base/identity.hpp"
#include "bridge/protocol.hpp"
#include "bridge/router.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelvor::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Router router = [] {
    Router r(std::string(app_origin), main_window_permissions());
    r.add({.name = "http_send", .number_args = {"rid"}, .run = [](Call, Responder) {}});
    r.add({.name = "device_set", .needs_grant = false, .text_args = {"name", "value"}, .run = [](Call, Responder) {}});
    return r;
  }();
  constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the view's address, the rest the message.
  const std::size_t newline = input.find('\n');
  const std::string_view uri = newline == std::string_view::npos ? "kelvor://app/index.html" : input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? input : input.substr(newline + 1);

  auto call = decode_message(text, {.window = "main", .view_uri = uri}, token);
  if (!call) return 0;
  (void)router.admit(*call);
  (void)encode_reply(Reply{call->args});
  if (call->has_body) {
    // What came in as base64 goes out as the same bytes.
    auto back = base64_decode(base64_encode(call->body));
    if (!back || *back != call->body) __builtin_trap();
  }
  return 0;
}
