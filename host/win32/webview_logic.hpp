// What the WebView2 glue decides, as pure functions over the core's rules, so that it can be
// tested without a web-view runtime: which page messages reach the core, how a resource
// request becomes an asset answer, where the page may go, and how answers travel back.
#pragma once

#include "app/assets.hpp"
#include "base/result.hpp"
#include "bridge/web_policy.hpp"

#include <cstdint>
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

}  // namespace kelvor::host::win32
