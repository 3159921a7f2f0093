// What a second start hands the running instance: its working directory and arguments,
// separated by single NUL bytes, UTF-8, no trailing terminator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

struct Handover {
  std::string working_directory;
  std::vector<std::string> arguments;
  bool operator==(const Handover&) const = default;
};

inline std::string encode_handover(const Handover& h) {
  std::string out = h.working_directory;
  for (const std::string& arg : h.arguments) {
    out += '\0';
    out += arg;
  }
  return out;
}

inline Handover decode_handover(std::string_view data) {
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
