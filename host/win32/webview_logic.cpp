/*
 * Pure helpers behind the WebView2 host. They read the page script's numbered messages and build
 * the numbered answers that settle its promises, size a message before it is converted, check
 * where a message came from, turn resource URIs and asset results into responses, apply the
 * navigation policy, and parse and compare runtime versions. None of them touches a web view or
 * keeps state, so no call order is needed.
 */
#include "webview_logic.hpp"

#include "base/identity.hpp"
#include "base/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace kelvor::host::win32 {

// When run once in the page, the script returns a function that posts {id, text} with ids counting
// up from 1 and hands back a promise. The listener settles the pending promise whose id a reply
// names, rejecting when `error` is a string, and ignores replies with unknown ids. A reply from
// answer_message with the same id therefore resolves it.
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
  // The outer message is bounded as the inner one is, before a value is built from it.
  if (!json_depth_within(json)) return fail("the command bridge refuses a message nested this deep");
  // With exceptions off, bad JSON becomes a discarded value instead of throwing, and the next
  // check refuses it.
  const nlohmann::json m = nlohmann::json::parse(json, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail("the command bridge takes one message of the page script");
  const auto id = m.find("id");
  const auto text = m.find("text");
  // Only a non-negative integer id passes: the parser does not store -1 or 2.5 as unsigned, so
  // they are refused like a missing id.
  if (id == m.end() || !id->is_number_unsigned() || text == m.end() || !text->is_string()) {
    return fail("the command bridge takes one message of the page script");
  }
  return PageEnvelope{id->get<std::uint64_t>(), text->get<std::string>()};
}

std::optional<std::size_t> page_message_units(const wchar_t* json, std::size_t max_bytes) {
  if (!json) return std::size_t{0};
  std::size_t bytes = 0;
  std::size_t i = 0;
  // Each unit is priced at its UTF-8 size. For L"a€" that is 1 + 3 = 4 bytes, and the result is 2
  // units; a surrogate pair costs 4 bytes and advances two units.
  for (; json[i] != 0; ++i) {
    const auto unit = static_cast<std::uint32_t>(json[i]);
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (const auto next = static_cast<std::uint32_t>(json[i + 1]);
               unit >= 0xd800 && unit < 0xdc00 && next >= 0xdc00 && next < 0xe000) {
      bytes += 4;  // a surrogate pair: one character of four bytes
      ++i;
    } else {
      bytes += 3;  // the rest of the plane, and a lone surrogate, which becomes U+FFFD
    }
    // Checking after every unit stops the walk as soon as the cap is passed, before the rest of
    // the string is read.
    if (bytes > max_bytes) return std::nullopt;
  }
  return i;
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
  // An empty origin is refused even when the view's origin is empty too.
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
  // Content-Type comes first, and each asset header is joined after it with CRLF, leaving no
  // trailing CRLF.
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

bool runtime_at_least(std::string_view version, std::string_view least) {
  const auto parts = [](std::string_view text) -> std::optional<std::array<std::uint64_t, 4>> {
    std::array<std::uint64_t, 4> out{};
    std::size_t at = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      // The first three parts end at a dot and the fourth runs to the end. "1.2.3" fails on a
      // missing dot, and "1.2.3.4.5" fails because its last part "4.5" is not all digits.
      const std::size_t end = k + 1 < out.size() ? text.find('.', at) : text.size();
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view part = text.substr(at, end - at);
      // At most nine digits keeps each part below 10^9, so the accumulation cannot overflow.
      if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      for (const char c : part) out[k] = out[k] * 10 + static_cast<std::uint64_t>(c - '0');
      at = end + 1;
    }
    return out;
  };
  const auto have = parts(version);
  const auto need = parts(least);
  // std::array compares part by part in order. 110.0.1587.40 is at least 109.0.1518.78 because 110
  // > 109 decides it, and an unparsable side gives false.
  return have && need && *have >= *need;
}

std::string runtime_too_old_text(std::string_view found) {
  // It follows "could not start its web view: " in the message box.
  return "the Microsoft Edge WebView2 Runtime on this computer is " + std::string(found) + ", older than " +
         std::string(least_runtime_version) + ", the oldest it works with.\n\nInstall the current one from " +
         std::string(runtime_download_url) + " and start " + std::string(identity::product_name) + " again.";
}

std::string with_code(std::string_view what, std::int32_t hresult) {
  char code[16];
  // The signed code is read as 32 unsigned bits, so -2147024891 prints as 0x80070005. The buffer
  // holds those 10 characters and the NUL.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  return std::string(what) + " (error " + code + ")";
}

}  // namespace kelvor::host::win32
