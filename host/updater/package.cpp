/*
 * Turns package bytes into one installer file on disk. package_form sorts the bytes by how they
 * begin; anything but a ZIP is written under a given name. A ZIP goes through read_zip, which
 * walks the central directory, checks each entry against its local header, the limits and its CRC,
 * and holds every file in memory. place_installer keeps the first file with a wanted extension and
 * hands it to write_files, which rechecks each name with check_name and refuses to replace
 * anything already on disk.
 */
#include "updater/package.hpp"

#include "base/utf8.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

namespace kelvor::host::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;

// Little-endian reads without bounds checks: callers must know that at + 1, or at + 3 for u32,
// lies inside s.
std::uint32_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8;
}
std::uint32_t u32(std::string_view s, std::size_t at) { return u16(s, at) | u16(s, at + 2) << 16; }

// Lowercased names let read_zip treat A.exe and a.exe as one entry, and let place_installer match
// extensions in any case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A name is a relative path of plain segments: nothing Windows or POSIX would read as a root,
// a drive, a stream, a parent or a device-like control character.
Result<void> check_name(std::string_view name) {
  const auto refuse = [&](const char* why) { return fail("archive entry \"" + std::string(name) + "\" " + why); };
  if (name.empty()) return refuse("has no name");
  if (name.front() == '/') return refuse("is absolute");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return refuse("has a control character");
    if (c == '\\') return refuse("uses a backslash");
    if (c == ':') return refuse("names a drive or stream");
  }
  // One trailing slash is dropped first, so dir/ passes, while a//b, a//, ./a and a/../b are
  // refused; running to start == size catches a final empty segment.
  std::string_view rest = name;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(start, end - start);
    if (segment == "..") return refuse("leaves the folder");
    if (segment.empty() || segment == ".") return refuse("has an empty segment");
    start = end + 1;
  }
  return {};
}

Result<std::string> inflate_raw(std::string_view in, std::uint64_t expected) {
  // The output space is exactly the declared size, which read_zip bounds by max_entry_bytes, so
  // inflate cannot write past it.
  std::string out(static_cast<std::size_t>(expected), '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("inflate could not start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  // Output that fills before the end marker is read may still belong to a stream that ends exactly
  // there; one more byte of room tells the two cases apart.
  if (rc == Z_BUF_ERROR && z.avail_out == 0) {
    // Full at the declared size: the stream must end here, not hold more.
    unsigned char probe;
    z.next_out = &probe;
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
    if (z.avail_out == 0) rc = Z_DATA_ERROR;
  }
  // Both the end marker and the exact count are needed, so a stream that ends short of the size is
  // refused too.
  const bool exact = rc == Z_STREAM_END && z.total_out == expected;
  inflateEnd(&z);
  if (!exact) return fail("archive entry does not inflate to its stated size");
  return out;
}

}  // namespace

PackageForm package_form(std::string_view bytes) {
  // A ZIP begins with a local header, or with the end record when it is empty; bytes starting with
  // the eight shown are msi, and anything else is a program.
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4)))
    return PackageForm::zip;
  if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return PackageForm::msi;
  return PackageForm::program;
}

