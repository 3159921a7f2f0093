// libFuzzer target: any bytes, split at 0xFF (never part of UTF-8), as the program's start
// arguments handed to the NSIS installer. Whatever they hold, the installer's line has its four
// options and then one token with no slash, quote or space, so NSIS reads no switch of its own
// there; the token's hex gives back a command line that a Windows program splits into the same
// arguments. Plain text that fits is never refused.
#include "updater/installer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace kelvor::host::updater;

namespace {

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int byte = 0;
    for (char c : hex.substr(i, 2)) {
      if (c >= '0' && c <= '9')
        byte = byte * 16 + (c - '0');
      else if (c >= 'a' && c <= 'f')
        byte = byte * 16 + (c - 'a' + 10);
      else
        return std::nullopt;
    }
    out += static_cast<char>(byte);
  }
  return out;
}

// The arguments after the program's name, as the C runtime and CommandLineToArgvW split them:
// 2n backslashes and a quote are n backslashes and a quote that opens or closes; 2n+1 are n and a
// literal quote; other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i == line.size()) break;
        if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
        arg += line[i];
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\xFF', start);
    args.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto line_of_args = windows_command_line(args);
  const auto nsis = nsis_arguments(true, args);
  if (!nsis) {
    bool plain = true;
    for (char c : line_of_args) plain = plain && c > 0 && c < 0x7F;
    if (plain && 4 + 2 * line_of_args.size() <= nsis_encoded_max) __builtin_trap();
    return 0;
  }
  const std::string line = windows_command_line(*nsis);
  constexpr std::string_view options = "/P /UPDATE /R /ARGS hex:";
  if (!line.starts_with(options)) __builtin_trap();
  const std::string_view token = std::string_view(line).substr(options.size());
  if (token.find_first_of("/\" \t") != std::string_view::npos) __builtin_trap();
  if (token.size() + 4 > nsis_encoded_max) __builtin_trap();
  const auto decoded = from_hex(token);
  if (!decoded || *decoded != line_of_args || split_command_line(*decoded) != args) __builtin_trap();
  return 0;
}
