/*
 * Builds the argument lines that start an update's installer, without starting anything: each
 * argument quoted for Windows, the hex token the NSIS script decodes after /ARGS, the msiexec path
 * and parameter line, and the self-extracting installer's list. In both Windows paths the
 * program's own arguments pass through windows_command_line first.
 */
#include "updater/installer.hpp"

namespace kelvor::host::updater {

namespace {

std::string quote_argument(std::string_view arg) {
  // An empty argument must become "" or it would vanish from the line; other arguments without a
  // blank or quote pass unchanged.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  // Backslashes are literal unless they precede a quote, where they and the quote are escaped.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of n backslashes before a quote becomes 2n+1: the doubled ones read back as n and the
    // last escapes the quote. So a\"b gives "a\\\"b".
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// The rules the installer's decoder applies: no NUL, no overlong form, no surrogate, nothing
// beyond U+10FFFF. Each failure there would start the program without its arguments.
bool installer_can_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    char32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
      more = 1, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      more = 2, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      more = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // An overlong form decodes below the least code for its length, as E0 80 80 gives 0; stray
    // continuation bytes and the leads C0, C1 and F5 upward are refused earlier.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

std::string windows_command_line(std::span<const std::string> arguments) {
  std::string line;
  for (const auto& arg : arguments) {
    if (!line.empty()) line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

Result<std::string> nsis_encoded_arguments(std::span<const std::string> app_arguments) {
  const std::string line = windows_command_line(app_arguments);
  if (!installer_can_decode(line)) return fail("a start argument of the program is not text the installer can take");
  static constexpr char digits[] = "0123456789abcdef";
  std::string token = "hex:";
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // With the arguments a and b the line is a b and the token is hex:612062; the 640 cap leaves
    // (640 - 4) / 2 = 318 bytes of line.
    token += digits[byte >> 4];
    token += digits[byte & 0x0F];
  }
  if (token.size() > nsis_encoded_max)
    return fail("the program's start arguments are too long to hand to the installer (" + std::to_string(line.size()) +
                " bytes; at most " + std::to_string((nsis_encoded_max - 4) / 2) + ")");
  return token;
}

Result<std::vector<std::string>> nsis_arguments(bool restart, std::span<const std::string> app_arguments) {
  std::vector<std::string> args{"/P", "/UPDATE"};
  if (restart) {
    auto encoded = nsis_encoded_arguments(app_arguments);
    if (!encoded) return encoded.error();
    args.insert(args.end(), {"/R", "/ARGS", std::move(*encoded)});
  }
  return args;
}

Result<Invocation> msi_invocation(std::string_view systemroot, std::string_view package,
                                  std::span<const std::string> app_arguments) {
  if (systemroot.empty()) return fail("SYSTEMROOT is not set");
  std::string root(systemroot);
  while (root.ends_with('\\') || root.ends_with('/')) root.pop_back();
  // A property value is quoted for msiexec, which writes a quote inside it as two.
  std::string launch_args;
  // For the single argument a b the line is "a b" and the property becomes LAUNCHAPPARGS="""a
  // b""".
  for (char c : windows_command_line(app_arguments)) {
    launch_args += c;
    if (c == '"') launch_args += '"';
  }
  const std::vector<std::string> fixed{"/i", std::string(package), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"};
  return Invocation{root + "\\System32\\msiexec.exe",
                    windows_command_line(fixed) + " LAUNCHAPPARGS=\"" + launch_args + "\""};
}

std::vector<std::string> makeself_arguments(bool restart, std::span<const std::string> app_arguments) {
  // The first "--" ends the installer's own options; with restart, everything after "--restart --"
  // reaches the script as the program's arguments, unquoted, one item each.
  std::vector<std::string> args{"--quiet", "--", "--update"};
  if (restart) {
    args.insert(args.end(), {"--restart", "--"});
    args.insert(args.end(), app_arguments.begin(), app_arguments.end());
  }
  return args;
}

}  // namespace kelvor::host::updater
