// A stand-in start of the program for the Windows backend's tests, run under Wine:
//   instance_probe [args...]            a start through the single-instance guard, as main does
//   instance_probe --write-args FILE ...  writes the arguments after FILE, NUL-separated
//   instance_probe --restart FILE        takes the guard and starts itself afresh; the new start
//                                        notes in FILE whether it took the guard in turn
//   instance_probe --start-installer SETUP FILE [--as-before]
//                                        starts SETUP as the updater does (passive update, then
//                                        restart with the arguments in FILE, NUL-separated UTF-8)
//                                        and ends with status 0 once it runs; --as-before passes
//                                        them as programs before their encoding did, as they were
//   instance_probe --hold FILE MS MARKER maps FILE as a program's image, as a running program
//                                        holds its own file, writes MARKER once it holds it and
//                                        lets go after MS milliseconds
#include "updater/installer.hpp"
#include "win32/platform.hpp"
#include "win32/single_instance.hpp"
#include "win32/wide.hpp"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvor::host;

int main() {
  const Handover mine = win32::this_start();
  const std::vector<std::string>& args = mine.arguments;
  if (args.size() >= 2 && args[0] == "--write-args") {
    std::ofstream out(std::filesystem::path(win32::widen(args[1])), std::ios::binary);
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (i > 2) out << '\0';
      out << args[i];
    }
    return out ? 0 : 1;
  }
  if (args.size() == 2 && args[0] == "--restart") {
    const std::filesystem::path marker(win32::widen(args[1]));
    const bool again = std::filesystem::exists(marker);
    win32::WinPlatform platform;
    const bool first = platform.claim_instance(mine) == InstanceRole::first;
    std::ofstream(marker, std::ios::app | std::ios::binary)
        << (again ? "restarted " : "started ") << (first ? "first" : "second") << "\n";
    if (again) return 0;
    platform.restart();
    return 1;  // restart returns only on failure
  }
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "--as-before")) && args[0] == "--start-installer") {
    // From a file: Wine's own reading of a Unix command line is not what is tested here.
    std::ifstream in(std::filesystem::path(win32::widen(args[2])), std::ios::binary);
    std::vector<std::string> app_args;
    for (std::string arg; std::getline(in, arg, '\0');) app_args.push_back(arg);
    std::vector<std::string> arguments{"/P", "/UPDATE", "/R", "/ARGS"};
    if (args.size() == 4) {
      arguments.insert(arguments.end(), app_args.begin(), app_args.end());
    } else {
      auto encoded = updater::nsis_arguments(true, app_args);
      if (!encoded) {
        std::fprintf(stderr, "%s\n", encoded.error().message.c_str());
        return 1;
      }
      arguments = std::move(*encoded);
    }
    win32::WinPlatform platform;
    auto started = platform.start_installer({.program = std::filesystem::path(win32::widen(args[1])),
                                             .arguments = arguments,
                                             .windows_line = updater::windows_command_line(arguments)});
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().message.c_str());
      return 1;
    }
    return 0;
  }
  if (args.size() == 4 && args[0] == "--hold") {
    HMODULE image = LoadLibraryExW(win32::widen(args[1]).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) return 1;
    std::ofstream(std::filesystem::path(win32::widen(args[3]))) << "held\n";
    Sleep(static_cast<DWORD>(std::stoul(args[2])));
    FreeLibrary(image);
    return 0;
  }
  win32::SingleInstance instance;
  // A first start here means the test's own instance was not found.
  return instance.claim(mine) == win32::SingleInstance::Role::first ? 2 : 0;
}
