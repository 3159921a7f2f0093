// The WebView2 glue's decisions, through the core's asset table, protocol and router, with
// a small table of files and a router holding one command.
#include "webview_logic.hpp"

#include "base/identity.hpp"
#include "bridge/protocol.hpp"
#include "bridge/router.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <vector>

#ifndef KELVOR_RAW_ASSETS
#include <brotli/encode.h>
#endif

namespace kelvor::host::win32 {
namespace {

constexpr std::string_view page = "<!doctype html><title>page</title>";
constexpr std::string_view script = "console.log(1)";

// A file as this build embeds it: as it is on Windows, Brotli-compressed elsewhere.
EmbeddedAsset embed(std::string_view path, std::string_view content) {
  static std::vector<std::vector<std::uint8_t>> kept;
  std::vector<std::uint8_t> stored(content.begin(), content.end());
#ifndef KELVOR_RAW_ASSETS
  stored.resize(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = stored.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, stored.data());
  stored.resize(size);
#endif
  kept.push_back(std::move(stored));
  return {path, kept.back().data(), kept.back().size(), content.size()};
}

const std::array<EmbeddedAsset, 2> files{{embed("/assets/app.js", script), embed("/index.html", page)}};

std::string text(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

TEST(WebViewResources, RequestsOfTheAppOriginAreAnsweredFromTheTableAndOnlyThePageCarriesThePolicy) {
  const AssetTable table(files);
  // As the window asks HostApp for the request's path.
  const auto answer = [&table](std::string_view uri, std::string_view policy) {
    return answer_resource(answer_asset(table, uri, resource_path(uri), policy));
  };
  struct Case {
    std::string_view uri;
    int status;
    std::string_view body;
    bool policy;
  };
  const Case cases[] = {
      {"kelvor://app/", 200, page, true},
      {"kelvor://app", 200, page, true},
      {"kelvor://app/index.html", 200, page, true},
      {"kelvor://app/assets/app.js?v=2#x", 200, script, false},
      {"kelvor://app/assets/%61pp.js", 200, script, false},
      {"kelvor://app/tools/players", 200, page, true},  // a route of the page
      {"kelvor://app?x=1", 200, page, true},
      {"https://example.com/index.html", 404, "", false},
      {"kelvor://app.example/index.html", 404, "", false},
      {"kelvor://other/index.html", 404, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const ResourceAnswer a = answer(c.uri, "default-src 'self'");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(text(a.body), c.body);
    EXPECT_EQ(a.headers.find("Content-Security-Policy: default-src 'self'") != std::string::npos, c.policy);
    EXPECT_TRUE(a.headers.starts_with("Content-Type: "));
    // One header a line, CRLF between them, as WebView2 takes the block.
    EXPECT_EQ(a.headers.find("\r\n") != std::string::npos, c.policy);
    EXPECT_FALSE(a.headers.ends_with("\r\n"));
  }
  EXPECT_NE(answer("kelvor://app/assets/app.js", "p").headers.find("text/javascript"), std::string::npos);
}

// What app.cpp does with a web message, up to the router's admission.
Result<void> admit(std::string_view json, std::string_view from, std::string_view shown, std::string_view token) {
  auto envelope = read_envelope(json);
  if (!envelope) return envelope.error();
  auto view = message_source(from, shown);
  if (!view) return view.error();
  auto call = decode_message(envelope->text, MessageSource{.window = "main", .view_uri = *view}, token);
  if (!call) return call.error();
  Router router{std::string(app_origin), main_window_permissions()};
  router.add({.name = "device_get", .needs_grant = false, .text_args = {"nickname"}, .run = nullptr});
  return router.admit(*call);
}

std::string envelope(std::string_view token, bool top) {
  const nlohmann::json message{
      {"token", token}, {"top", top}, {"command", "device_get"}, {"args", {{"nickname", "ann"}}}};
  return nlohmann::json{{"id", 7}, {"text", message.dump()}}.dump();
}

TEST(WebViewMessages, OnlyOurScriptInTheTopFrameOfTheAppPageReachesACommand) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string_view what;
    std::string json;
    std::string_view from;
    std::string_view shown;
    bool admitted;
  };
  const Case cases[] = {
      {"our page", envelope(token, true), "kelvor://app/index.html", "kelvor://app/tools", true},
      {"a frame of another origin", envelope(token, true), "https://example.com/", "kelvor://app/", false},
      {"the view after it left the app", envelope(token, true), "https://example.com/a", "https://example.com/b",
       false},
      {"no sender", envelope(token, true), "", "kelvor://app/", false},
      {"a sub-frame of the page", envelope(token, false), "kelvor://app/", "kelvor://app/", false},
      {"a page script without the token", envelope("guess", true), "kelvor://app/", "kelvor://app/", false},
      {"not an envelope", R"({"command":"device_get"})", "kelvor://app/", "kelvor://app/", false},
      {"a negative id", R"({"id":-1,"text":"{}"})", "kelvor://app/", "kelvor://app/", false},
      {"text that is not text", R"({"id":1,"text":{}})", "kelvor://app/", "kelvor://app/", false},
      {"not JSON", "{", "kelvor://app/", "kelvor://app/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(admit(c.json, c.from, c.shown, token).ok(), c.admitted);
  }
}

TEST(WebViewMessages, AnswersNameTheirEnvelopeAndCarryTheAnswerOrTheRefusal) {
  const auto ok = nlohmann::json::parse(answer_message(7, Result<std::string>(std::string(R"({"a":1})"))));
  EXPECT_EQ(ok, (nlohmann::json{{"id", 7}, {"answer", R"({"a":1})"}}));
  const auto refused = nlohmann::json::parse(answer_message(8, Result<std::string>(fail("no such command"))));
  EXPECT_EQ(refused, (nlohmann::json{{"id", 8}, {"error", "no such command"}}));
  // Broken text still answers, so the page's promise never hangs.
  const auto broken = nlohmann::json::parse(answer_message(9, Result<std::string>(std::string("\xff"))));
  EXPECT_EQ(broken["id"], 9);
  EXPECT_TRUE(broken["answer"].is_string());
}

TEST(WebViewNavigation, ThePageStaysOnItsOriginAndOpensNoWindow) {
  struct Case {
    std::string_view uri;
    bool refused;
  };
  const Case cases[] = {
      {"kelvor://app/", false},
      {"kelvor://app/tools/players?x=1", false},
      {"https://example.com/", true},
      {"kelvor://app.example/", true},
      {"kelvor://appx/", true},
      {"about:blank", true},
      {"javascript:alert(1)", true},
      {"file:///C:/Windows/win.ini", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(refuse_navigation(c.uri), c.refused);
    EXPECT_TRUE(refuse_new_window(c.uri));
  }
}

TEST(WebViewScript, PostsThroughTheWebViewsOwnChannel) {
  // The expression goes into the core's page script; it must name WebView2's channel and
  // match answers by the envelope's id.
  EXPECT_NE(post_expression.find("window.chrome.webview"), std::string_view::npos);
  EXPECT_NE(post_expression.find("postMessage({ id: next, text })"), std::string_view::npos);
}

}  // namespace
}  // namespace kelvor::host::win32
