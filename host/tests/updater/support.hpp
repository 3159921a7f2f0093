// Helpers of the updater's tests: a private temporary folder, files, base64 and running a tool.
#pragma once

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "updater/installer.hpp"

#include <windows.h>

#include <random>
#else
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvor::host::updater::testing {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("kelvor-updater-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
#else
    std::string pattern = path_to_utf8(std::filesystem::temp_directory_path() / "kelvor-updater-test-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = path_from_utf8(pattern);
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / path_from_utf8(name); }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64_encode(const std::string& in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += alphabet[(n >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    for (int s : {18, 12, 6}) out += alphabet[(n >> s) & 63];
    out += '=';
  }
  return out;
}

#ifdef _WIN32
// Under Wine the minisign tool is the build machine's own program: it is handed the files'
// host paths, which Wine's kernel32 tells.
inline std::string tool_path(const std::filesystem::path& path) {
  using to_unix = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!convert) throw std::runtime_error("the signing tests run under Wine, with the build machine's minisign");
  char* unix_path = convert(path.wstring().c_str());
  if (!unix_path) throw std::runtime_error("no host path for " + path_to_utf8(path));
  std::string out(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

// Runs a host program, its output thrown away (the tools print key material). Wine starts it
// but hands back no handle that can be waited on, so the host's shell runs it and leaves its
// status in a file once it has ended.
inline int run(const std::vector<std::string>& argv) {
  static int runs = 0;
  const std::filesystem::path done =
      std::filesystem::temp_directory_path() /
      ("kelvor-tool-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs));
  std::filesystem::remove(done);
  std::vector<std::string> wrapped{"/bin/sh", "-c",
                                   "\"$@\" </dev/null >/dev/null 2>&1; echo $? >\"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                   tool_path(done)};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  const std::u16string utf16 = utf16_from_utf8(windows_command_line(wrapped));
  std::wstring line(utf16.begin(), utf16.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return -1;
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);
  for (int waited = 0; !std::filesystem::exists(done); waited += 10) {
    if (waited > 60000) return -1;
    Sleep(10);
  }
  int status = -1;
  std::ifstream(done) >> status;
  std::filesystem::remove(done);
  return status;
}
#else
inline std::string tool_path(const std::filesystem::path& path) { return path_to_utf8(path); }

// Runs a program without a shell, its output thrown away (the tools print key material).
inline int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

}  // namespace kelvor::host::updater::testing

namespace kelvor::host::updater::testing {

// Key pairs made by the minisign tool for this run, and signatures it makes with them. The
// private keys live in a temporary folder that goes with the object.
class SigningKit {
 public:
  SigningKit() {
    for (const std::string key : {"trusted", "other"})
      if (run({KELVOR_TEST_MINISIGN, "-G", "-W", "-p", tool_path(dir_ / (key + ".pub")), "-s",
               tool_path(dir_ / (key + ".key"))}) != 0)
        throw std::runtime_error("minisign could not make a key pair");
    public_key_ = base64_encode(read_file(dir_ / "trusted.pub"));
  }
  // The compiled-in form of the trusted public key: base64 of its whole file.
  const std::string& public_key() const { return public_key_; }
  std::string public_file(const std::string& key = "trusted") const { return read_file(dir_ / (key + ".pub")); }

  // The base64 of a .minisig file for `bytes`.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, const std::string& key = "trusted",
                   bool legacy = false) const {
    write_file(dir_ / "message", bytes);
    const std::filesystem::path out = dir_ / "message.minisig";
    std::vector<std::string> argv{KELVOR_TEST_MINISIGN,
                                  "-S",
                                  "-s",
                                  tool_path(dir_ / (key + ".key")),
                                  "-m",
                                  tool_path(dir_ / "message"),
                                  "-x",
                                  tool_path(out),
                                  "-t",
                                  trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run(argv) != 0) throw std::runtime_error("minisign could not sign");
    return base64_encode(read_file(out));
  }

 private:
  TempDir dir_;
  std::string public_key_;
};

}  // namespace kelvor::host::updater::testing
