// The page protocol of the command bridge. A page message is the JSON text the injected
// script posts: {"token", "top", "command", "args" | "text" | "body" (base64), "headers"}, where a
// body of bytes that are UTF-8 text crosses as "text" and only other bytes in base64. The backend
// hands over that text and what its web view says about the sender; everything else is
// decided here: which call it is, whether it may be trusted, and how answers are written.
#pragma once

#include "base/result.hpp"
#include "bridge/router.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvor::host {

// What the backend knows about a message apart from its text.
struct MessageSource {
  std::string_view window;    // label of the window whose view posted it
  std::string_view view_uri;  // the document the view shows; never what the message claims
};

// The largest page message read: the largest legitimate one is an export (file_save's text of
// at most 64 MiB), written as a JSON string with room for its escapes.
inline constexpr std::size_t page_message_max_bytes = 96u << 20;
// The refusal of a larger one; a backend that can tell a message's length before reading it
// (in any unit no larger than its UTF-8 bytes) refuses it unread with this.
Error page_message_too_large();

// Decodes one page message into a call for the router, or the refusal the page gets.
// `token` is the secret of this process's injected script.
Result<Call> decode_message(std::string_view text, const MessageSource& source, std::string_view token);

// The text the injected script receives for a successful answer: the JSON value, or bytes as
// {"$text": text} when they are UTF-8 and {"$bytes": base64} otherwise; a binary "body" of a JSON
// object is written the same way. Fails on text that is not valid UTF-8, which is never patched over.
Result<std::string> encode_reply(const Reply& reply);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: standard alphabet, padded, no whitespace.
std::optional<Bytes> base64_decode(std::string_view text);

// A fresh secret for the injected script: 32 hexadecimal digits.
std::string make_token();

}  // namespace kelvor::host
