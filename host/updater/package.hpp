// Turning verified package bytes into an installer file on disk: the bytes themselves, or the
// installer taken out of a ZIP archive without letting any entry escape the folder.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host::updater {

enum class PackageForm { zip, msi, program };
PackageForm package_form(std::string_view bytes);

struct ZipLimits {
  std::size_t max_entries = 64;
  std::uint64_t max_entry_bytes = 512ull << 20;
  std::uint64_t max_total_bytes = 512ull << 20;
};

struct ZipFile {
  std::string name;  // relative, "/"-separated, checked
  std::string bytes;
};

// Reads every file of the archive into memory, refusing names that are absolute or leave the
// folder, links and other special entries, encryption, unknown methods, bad CRCs and anything
// over the limits. Directory entries are dropped.
Result<std::vector<ZipFile>> read_zip(std::string_view archive, const ZipLimits& limits = {});

// Writes the files under `folder` (which must exist) and answers their paths in archive order.
Result<std::vector<std::filesystem::path>> write_files(const std::vector<ZipFile>& files,
                                                       const std::filesystem::path& folder);

// Puts the installer into `folder`: a ZIP's first file whose name ends with one of
// `extensions` (".exe", ".msi", ".run"), or the bytes themselves under `plain_name`.
Result<std::filesystem::path> place_installer(std::string_view bytes, const std::filesystem::path& folder,
                                              std::span<const std::string_view> extensions, std::string_view plain_name,
                                              const ZipLimits& limits = {});

}  // namespace kelvor::host::updater
