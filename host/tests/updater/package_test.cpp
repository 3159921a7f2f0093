/*
 * Tests reading update packages: telling an archive, an MSI and a plain program apart, reading zip
 * entries within limits, and placing the installer on disk. The tests write their own archives
 * with zip(), which lays out local headers, a central directory and an end record from Entry rows.
 * An Entry can state a wrong size, CRC, flags or attributes, so each of read_zip's refusals can be
 * driven by a single field. place_installer writes only the matching entry of an archive, or a
 * plain installer under the given name, and a name already present is a clash.
 */
#include "support.hpp"

#include "updater/package.hpp"

#include <zlib.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <random>

namespace kelvor::host::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// One archive entry as the test wants it written, faults included.
struct Entry {
  std::string name;
  std::string data;
  bool deflate = false;
  // Written into the high byte of the central directory's version-made-by field. The reparse-point
  // row sets 0 and puts Windows attribute bits in attributes.
  std::uint16_t made_by_os = 3;  // Unix
  // A Unix mode in the upper 16 bits, here a regular file with mode 644. Rows swap in 0120777 for
  // a symbolic link and 0020666 for a device file.
  std::uint32_t attributes = 0100644u << 16;
  // General-purpose flags; the encrypted row sets bit 0.
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> size;  // the stated size, when it should lie
  // When unset, zip() stores the crc32 of the uncompressed data.
  std::optional<std::uint32_t> crc;
};

// Zip fields are little-endian, so the low byte goes first.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

std::string deflate_raw(const std::string& in) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, the form zip method 8
  // stores.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Sizing the buffer with deflateBound lets a single Z_FINISH call finish the stream.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zip(const std::vector<Entry>& entries) {
  std::string body, directory;
  for (const auto& e : entries) {
    const std::string packed = e.deflate ? deflate_raw(e.data) : e.data;
    const std::uint32_t crc = e.crc.value_or(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
    // Only the uncompressed size can be made to lie; the compressed size written is always the
    // real packed length.
    const std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
    // The offset of this entry's local header, which the central directory records.
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    // Fields shared by the local and central headers: flags, method (8 deflate, 0 stored), a zero
    // time and date, CRC, compressed size, uncompressed size, name length and a zero extra length.
    const auto common = [&](std::string& s) {
      put16(s, e.flags);
      put16(s, e.deflate ? 8 : 0);
      put32(s, 0);  // time and date
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(packed.size()));
      put32(s, size);
      put16(s, static_cast<std::uint32_t>(e.name.size()));
      put16(s, 0);
    };
    put32(body, 0x04034b50);
    put16(body, 20);
    common(body);
    body += e.name + packed;
    put32(directory, 0x02014b50);
    // Version made by: the OS in the high byte and 20 in the low byte. The version needed follows.
    put16(directory, static_cast<std::uint32_t>(e.made_by_os) << 8 | 20);
    put16(directory, 20);
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, e.attributes);
    put32(directory, offset);
    directory += e.name;
  }
  // End record: signature, disk numbers, this disk's entry count and the total, directory size,
  // and directory offset. The offset equals the body size because the directory follows the body
  // directly.
  std::string out = body + directory;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, static_cast<std::uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

// 5011 bytes beginning with MZ. One copy exceeds the 4096 per-entry limit below, and two stored
// copies, 10022 bytes, exceed the 8000 total limit.
const std::string kInstaller = "MZ" + std::string(5000, 'x') + "installer";

TEST(PackageForm, TellsArchivesMsiAndPrograms) {
  // The other three inputs are told apart by their leading bytes: the MSI header, MZ, and a "#!"
  // script, which counts as a program.
  EXPECT_EQ(package_form(zip({{"a.exe", "MZ"}})), PackageForm::zip);
  EXPECT_EQ(package_form(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12)), PackageForm::msi);
  EXPECT_EQ(package_form(kInstaller), PackageForm::program);
  EXPECT_EQ(package_form("#!/bin/sh\n"), PackageForm::program);
}

TEST(ReadZip, ReadsStoredAndDeflatedFiles) {
  // The directory entry "notes/" yields no file, so two files come back in archive order, with the
  // deflated installer inflated back to kInstaller.
  auto files = read_zip(zip({{"notes/", ""}, {"notes/readme.txt", "hello"}, {"setup/Kelvor.exe", kInstaller, true}}));
  ASSERT_TRUE(files.ok()) << files.error().message;
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "notes/readme.txt");
  EXPECT_EQ((*files)[0].bytes, "hello");
  EXPECT_EQ((*files)[1].name, "setup/Kelvor.exe");
  EXPECT_EQ((*files)[1].bytes, kInstaller);
}

