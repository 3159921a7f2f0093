// How an installer is started for an update, as pure functions: the argument lines of the
// NSIS installer, the Windows installer (msiexec) and the self-extracting Linux installer.
#pragma once

#include "base/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host::updater {

// Quotes arguments so that CommandLineToArgvW (and the C runtime) reads them back unchanged.
std::string windows_command_line(std::span<const std::string> arguments);

// Passive update; with `restart`, the program's own start arguments follow /R /ARGS.
std::vector<std::string> nsis_arguments(bool restart, std::span<const std::string> app_arguments);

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
