// How an installer is started for an update, as pure functions: the argument lines of the
// NSIS installer, the Windows installer (msiexec) and the self-extracting Linux installer.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host::updater {

// Quotes arguments so that CommandLineToArgvW (and the C runtime) reads them back unchanged.
std::string windows_command_line(std::span<const std::string> arguments);

// The program's start arguments as the NSIS installer takes them after /ARGS: "hex:" and the
// hex of the UTF-8 of their command line, one token with no slash, quote or space. NSIS reads
// /S, /NCRC and /D= anywhere in its own command line before its script runs; in this form the
// arguments hold nothing it can read, and the script decodes them for the program's restart.
// Fails on text that is not UTF-8 or holds a NUL, and beyond nsis_encoded_max.
Result<std::string> nsis_encoded_arguments(std::span<const std::string> app_arguments);

// NSIS keeps its command line in 1024 characters: the setup's path, the options and this token
// must fit, with room for a path of several hundred characters.
inline constexpr std::size_t nsis_encoded_max = 640;

// Passive update; with `restart`, /R /ARGS and the program's own start arguments, encoded.
Result<std::vector<std::string>> nsis_arguments(bool restart, std::span<const std::string> app_arguments);

struct Invocation {
  std::string program;
  std::string parameters;  // one line, as the shell's "open" action takes it
};

// `%SYSTEMROOT%\System32\msiexec.exe /i <package> /passive /promptrestart AUTOLAUNCHAPP=True
// LAUNCHAPPARGS="<the program's start arguments>"`.
Result<Invocation> msi_invocation(std::string_view systemroot, std::string_view package,
                                  std::span<const std::string> app_arguments);

// The self-extracting installer's arguments: quiet, then for the embedded script the update
// flag and, with `restart`, the program's own start arguments after "--restart --".
std::vector<std::string> makeself_arguments(bool restart, std::span<const std::string> app_arguments);

}  // namespace kelvor::host::updater