TEST(ReadZip, RefusesEntriesThatCouldEscapeOrMislead) {
  const std::uint32_t link = 0120777u << 16;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    ZipLimits limits{};
  } cases[] = {
      {"parent segment", {{"../evil.exe", "MZ"}}},
      {"parent deeper in", {{"setup/../../evil.exe", "MZ"}}},
      {"absolute", {{"/tmp/evil.exe", "MZ"}}},
      {"drive letter", {{"C:/Windows/evil.exe", "MZ"}}},
      {"drive-relative", {{"C:evil.exe", "MZ"}}},
      {"backslash parent", {{"setup\\..\\..\\evil.exe", "MZ"}}},
      {"backslash root", {{"\\evil.exe", "MZ"}}},
      {"empty segment", {{"setup//evil.exe", "MZ"}}},
      {"dot segment", {{"./evil.exe", "MZ"}}},
      {"control character", {{std::string("evil\0.exe", 9), "MZ"}}},
      {"symbolic link", {{"Kelvor.exe", "/usr/bin/evil", false, 3, link}}},
      {"link before the file it aims at", {{"setup", "/etc", false, 3, link}, {"setup/Kelvor.exe", "MZ"}}},
      {"device file", {{"null", "", false, 3, 0020666u << 16}}},
      {"Windows reparse point", {{"Kelvor.exe", "MZ", false, 0, 0x400}}},
      {"the same name twice", {{"Kelvor.exe", "MZ"}, {"kelvor.EXE", "MZ"}}},
      {"encrypted", {{"Kelvor.exe", "MZ", false, 3, 0100644u << 16, 1}}},
      {"stated size smaller than the data", {{"Kelvor.exe", kInstaller, true, 3, 0100644u << 16, 0, 100}}},
      {"stated size larger than the data", {{"Kelvor.exe", kInstaller, true, 3, 0100644u << 16, 0, 1u << 20}}},
      {"bad CRC", {{"Kelvor.exe", kInstaller, true, 3, 0100644u << 16, 0, std::nullopt, 1234}}},
      {"entry over the limit", {{"Kelvor.exe", kInstaller, true}}, ZipLimits{64, 4096, 1u << 20}},
      {"total over the limit", {{"a.exe", kInstaller}, {"b.exe", kInstaller}}, ZipLimits{64, 1u << 20, 8000}},
      {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, ZipLimits{2, 1u << 20, 1u << 20}},
  };
  // Every row must be refused: names that are absolute, drive-based or could climb out; empty or
  // dot segments; control characters; links, even one only followed later by a regular file;
  // device files and reparse points; names that differ only in case; encryption; false sizes or
  // CRC; and limits exceeded.
  for (const auto& c : cases) EXPECT_FALSE(read_zip(zip(c.entries), c.limits).ok()) << c.what;

  const std::string whole = zip({{"a.exe", kInstaller}});
  // Damaged archives: only a local header signature, a cut inside the entry data, and an end
  // record missing its last byte.
  for (const std::string& damaged :
       {std::string("PK\x03\x04"), whole.substr(0, 3000), whole.substr(0, whole.size() - 1)})
    EXPECT_FALSE(read_zip(damaged).ok());
}

TEST(ReadZip, DamagedArchivesFailCleanly) {
  // Bytes changed at random in a good archive: every outcome is a clean refusal or files whose
  // CRC held; run under the sanitizers this also watches every read stay inside the buffer.
  const std::string good = zip({{"notes/readme.txt", "hello"}, {"setup/Kelvor.exe", kInstaller, true}});
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string bad = good;
    // One to four random bytes are overwritten, and every seventh round the archive is also cut to
    // a random length.
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) bad[rng() % bad.size()] = static_cast<char>(rng());
    if (round % 7 == 0) bad.resize(rng() % bad.size());
    auto files = read_zip(bad, ZipLimits{8, 1u << 16, 1u << 17});
    // A refusal is an accepted outcome; only files that do come back are checked.
    if (!files) continue;
    for (const auto& f : *files)
      EXPECT_TRUE(f.bytes == "hello" || f.bytes == kInstaller) << "round " << round << ": " << f.name;
  }
}

TEST(PlaceInstaller, TakesTheInstallerOutOfAnArchive) {
  TempDir dir;
  const std::string_view extensions[] = {".exe", ".msi"};
  auto placed = place_installer(zip({{"readme.txt", "hi"}, {"setup/Kelvor_0.3.1.EXE", kInstaller, true}}), dir.path(),
                                extensions, "unused.exe");
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(*placed, dir / "setup/Kelvor_0.3.1.EXE");
  EXPECT_EQ(read_file(*placed), kInstaller);
  EXPECT_FALSE(fs::exists(dir / "readme.txt")) << "only the installer is written";

  EXPECT_FALSE(place_installer(zip({{"readme.txt", "hi"}}), dir.path(), extensions, "x.exe").ok());
  // A name that climbs out is refused, and the check on the parent folder shows nothing was
  // written there first.
  EXPECT_FALSE(place_installer(zip({{"../Kelvor.exe", kInstaller}}), dir.path(), extensions, "x.exe").ok());
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "Kelvor.exe"));
}

TEST(PlaceInstaller, WritesAPlainInstallerUnderItsNameAndNeverThroughALink) {
  TempDir dir, elsewhere;
  const std::string_view extensions[] = {".run"};
  auto placed = place_installer(kInstaller, dir.path(), extensions, "KelvorManager.run");
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(read_file(dir / "KelvorManager.run"), kInstaller);

  // A name already present (here a planted link) is a clash, not something to write through.
#ifdef _WIN32  // links need a privilege there; a plain file planted under the name clashes alike
  testing::write_file(dir / "planted.run", "planted");
  EXPECT_FALSE(place_installer(kInstaller, dir.path(), extensions, "planted.run").ok());
  EXPECT_EQ(read_file(dir / "planted.run"), "planted");
#else
  // The link points at a file that does not exist in another temporary folder, so its absence
  // afterwards shows nothing was written through the link.
  fs::create_symlink(elsewhere / "target", dir / "planted.run");
  EXPECT_FALSE(place_installer(kInstaller, dir.path(), extensions, "planted.run").ok());
  EXPECT_FALSE(fs::exists(elsewhere / "target"));
#endif
}

}  // namespace
}  // namespace kelvor::host::updater
