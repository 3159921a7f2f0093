#include "updater/installer.hpp"

namespace kelvor::host::updater {

namespace {

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  // Backslashes are literal unless they precede a quote, where they and the quote are escaped.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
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

}  // namespace

std::string windows_command_line(std::span<const std::string> arguments) {
  std::string line;
  for (const auto& arg : arguments) {
    if (!line.empty()) line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

std::vector<std::string> nsis_arguments(bool restart, std::span<const std::string> app_arguments) {
  std::vector<std::string> args{"/P", "/UPDATE"};
  if (restart) {
    args.insert(args.end(), {"/R", "/ARGS"});
    args.insert(args.end(), app_arguments.begin(), app_arguments.end());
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
  for (char c : windows_command_line(app_arguments)) {
    launch_args += c;
    if (c == '"') launch_args += '"';
  }
  const std::vector<std::string> fixed{"/i", std::string(package), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"};
  return Invocation{root + "\\System32\\msiexec.exe",
                    windows_command_line(fixed) + " LAUNCHAPPARGS=\"" + launch_args + "\""};
}

std::vector<std::string> makeself_arguments(bool restart, std::span<const std::string> app_arguments) {
  std::vector<std::string> args{"--quiet", "--", "--update"};
  if (restart) {
    args.insert(args.end(), {"--restart", "--"});
    args.insert(args.end(), app_arguments.begin(), app_arguments.end());
  }
  return args;
}

}  // namespace kelvor::host::updater
