// The page protocol and the web policy: what a message turns into, how answers are written,
// the injected script, and which navigations are allowed.
#include "bridge/protocol.hpp"
#include "base/identity.hpp"
#include "base/json_depth.hpp"
#include "bridge/page_script.hpp"
#include "bridge/web_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvor::host {
namespace {

// Thirty-two characters, the length make_token gives below; only a message carrying exactly this
// string decodes as trusted.
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
const MessageSource page{.window = "main", .view_uri = "kelvor://app/index.html"};

// Serialises the Json first, so every test goes through the same text decoding that a message from
// the web view does.
Result<Call> decode(const Json& message, const MessageSource& source = page) {
  return decode_message(message.dump(), source, token);
}

// Each text fails differently (empty, an array, a bare string, no command, a numeric command,
// cut-off JSON, null), yet all get the same message.
TEST(PageProtocol, RefusesWhatIsNotOneObjectNamingACommand) {
  for (const char* text : {"", "[]", "\"device_get\"", "{}", R"({"command": 5})", R"({"command": "x")", "null"}) {
    const auto call = decode_message(text, page, token);
    ASSERT_FALSE(call.ok()) << text;
    EXPECT_EQ(call.error().message, "the command bridge takes one JSON object naming a command");
  }
}

// Wraps inner in depth nested arrays; for example nested(2) is "[[0]]".
std::string nested(std::size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A message is refused by its size and its nesting before anything recursive is built from it;
// a tokenless message from any frame reaches the decoder, so the refusal comes first.
TEST(PageProtocol, RefusesMessagesTooDeepOrTooLargeBeforeBuildingThem) {
  // Twenty thousand levels are far past the depth limit; the depth message, rather than a parse
  // error, shows the check ran before any parse.
  const std::string deep = R"({"command":"http_send","args":)" + nested(20000) + "}";
  const auto refused = decode_message(deep, page, token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the command bridge refuses a message nested this deep");

  // Brackets inside strings are text, and the depth the protocol needs is well within the limit.
  const std::string brackets = R"(\")" + std::string(100, '[');
  // The message object and args add two levels to nested(30), 32 in all; the hundred brackets
  // after the escaped quote sit inside the "b" string, and counting them would pass the limit of
  // 64.
  const std::string shallow = R"({"command":"x","args":{"a":)" + nested(30) + R"(,"b":")" + brackets + R"("}})";
  const auto read = decode_message(shallow, page, token);
  ASSERT_TRUE(read.ok()) << read.error().message;
  // The escaped quote decodes to a plain one, followed by the hundred brackets kept as text.
  EXPECT_EQ(read->args["b"].get<std::string>(), "\"" + std::string(100, '['));

  // The text field alone is page_message_max_bytes long, so the whole message is over the limit.
  const std::string huge =
      R"({"command":"file_save","args":{"text":")" + std::string(page_message_max_bytes, 'a') + R"("}})";
  const auto too_large = decode_message(huge, page, token);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message, "the command bridge takes messages of at most 96 MiB");
}

// The limit is 64 levels: nested(64) passes, nested(65) fails.
TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(json_depth_within(nested(64)));
  EXPECT_FALSE(json_depth_within(nested(65)));
  // Inside the string, the two backslashes are one escaped backslash, so the next quote closes the
  // string and the 65 levels after it count.
  EXPECT_FALSE(json_depth_within(R"({"a":"\\"})" + nested(65)));       // an escaped backslash does not escape the quote
  // Here the escaped quote does not close the string, so its three brackets are skipped; the outer
  // bracket plus nested(64) makes 65.
  EXPECT_FALSE(json_depth_within(R"(["\"[[[",)" + nested(64) + "]"));  // an escaped quote does not end it
  // Closers only lower the depth, so a run of unbalanced ones never trips the check.
  EXPECT_TRUE(json_depth_within(std::string(100000, ']')));            // unbalanced closers are the parser's problem
}

TEST(PageProtocol, TrustsOnlyTheTokenAndTakesTheOriginFromTheViewNotTheMessage) {
  const struct {
    Json message;
    std::string_view uri;
    bool trusted;
    bool top;
    std::string origin;
  } cases[] = {
      {{{"token", token}, {"top", true}, {"command", "app_name"}},
       "kelvor://app/index.html",
       true,
       true,
       "kelvor://app"},
      {{{"token", token}, {"top", false}, {"command", "app_name"}}, "kelvor://app/", true, false, "kelvor://app"},
      {{{"token", token}, {"top", "yes"}, {"command", "app_name"}}, "kelvor://app/", true, false, "kelvor://app"},
      {{{"token", "guess"}, {"top", true}, {"command", "app_name"}}, "kelvor://app/", false, false, "kelvor://app"},
      {{{"top", true}, {"command", "app_name"}}, "kelvor://app/", false, false, "kelvor://app"},
      {{{"token", 0}, {"top", true}, {"command", "app_name"}}, "kelvor://app/", false, false, "kelvor://app"},
      {{{"token", token}, {"top", true}, {"command", "app_name"}, {"origin", "kelvor://app"}},
       "https://example.com/kelvor://app",
       true,
       true,
       "https://example.com"},
      {{{"token", token}, {"top", true}, {"command", "app_name"}}, "about:blank", true, true, ""},
  };
  for (const auto& c : cases) {
    const auto call = decode(c.message, {.window = "main", .view_uri = c.uri});
    ASSERT_TRUE(call.ok()) << c.message.dump();
    EXPECT_EQ(call->caller.trusted, c.trusted) << c.message.dump();
    EXPECT_EQ(call->caller.top_frame, c.top) << c.message.dump();
    EXPECT_EQ(call->caller.origin, c.origin) << c.uri;
    EXPECT_EQ(call->caller.window, "main");
  }
  // A process without a token trusts nobody, not even a message with an empty one.
  const auto empty = decode_message(R"({"token": "", "top": true, "command": "a"})", page, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->caller.trusted);
}

TEST(PageProtocol, ReadsArgumentsBodiesAndHeaderNames) {
  // args is kept as given, and with no "body" or "text" field has_body stays false.
  const auto with_args = decode({{"token", token}, {"command", "device_get"}, {"args", {{"name", "steve"}}}});
  ASSERT_TRUE(with_args.ok());
  EXPECT_EQ(with_args->args, (Json{{"name", "steve"}}));
  EXPECT_FALSE(with_args->has_body);

  // "body" is base64, here decoding to 00 ff 'a' 'b'; header names are lowered, and a header whose
  // value is not a string is dropped.
  const auto with_body = decode({{"token", token},
                                 {"command", "http_open"},
                                 {"body", "AP9hYg=="},
                                 {"headers", {{"X-Kelvor-Request", "{}"}, {"X-Number", 5}}}});
  ASSERT_TRUE(with_body.ok());
  EXPECT_TRUE(with_body->has_body);
  EXPECT_EQ(with_body->body, (Bytes{0x00, 0xff, 'a', 'b'}));
  EXPECT_EQ(with_body->headers, (std::map<std::string, std::string>{{"x-kelvor-request", "{}"}}))
      << "names lower case; a value that is not text is left out";

  // A body that is text crosses as it is, byte for byte.
  const std::string expected("{\"a\":\"\xc3\xa9\0\"}", 11);
  // A "text" field is a body as well, taken byte for byte with no base64 step.
  const auto with_text = decode({{"token", token}, {"command", "http_open"}, {"text", expected}});
  ASSERT_TRUE(with_text.ok());
  EXPECT_TRUE(with_text->has_body);
  EXPECT_EQ(with_text->body, Bytes(expected.begin(), expected.end()));

  // A body that does not decode fails the whole message, and the error names the command.
  const auto bad_body = decode({{"token", token}, {"command", "http_open"}, {"body", "not base64!"}});
  ASSERT_FALSE(bad_body.ok());
  EXPECT_EQ(bad_body.error().message, "command http_open: the body is not base64");
}

// The pairs are the standard base64 test vectors; the last one uses both '/' and '+'.
TEST(PageProtocol, Base64FollowsTheStandardAndRefusesEverythingElse) {
  const struct {
    std::string plain;
    std::string coded;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe>", "//4+"}};
  for (const auto& v : vectors) {
    const Bytes bytes(v.plain.begin(), v.plain.end());
    EXPECT_EQ(base64_encode(bytes), v.coded);
    EXPECT_EQ(base64_decode(v.coded), bytes) << v.coded;
  }
  // Each is refused: missing padding, padding in the wrong place, data after padding, a newline,
  // the URL alphabet's '-', and padding alone.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm=v", "Zg==Zg==", "Zm9v\n", "Zm9-", "===="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(PageProtocol, EncodesAnswersAndRefusesTextThatIsNotUtf8) {
  // A Json reply is dumped compactly, non-ASCII kept as UTF-8 and only the quote and backslash
  // escaped.
  EXPECT_EQ(*encode_reply(Reply{Json{{"a", "é\"\\"}}}), R"({"a":"é\"\\"})");
  EXPECT_EQ(*encode_reply(Reply{Json(nullptr)}), "null");
  // Bytes go as text when they are UTF-8, in base64 otherwise: cut sequences, overlongs,
  // surrogates and code points past U+10FFFF are not text.
  const struct {
    std::string bytes;
    std::string wire;
  } bytes[] = {{"hi", R"({"$text":"hi"})"},
               {"", R"({"$text":""})"},
               {"\xef\xbb\xbf\xc3\xa9\n", "{\"$text\":\"\xef\xbb\xbf\xc3\xa9\\n\"}"},
               {"\xf0\x9f\x98\x80", "{\"$text\":\"\xf0\x9f\x98\x80\"}"},
               {"h\xc3", R"({"$bytes":"aMM="})"},
               {"\xc0\xaf", R"({"$bytes":"wK8="})"},
               {"\xed\xa0\x80", R"({"$bytes":"7aCA"})"},
               {"\xf4\x90\x80\x80", R"({"$bytes":"9JCAgA=="})"},
               {"\xff", R"({"$bytes":"/w=="})"}};
  // Bytes go as {"$text": ...} when they are valid UTF-8 and as {"$bytes": base64} otherwise;
  // "h\xc3" stops inside a two-byte sequence, so it becomes "aMM=".
  for (const auto& b : bytes) EXPECT_EQ(*encode_reply(Reply{Bytes(b.bytes.begin(), b.bytes.end())}), b.wire) << b.wire;
  // A whole body in an answer (open and send in one) is written the same way.
  EXPECT_EQ(*encode_reply(Reply{Json{{"status", 200}, {"body", Json::binary({'o', 'k'})}}}),
            R"({"body":{"$text":"ok"},"status":200})");
  EXPECT_EQ(*encode_reply(Reply{Json{{"body", Json::binary({0xff})}}}), R"({"body":{"$bytes":"/w=="}})");
  // A Json string that is not UTF-8 makes encoding fail instead of being rewritten.
  const auto broken = encode_reply(Reply{Json("ok\xff")});
  ASSERT_FALSE(broken.ok()) << "never patched with replacement characters";
}

// The quote in the token checks that it is escaped as a JavaScript string literal; no '@' left
// means every placeholder in the template was filled.
TEST(PageScript, CarriesThePostExpressionAndTheTokenAsAString) {
  const std::string script = page_script(R"(a"b)", "window.post");
  EXPECT_NE(script.find("const post = window.post;"), std::string::npos);
  EXPECT_NE(script.find(R"(const token = "a\"b";)"), std::string::npos) << "a token can never end its string";
  EXPECT_EQ(script.find('@'), std::string::npos) << "no mark left unfilled";
  EXPECT_NE(script.find("__KELVOR_HOST__"), std::string::npos);
  // Two tokens in a row differ and each is 32 characters long.
  EXPECT_NE(make_token(), make_token());
  EXPECT_EQ(make_token().size(), 32u);
}

TEST(WebPolicy, OriginsAndNavigation) {
  const struct {
    std::string_view uri;
    std::string origin;
    Navigation navigation;
  } cases[] = {
      {"kelvor://app/index.html", "kelvor://app", Navigation::allow},
      {"kelvor://app", "kelvor://app", Navigation::allow},
      {"kelvor://app?x#y", "kelvor://app", Navigation::allow},
      {"kelvor://application/", "kelvor://application", Navigation::deny},
      {"kelvor://app.evil/", "kelvor://app.evil", Navigation::deny},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443", Navigation::deny},
      {"about:blank", "", Navigation::deny},
      {"", "", Navigation::deny},
      {"://app/", "", Navigation::deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
    EXPECT_EQ(decide_navigation(NavigationKind::navigate, c.uri), c.navigation) << c.uri;
  }
  // A new window is denied even for the app's own origin.
  EXPECT_EQ(decide_navigation(NavigationKind::new_window, "kelvor://app/"), Navigation::deny);
}

}  // namespace
}  // namespace kelvor::host
