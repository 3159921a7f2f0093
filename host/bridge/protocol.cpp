/*
 * Turns page messages into router calls and replies into text for the page. A strict base64 codec
 * and a UTF-8 check decide how bytes cross. decode_message bounds size and depth before parsing,
 * derives trust from the token, takes the body from "text", "body" or "args" in that order, and
 * lowercases header names. encode_reply writes JSON as it is, and writes bytes, or a binary "body"
 * field, as {"$text"} or {"$bytes"}.
 */
#include "bridge/protocol.hpp"

#include "base/json_depth.hpp"
#include "bridge/web_policy.hpp"

#include <array>
#include <random>

namespace kelvor::host {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one base64 character to its 6-bit value; any other character, '=' and whitespace included,
// gives -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // lo and hi bound the second byte only. E0 needs A0..BF, which rules out overlong three-byte
    // forms. ED allows at most 9F, which rules out surrogates. F0 needs at least 90, which rules
    // out overlong four-byte forms. F4 allows at most 8F, which stays at or below U+10FFFF. Later
    // bytes need only be 80..BF.
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      // Leads 80..BF, C0, C1 and F5..FF never begin a well-formed sequence.
      return false;
    }
    // s.size() - i counts the lead byte too, so <= n means fewer than n continuation bytes remain.
    if (s.size() - i <= n) return false;  // cut short
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= n; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// Bytes on the wire: as they are when they are text (the page turns them back into the same
// bytes), in base64 otherwise.
Json wire_bytes(std::span<const std::uint8_t> bytes) {
  // Example: the bytes "hi" go as {"$text":"hi"}, while a lone 0xff goes as {"$bytes":"/w=="}.
  if (is_utf8(bytes)) return Json{{"$text", std::string(bytes.begin(), bytes.end())}};
  return Json{{"$bytes", base64_encode(bytes)}};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes packs into 24 bits and yields four 6-bit characters.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // Example: one leftover byte 'M' (0x4d) gives "TQ==", and two leftover bytes "Ma" give "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  // Unpadded text fails this length check or a character check; empty text decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may end in '=', since elsewhere sextet refuses it. A group whose third
    // character is '=' while its fourth is not counts one pad, and the next line refuses it.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
    std::array<int, 4> v{};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = sextet(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    // Padded positions stay 0 in v, and pad decides how many of the three bytes are kept: "TQ=="
    // keeps one and "TWE=" keeps two.
    const std::uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((word >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(word & 0xff));
  }
  return out;
}

Error page_message_too_large() {
  // 96 MiB shifted right by 20 is 96, so the text reads "at most 96 MiB".
  return fail("the command bridge takes messages of at most " + std::to_string(page_message_max_bytes >> 20) + " MiB");
}

Result<Call> decode_message(std::string_view text, const MessageSource& source, std::string_view token) {
  // Both refused before anything is built from the text: its size bounds the memory a message
  // costs, its depth the recursion of every later copy of it.
  if (text.size() > page_message_max_bytes) return page_message_too_large();
  if (!json_depth_within(text)) return fail("the command bridge refuses a message nested this deep");
  // With exceptions off, bad JSON yields a discarded value instead of a throw, and the next check
  // turns that into a refusal.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return fail("the command bridge takes one JSON object naming a command");
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string())
    return fail("the command bridge takes one JSON object naming a command");

  Call call;
  call.command = command->get<std::string>();
  // Only our injected script knows the token; a message without it may come from anywhere.
  const auto sent_token = message.find("token");
  // An empty token never makes a call trusted, even when the message also sends an empty token.
  // top is believed only from a trusted message, so an untrusted one is never a top frame.
  const bool trusted = !token.empty() && sent_token != message.end() && sent_token->is_string() &&
                       sent_token->get_ref<const std::string&>() == token;
  const auto top = message.find("top");
  // The origin comes from the view's URI that the backend reports, never from the message.
  call.caller = Caller{.window = std::string(source.window),
                       .origin = origin_of(source.view_uri),
                       .top_frame = trusted && top != message.end() && top->is_boolean() && top->get<bool>(),
                       .trusted = trusted};

  // "text" wins over "body", and both win over "args". With a body, args becomes null, so admit
  // refuses the call for any command that declares required arguments.
  if (const auto text = message.find("text"); text != message.end() && text->is_string()) {
    // A body that is UTF-8 text crosses as it is.
    const std::string& t = text->get_ref<const std::string&>();
    call.body.assign(t.begin(), t.end());
    call.has_body = true;
    call.args = Json();
  } else if (const auto body = message.find("body"); body != message.end() && body->is_string()) {
    auto bytes = base64_decode(body->get_ref<const std::string&>());
    if (!bytes) return fail("command " + call.command + ": the body is not base64");
    call.body = std::move(*bytes);
    call.has_body = true;
    call.args = Json();
  } else if (const auto args = message.find("args"); args != message.end()) {
    call.args = std::move(*args);  // an export's text is not copied again
  }
  if (const auto headers = message.find("headers"); headers != message.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      // Header values that are not strings are dropped. Names that differ only in ASCII case land
      // on one key, and the later one in the object's iteration order replaces the earlier.
      if (!value.is_string()) continue;
      std::string lower = name;
      for (char& c : lower) c = ascii_lower(c);
      call.headers[std::move(lower)] = value.get<std::string>();
    }
  }
  return call;
}

Result<std::string> encode_reply(const Reply& reply) {
  try {
    if (const Json* json = std::get_if<Json>(&reply)) {
      // A reply that carries a body whole (open and send in one) has it as binary.
      if (json->is_object()) {
        if (const auto body = json->find("body"); body != json->end() && body->is_binary()) {
          // The copy is made only when the body is binary, so the caller's reply is left
          // unchanged.
          Json copy = *json;
          copy["body"] = wire_bytes(body->get_binary());
          return copy.dump();
        }
      }
      return json->dump();
    }
    return wire_bytes(std::get<Bytes>(reply)).dump();
  } catch (const Json::exception&) {
    return fail("the host's answer is not valid text");
  }
}

std::string make_token() {
  std::random_device device;
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  // Each of the 32 digits is drawn separately from std::random_device and kept to 4 bits by % 16.
  for (int i = 0; i < 32; ++i) token += hex[device() % 16];
  return token;
}

}  // namespace kelvor::host
