// How deeply a JSON text nests, found by one flat scan before any parser builds a value. The
// JSON library copies, prints and compares values by recursion, so a text nested deeper than
// the stack allows must be refused before it becomes a value at all.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvor::host {

// Deeper than anything this program reads or writes; far below what recursion can bear.
inline constexpr std::size_t json_depth_limit = 64;

// Whether no array or object in `text` lies more than `limit` levels deep. For a valid JSON
// text, and for the valid start of any text, this is exactly the nesting a parser would build:
// brackets inside strings do not count.
inline bool json_depth_within(std::string_view text, std::size_t limit = json_depth_limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace kelvor::host
