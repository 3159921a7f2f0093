#include "app/durable_file.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

// Flushes the file's data to the disk before the rename makes it the current one.
bool make_durable(const fs::path& file) {
#ifdef _WIN32
  // FlushFileBuffers needs a handle with write access, so the file is opened for writing though
  // nothing is written.
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return flushed;
#else
  const std::string name = file.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
#endif
}

bool rename_over(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Replaces an existing target, and write-through returns only once the move itself is flushed.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  std::error_code ec;
  // std::filesystem::rename replaces an existing target file.
  fs::rename(from, to, ec);
  return !ec;
#endif
}

}  // namespace

Result<void> replace_file(const fs::path& file, std::string_view content) {
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  }
  fs::path temp = file;
  // "state.json" gives "state.json.tmp"; a temporary left by a crash is truncated and reused.
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    // Checked after the flush, so an error from either the write or the flush is caught.
    if (!out) {
      fs::remove(temp, ec);
      return fail("cannot write " + temp.string());
    }
  }
  // Flushing before the rename keeps the new name from pointing at data not yet on disk.
  if (!make_durable(temp) || !rename_over(temp, file)) {
    fs::remove(temp, ec);
    return fail("cannot replace " + file.string());
  }
  return {};
}

}  // namespace kelvor::host
