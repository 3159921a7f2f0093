// What a second start hands the running instance: its working directory and arguments,
// separated by single NUL bytes, UTF-8, no trailing terminator.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

struct Handover {
  std::string working_directory;
  std::vector<std::string> arguments;
  bool operator==(const Handover&) const = default;
};

// A working directory and the arguments of any ordinary start fit many times over; whatever
// sends more is not a start of this program, and the running instance will not hold it.
inline constexpr std::size_t handover_max_bytes = 64 * 1024;

// A second start looks for the running instance's listener this many times, this far apart: the
// first may still be starting, its guard taken and its listener not yet open.
inline constexpr int handover_find_tries = 40;
inline constexpr std::chrono::milliseconds handover_find_wait{25};
// How long a second start waits for the running instance to take its hand-over.
inline constexpr std::chrono::seconds handover_answer_timeout{10};

// The running instance ignores the arguments, so those that would push the hand-over past the
// cap are left off rather than the whole start being refused.
inline std::string encode_handover(const Handover& h) {
  std::string out = h.working_directory.substr(0, handover_max_bytes);
  for (const std::string& arg : h.arguments) {
    if (out.size() + 1 + arg.size() > handover_max_bytes) break;
    out += '\0';
    out += arg;
  }
  return out;
}

// None for more than the cap.
inline std::optional<Handover> decode_handover(std::string_view data) {
  if (data.size() > handover_max_bytes) return std::nullopt;
  Handover h;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t nul = data.find('\0', start);
    const std::string_view piece =
        data.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    if (first) {
      h.working_directory = std::string(piece);
      first = false;
    } else {
      h.arguments.emplace_back(piece);
    }
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return h;
}

}  // namespace kelvor::host
