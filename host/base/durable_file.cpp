#include "base/durable_file.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

enum class TempWrite { written, taken, failed };

// A name beside `file` that nothing else uses: `<name>.<random>.tmp`. A plain `<name>.tmp`
// could be the staff member's own file, or another save's.
fs::path temp_name(const fs::path& file) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string tag(12, '0');
  std::uint64_t bits = random();
  for (char& c : tag) {
    c = digits[bits & 0xf];
    bits >>= 4;
  }
  fs::path temp = file;
  temp += "." + tag + ".tmp";
  return temp;
}

#ifdef _WIN32

// The per-user folders are the user's by their ACLs already.
bool create_folders(const fs::path& folder, FileAccess) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec;
}

// A new file only: one that is there already is someone else's.
TempWrite write_temp(const fs::path& temp, std::string_view content, FileAccess, const fs::path&) {
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? TempWrite::taken : TempWrite::failed;
  }
  bool written = true;
  while (written && !content.empty()) {
    DWORD done = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    written = WriteFile(h, content.data(), chunk, &done, nullptr) != 0 && done > 0;
    content.remove_prefix(done);
  }
  written = written && FlushFileBuffers(h) != 0;
  return CloseHandle(h) != 0 && written ? TempWrite::written : TempWrite::failed;
}

bool rename_over(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

// mkdir's mode passes through the umask, which can only narrow 0700.
bool create_folders(const fs::path& folder, FileAccess access) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !create_folders(parent, access)) return false;
  if (::mkdir(folder.c_str(), access == FileAccess::owner_only ? 0700 : 0777) == 0) return true;
  return errno == EEXIST && fs::is_directory(folder, ec);
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new file only, so that neither the mode nor the link of another is inherited, and one that
// is there already (someone else's) is never touched; its data is on the disk before the
// rename makes it the current one. A document the staff member replaces keeps the replaced
// file's mode: a file they made private stays private.
TempWrite write_temp(const fs::path& temp, std::string_view content, FileAccess access, const fs::path& replaced) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        access == FileAccess::owner_only ? 0600 : 0666);
  if (fd < 0) return errno == EEXIST ? TempWrite::taken : TempWrite::failed;
  bool written = true;
  struct stat old {};
  if (access == FileAccess::as_umask && ::stat(replaced.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    written = ::fchmod(fd, old.st_mode & 0777) == 0;
  written = written && write_all(fd, content) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written ? TempWrite::written : TempWrite::failed;
}

// The rename itself is durable once the folder is.
bool rename_over(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

#endif

}  // namespace

Result<void> replace_file(const fs::path& file, std::string_view content, FileAccess access) {
  std::error_code ec;
  if (file.has_parent_path() && !create_folders(file.parent_path(), access)) {
    return fail("cannot create " + path_to_utf8(file.parent_path()));
  }
  fs::path temp;
  TempWrite wrote = TempWrite::taken;
  for (int attempt = 0; attempt < 8 && wrote == TempWrite::taken; ++attempt) {
    temp = temp_name(file);
    wrote = write_temp(temp, content, access, file);
  }
  if (wrote != TempWrite::written) {
    if (wrote == TempWrite::failed) fs::remove(temp, ec);
    return fail("cannot write " + path_to_utf8(temp));
  }
  if (!rename_over(temp, file)) {
    fs::remove(temp, ec);
    return fail("cannot replace " + path_to_utf8(file));
  }
  return {};
}

Result<void> ensure_private_folder(const fs::path& folder) {
  if (!create_folders(folder, FileAccess::owner_only)) return fail("cannot create " + path_to_utf8(folder));
#ifndef _WIN32
  if (::chmod(folder.c_str(), 0700) != 0) return fail("cannot make " + path_to_utf8(folder) + " private");
#endif
  return {};
}

Result<void> ensure_private_file(const fs::path& file) {
  if (file.has_parent_path() && !create_folders(file.parent_path(), FileAccess::owner_only)) {
    return fail("cannot create " + path_to_utf8(file.parent_path()));
  }
#ifndef _WIN32
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot create " + path_to_utf8(file));
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!narrowed) return fail("cannot make " + path_to_utf8(file) + " private");
#else
  std::ofstream touch(file, std::ios::binary | std::ios::app);
  if (!touch) return fail("cannot create " + path_to_utf8(file));
#endif
  return {};
}

}  // namespace kelvor::host
