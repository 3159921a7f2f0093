// What the WebView2 glue decides, as pure functions over the core's rules, so that it can be
// tested without a web-view runtime: which page messages reach the core, how a resource
// request becomes an asset answer, where the page may go, and how answers travel back.
#pragma once

#include "app/assets.hpp"
#include "base/result.hpp"
#include "bridge/web_policy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::host::win32 {

// How the injected script posts over WebView2: chrome.webview.postMessage has no reply, so
// each message carries a number and the answer comes back as a web message naming it.
extern const std::string_view post_expression;

// One message of the page script: {"id": n, "text": "..."}, as the web view hands it over
// in JSON form.
struct PageEnvelope {
  std::uint64_t id = 0;
  std::string text;
};
Result<PageEnvelope> read_envelope(std::string_view json);

// How many UTF-16 units of a web message's JSON (NUL-terminated, as the runtime hands it over)
// to convert, or nothing when its UTF-8 form would exceed `max_bytes`. Counted in UTF-8 bytes
// before anything is converted: one unit may become three bytes, so a cap on units would let
// three times the cap through the conversion. Reads at most `max_bytes` units.
std::optional<std::size_t> page_message_units(const wchar_t* json, std::size_t max_bytes);

// The web message that answers envelope `id`: {"id": n, "answer": text} or {"id": n, "error": text}.
std::string answer_message(std::uint64_t id, const Result<std::string>& answer);

// A message is handed to the core only when the document that posted it is of the same
// origin as the document the view shows; the core then checks that origin, the token and the
// top frame. Returns the view's document for the core, or the refusal.
Result<std::string> message_source(std::string_view message_source, std::string_view view_source);

// The path of an app-origin URI as the asset table takes it ("/" when it has none).
std::string resource_path(std::string_view uri);

// A resource request answered: status, reason and the header block WebView2 takes
// ("Name: value" lines joined by CRLF).
struct ResourceAnswer {
  int status = 0;
  std::string reason;
  std::string headers;
  std::vector<std::uint8_t> body;
};
// `asset` is what HostApp::answer_asset said of the request; a refusal becomes a 404.
ResourceAnswer answer_resource(const Result<AssetResponse>& asset);

// What the view does with a navigation of its top frame or a frame, and with a request for a
// new window: true when it is cancelled.
bool refuse_navigation(std::string_view uri);
bool refuse_new_window(std::string_view uri);

// The oldest runtime the program runs on: custom-scheme registration, which the app's own
// scheme needs, came with it; an older one would take the scheme for an external protocol.
inline constexpr std::string_view least_runtime_version = "110.0.1587.40";
// Where a staff member gets the runtime.
inline constexpr std::string_view runtime_download_url = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// Whether a runtime version ("a.b.c.d", as its registration gives it) is `least` or later. Text
// that is not four numbers is no version at all, and never late enough.
bool runtime_at_least(std::string_view version, std::string_view least = least_runtime_version);

// Why the program does not start on a runtime older than the least one, and what to do.
std::string runtime_too_old_text(std::string_view found);

// A failure of the runtime with its code, as a report from a machine needs it:
// "<what> (error 0x80070005)".
std::string with_code(std::string_view what, std::int32_t hresult);

}  // namespace kelvor::host::win32