Result<std::vector<ZipFile>> read_zip(std::string_view zip, const ZipLimits& limits) {
  // The end record sits within the last 22 + 65535 bytes; take the last one found.
  if (zip.size() < 22) return fail("not a ZIP archive");
  std::size_t end = std::string_view::npos;
  // A candidate counts only if its comment length at offset 20 carries it exactly to the end; the
  // search gives up after 22 + 65535 bytes. For a 100-byte archive without a comment, the first
  // try, at 78, matches.
  for (std::size_t at = zip.size() - 22;; --at) {
    if (u32(zip, at) == kEndRecord && at + 22 + u16(zip, at + 20) == zip.size()) {
      end = at;
      break;
    }
    if (at == 0 || zip.size() - at >= 22 + 65535) break;
  }
  if (end == std::string_view::npos) return fail("not a ZIP archive");
  const std::uint32_t count = u16(zip, end + 10);
  const std::uint32_t dir_size = u32(zip, end + 12), dir_at = u32(zip, end + 16);
  // The disk numbers at offsets 4 and 6 must be 0 and this disk's count must equal the total,
  // which describes one-disk archives only.
  if (u16(zip, end + 4) != 0 || u16(zip, end + 6) != 0 || u16(zip, end + 8) != count)
    return fail("split ZIP archives are not supported");
  if (count == 0xffff || dir_at == 0xffffffff) return fail("ZIP64 archives are not supported");
  if (count > limits.max_entries) return fail("the archive has too many entries");
  if (std::uint64_t{dir_at} + dir_size > end) return fail("the archive's directory is out of bounds");

  std::vector<ZipFile> files;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  std::size_t at = dir_at;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > end || u32(zip, at) != kCentralHeader) return fail("the archive's directory is damaged");
    const std::uint32_t made_by_os = u16(zip, at + 4) >> 8, flags = u16(zip, at + 8), method = u16(zip, at + 10);
    const std::uint32_t crc = u32(zip, at + 16), packed = u32(zip, at + 20), size = u32(zip, at + 24);
    const std::uint32_t name_len = u16(zip, at + 28), extra_len = u16(zip, at + 30), comment_len = u16(zip, at + 32);
    const std::uint32_t attributes = u32(zip, at + 38), local = u32(zip, at + 42);
    if (at + 46 + name_len + extra_len + comment_len > end) return fail("the archive's directory is damaged");
    const std::string name(zip.substr(at + 46, name_len));
    at += 46 + name_len + extra_len + comment_len;

    if (auto ok = check_name(name); !ok) return ok.error();
    // Names that differ only in case count as the same entry and are refused.
    if (!seen.insert(lower(name)).second) return fail("archive entry \"" + name + "\" appears twice");
    if (flags & 1) return fail("archive entry \"" + name + "\" is encrypted");
    // Unix-made entries carry their file type; anything but a file or folder (a link above all) is refused.
    const std::uint32_t unix_type = (attributes >> 16) & 0170000;
    if (made_by_os == 3 && unix_type != 0 && unix_type != 0100000 && unix_type != 0040000)
      return fail("archive entry \"" + name + "\" is a link or special file");
    if ((made_by_os == 0 || made_by_os == 10) && (attributes & 0x400))  // reparse point
      return fail("archive entry \"" + name + "\" is a link");
    // A folder is known by its trailing slash or by its attributes; it is only checked to hold
    // nothing, and it is left out of the result.
    const bool folder = name.ends_with('/') || (made_by_os == 3 && unix_type == 0040000) ||
                        ((made_by_os == 0 || made_by_os == 10) && (attributes & 0x10));
    if (folder) {
      if (size != 0) return fail("archive folder \"" + name + "\" has contents");
      continue;
    }
    if (size == 0xffffffff || packed == 0xffffffff) return fail("ZIP64 archives are not supported");
    if (size > limits.max_entry_bytes) return fail("archive entry \"" + name + "\" is too large");
    // The total sums the declared sizes of files only and is checked before this entry is
    // inflated.
    total += size;
    if (total > limits.max_total_bytes) return fail("the archive is too large");
    if (method != 0 && method != 8) return fail("archive entry \"" + name + "\" uses an unsupported method");

    // The local header must lie before the directory and repeat the name. The data offset uses the
    // local header's own name and extra lengths, which may differ from the central ones, and the
    // data must end by the directory.
    if (std::uint64_t{local} + 30 > dir_at || u32(zip, local) != kLocalHeader)
      return fail("archive entry \"" + name + "\" is damaged");
    const std::uint32_t local_name = u16(zip, local + 26), local_extra = u16(zip, local + 28);
    const std::uint64_t data_at = std::uint64_t{local} + 30 + local_name + local_extra;
    if (data_at + packed > dir_at || zip.substr(local + 30, local_name) != name)
      return fail("archive entry \"" + name + "\" is damaged");
    const std::string_view data = zip.substr(static_cast<std::size_t>(data_at), packed);

    ZipFile file{name, {}};
    if (method == 0) {
      // A stored entry must keep its size; a deflated one must inflate to exactly that size.
      if (packed != size) return fail("archive entry \"" + name + "\" is damaged");
      file.bytes = std::string(data);
    } else {
      auto inflated = inflate_raw(data, size);
      if (!inflated) return fail("archive entry \"" + name + "\" is damaged");
      file.bytes = std::move(*inflated);
    }
    // The CRC is checked on the output of both methods, so altered stored bytes are refused as
    // well.
    const auto actual =
        crc32(0, reinterpret_cast<const Bytef*>(file.bytes.data()), static_cast<uInt>(file.bytes.size()));
    if (actual != crc) return fail("archive entry \"" + name + "\" fails its CRC");
    files.push_back(std::move(file));
  }
  return files;
}

Result<std::vector<fs::path>> write_files(const std::vector<ZipFile>& files, const fs::path& folder) {
  std::vector<fs::path> written;
  for (const auto& file : files) {
    // Names are checked again because the files need not come from read_zip; place_installer
    // passes plain_name here.
    if (auto ok = check_name(file.name); !ok) return ok.error();
    const fs::path path = folder / path_from_utf8(file.name);
    std::error_code ec;
    // Existing folders are fine; only the file path itself must be new.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("could not make a folder for " + file.name + ": " + ec.message());
    // The folder is new and nothing in it is a link, so an existing name means a clash.
    if (fs::exists(fs::symlink_status(path, ec))) return fail(file.name + " exists already");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    out.close();
    if (!out) return fail("could not write " + file.name);
    // A failure keeps the earlier files on disk; paths come back in input order.
    written.push_back(path);
  }
  return written;
}

Result<fs::path> place_installer(std::string_view bytes, const fs::path& folder,
                                 std::span<const std::string_view> extensions, std::string_view plain_name,
                                 const ZipLimits& limits) {
  if (package_form(bytes) != PackageForm::zip) {
    auto written = write_files({ZipFile{std::string(plain_name), std::string(bytes)}}, folder);
    if (!written) return written.error();
    return written->front();
  }
  auto files = read_zip(bytes, limits);
  if (!files) return files.error();
  // Only the name is lowercased, so extensions must be given in lower case. With .exe, Setup.EXE
  // is found and written as Setup.EXE, the one file taken from the archive.
  const auto installer = std::find_if(files->begin(), files->end(), [&](const ZipFile& f) {
    const std::string name = lower(f.name);
    return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view ext) { return name.ends_with(ext); });
  });
  if (installer == files->end()) return fail("the archive holds no installer");
  auto written = write_files({*installer}, folder);
  if (!written) return written.error();
  return written->front();
}

}  // namespace kelvor::host::updater
