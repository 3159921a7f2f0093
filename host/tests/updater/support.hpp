// Helpers of the updater's tests: a private temporary folder, files, base64 and running a tool.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelvor::host::updater::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-updater-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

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

}  // namespace kelvor::host::updater::testing

namespace kelvor::host::updater::testing {

// Key pairs made by the minisign tool for this run, and signatures it makes with them. The
// private keys live in a temporary folder that goes with the object.
class SigningKit {
 public:
  SigningKit() {
    for (const std::string key : {"trusted", "other"})
      if (run({KELVOR_TEST_MINISIGN, "-G", "-W", "-p", (dir_ / (key + ".pub")).string(), "-s",
               (dir_ / (key + ".key")).string()}) != 0)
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
    const std::string out = (dir_ / "message.minisig").string();
    std::vector<std::string> argv{KELVOR_TEST_MINISIGN, "-S", "-s", (dir_ / (key + ".key")).string(),
                                  "-m", (dir_ / "message").string(), "-x", out, "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run(argv) != 0) throw std::runtime_error("minisign could not sign");
    return base64_encode(read_file(out));
  }

 private:
  TempDir dir_;
  std::string public_key_;
};

}  // namespace kelvor::host::updater::testing
