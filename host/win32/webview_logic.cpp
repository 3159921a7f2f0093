#include "webview_logic.hpp"

#include <nlohmann/json.hpp>

namespace kelvor::host::win32 {

const std::string_view post_expression = R"js((() => {
  const view = window.chrome.webview;
  const pending = new Map();
  let next = 0;
  view.addEventListener('message', (event) => {
    const m = event.data;
    if (m === null || typeof m !== 'object' || !pending.has(m.id)) return;
    const { resolve, reject } = pending.get(m.id);
    pending.delete(m.id);
    if (typeof m.error === 'string') reject(new Error(m.error));
    else resolve(m.answer);
  });
  return (text) => new Promise((resolve, reject) => {
    next += 1;
    pending.set(next, { resolve, reject });
    view.postMessage({ id: next, text });
  });
})())js";

Result<PageEnvelope> read_envelope(std::string_view json) {
  const nlohmann::json m = nlohmann::json::parse(json, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail("the command bridge takes one message of the page script");
  const auto id = m.find("id");
  const auto text = m.find("text");
  if (id == m.end() || !id->is_number_unsigned() || text == m.end() || !text->is_string()) {
    return fail("the command bridge takes one message of the page script");
  }
  return PageEnvelope{id->get<std::uint64_t>(), text->get<std::string>()};
}

std::string answer_message(std::uint64_t id, const Result<std::string>& answer) {
  nlohmann::json m{{"id", id}};
  if (answer) {
    m["answer"] = *answer;
  } else {
    m["error"] = answer.error().message;
  }
  // Replaced, not thrown: an answer must always reach the waiting promise.
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> message_source(std::string_view message_source, std::string_view view_source) {
  const std::string from = origin_of(message_source);
  if (from.empty() || from != origin_of(view_source)) return fail("command refused: the message is not from this page");
  return std::string(view_source);
}

std::string resource_path(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  const std::size_t path = uri.find_first_of("/?#", scheme_end + 3);
  if (path == std::string_view::npos) return "/";
  if (uri[path] != '/') return "/" + std::string(uri.substr(path));
  return std::string(uri.substr(path));
}

ResourceAnswer answer_resource(const Result<AssetResponse>& asset) {
  if (!asset) return ResourceAnswer{404, "Not Found", "Content-Type: text/plain; charset=utf-8", {}};
  ResourceAnswer out{200, "OK", "Content-Type: " + asset->content_type, asset->body};
  for (const auto& [name, value] : asset->headers) out.headers += "\r\n" + name + ": " + value;
  return out;
}

bool refuse_navigation(std::string_view uri) {
  return decide_navigation(NavigationKind::navigate, uri) == Navigation::deny;
}

bool refuse_new_window(std::string_view uri) {
  return decide_navigation(NavigationKind::new_window, uri) == Navigation::deny;
}

}  // namespace kelvor::host::win32
