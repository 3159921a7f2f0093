// The WebView2 glue's decisions, through the core's asset table, protocol and router, with
// a small table of files and a router holding one command.
#include "webview_logic.hpp"

#include "base/identity.hpp"
#include "bridge/protocol.hpp"
#include "bridge/router.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <vector>

#ifndef KELVOR_RAW_ASSETS
#include <brotli/encode.h>
#endif

namespace kelvor::host::win32 {
namespace {

// The two bodies differ, so each answer's body shows which table entry served it.
constexpr std::string_view page = "<!doctype html><title>page</title>";
constexpr std::string_view script = "console.log(1)";

// A file as this build embeds it: as it is on Windows, Brotli-compressed elsewhere.
EmbeddedAsset embed(std::string_view path, std::string_view content) {
  // EmbeddedAsset keeps only a pointer and size, so the bytes live in this static list for the
  // whole run; moving each inner vector in, or growing the outer one, moves buffers without
  // reallocating them, so earlier pointers stay valid.
  static std::vector<std::vector<std::uint8_t>> kept;
  std::vector<std::uint8_t> stored(content.begin(), content.end());
#ifndef KELVOR_RAW_ASSETS
  // The buffer is sized to Brotli's worst case plus slack; BrotliEncoderCompress rewrites size to
  // the bytes it wrote, and the resize trims to that.
  stored.resize(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = stored.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, stored.data());
  stored.resize(size);
#endif
  kept.push_back(std::move(stored));
  // The last field is the uncompressed size, which equals the stored size when assets are raw.
  return {path, kept.back().data(), kept.back().size(), content.size()};
}

// Built at static initialisation; each embed call appends one buffer to the list above.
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
  // %61 is the percent-encoded "a", so it must reach app.js; an unknown path such as
  // /tools/players is a route of the page and gets the page with its policy. Hosts that merely
  // begin with "app" and other schemes get 404.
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
  // A policy of "p" shows the .js content type does not depend on the policy text.
  EXPECT_NE(answer("kelvor://app/assets/app.js", "p").headers.find("text/javascript"), std::string::npos);
}

// What app.cpp does with a web message, up to the router's admission.
Result<void> admit(std::string_view json, std::string_view from, std::string_view shown, std::string_view token) {
  // Each stage returns its own error, so a case is refused at the first stage that rejects it:
  // outer envelope, sender and shown URIs, token and frame check, then router admission.
  auto envelope = read_envelope(json);
  if (!envelope) return envelope.error();
  auto view = message_source(from, shown);
  if (!view) return view.error();
  auto call = decode_message(envelope->text, MessageSource{.window = "main", .view_uri = *view}, token);
  if (!call) return call.error();
  // A fresh router per call with one command that needs no grant; run is null because only
  // admission is tested and nothing is run.
  Router router{std::string(app_origin), main_window_permissions()};
  router.add({.name = "device_get", .needs_grant = false, .text_args = {"nickname"}, .run = nullptr});
  return router.admit(*call);
}

// The inner message is serialised into a string and placed under "text", so the outer envelope's
// text is always a string; the "text that is not text" case sends an object instead.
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
  // "our page" is admitted although the view shows /tools, a route of the page; the other cases
  // each change one thing: sender origin, shown URI, empty sender, top flag, token, or envelope
  // shape.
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

TEST(WebViewMessages, TheOuterMessageIsBoundedInDepthBeforeItIsParsed) {
  // With the enclosing object the brackets nest 66 levels, which read_envelope must refuse before
  // it builds the tree.
  const std::string deep(65, '[');
  // Well-formed but for its depth: the parser would build all of it before the envelope is read.
  const std::string nested = R"({"id":1,"text":"{}","x":)" + deep + std::string(65, ']') + "}";
  EXPECT_FALSE(read_envelope(nested).ok());
  // Brackets in the page's own text are text.
  const auto shallow = read_envelope(nlohmann::json{{"id", 1}, {"text", deep}}.dump());
  ASSERT_TRUE(shallow.ok());
  EXPECT_EQ(shallow->text, deep);
}

TEST(WebViewMessages, TheSizeCapCountsUtf8BytesBeforeAnythingIsConverted) {
  // UTF-16 units as the runtime hands them over, NUL-terminated.
  const auto units = [](std::size_t n, wchar_t unit) { return std::wstring(n, unit); };
  struct Case {
    std::string_view what;
    std::wstring json;
    std::optional<std::size_t> converted;
  };
  const std::wstring pair = {wchar_t(0xd83d), wchar_t(0xde00)};  // one character of four bytes
  // With a cap of 12 bytes: 4 units of U+20AC are 12 bytes and fit, 5 are 15 and do not; three
  // surrogate pairs are 12 bytes yet 6 units; a lone surrogate counts 3 bytes. The result is the
  // count of UTF-16 units, not bytes.
  const Case cases[] = {
      {"ASCII up to the cap", units(12, L'a'), 12},
      {"ASCII over it", units(13, L'a'), std::nullopt},
      {"three-byte units within the cap in units, over it in bytes", units(5, wchar_t(0x20ac)), std::nullopt},
      {"three-byte units within it in bytes", units(4, wchar_t(0x20ac)), 4},
      {"two-byte units", units(6, wchar_t(0xe9)), 6},
      {"two-byte units over it", units(7, wchar_t(0xe9)), std::nullopt},
      {"surrogate pairs count four bytes a pair", pair + pair + pair, 6},
      {"a lone surrogate becomes three bytes", units(4, wchar_t(0xd83d)), 4},
      {"a lone surrogate over it", units(5, wchar_t(0xdc00)), std::nullopt},
      {"nothing", L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page_message_units(c.json.c_str(), 12), c.converted);
  }
  // Stops at the cap: what lies beyond it is never read.
  std::vector<wchar_t> unterminated(14, L'a');
  EXPECT_EQ(page_message_units(unterminated.data(), 12), std::nullopt);
}

TEST(WebViewRuntime, OnlyARuntimeWithCustomSchemesIsLateEnough) {
  struct Case {
    std::string_view version;
    bool enough;
  };
  // Versions need exactly four numeric parts and compare part by part as numbers: 1000.0.0.0
  // passes though it sorts below 110 as text, and 110.0.1500.99 fails at its third part before the
  // fourth is read. Spaces, empty parts, extra or missing parts and non-digits are refused.
  const Case cases[] = {
      {"110.0.1587.40", true},   {"110.0.1587.41", true},    {"110.0.1588.0", true},   {"111.0.0.0", true},
      {"120.0.2210.91", true},   {"1000.0.0.0", true},       {"110.0.1587.39", false}, {"109.0.1518.140", false},
      {"110.0.1500.99", false},  {"11.0.1587.40", false},    {"0.0.0.0", false},       {"", false},
      {"110.0.1587", false},     {"110.0.1587.40.1", false}, {"110.0.1587.4x", false}, {"110..1587.40", false},
      {" 110.0.1587.40", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(runtime_at_least(c.version), c.enough);
  }
  // The message names what was found, the least version and where the runtime comes from.
  const std::string text = runtime_too_old_text("109.0.1518.140");
  for (const std::string_view part : {std::string_view("109.0.1518.140"), least_runtime_version, runtime_download_url})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(WebViewFailures, CarryTheRuntimesCodeInHexadecimal) {
  // The code is a negative int32, yet it prints as its eight unsigned hex digits; 1 is padded to
  // 00000001.
  EXPECT_EQ(with_code("the web view could not be made", static_cast<std::int32_t>(0x80070005)),
            "the web view could not be made (error 0x80070005)");
  EXPECT_EQ(with_code("x", 1), "x (error 0x00000001)");
}

TEST(WebViewMessages, AnswersNameTheirEnvelopeAndCarryTheAnswerOrTheRefusal) {
  // The id is echoed and exactly one of answer or error is set.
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
  // Only the app origin stays; "appx" and "app.example" show the host is compared whole, not as a
  // prefix.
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
    // A new window is refused for every URI, the app's own included.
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
