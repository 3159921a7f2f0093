#include "release_folder.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kelvor::sim {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_regular(const fs::path& path) {
  std::error_code ec;
  // Only a plain file of the folder: a link could lead anywhere.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

void ReleaseFolder::point_at(const fs::path& folder) {
  if (!folder.empty() && !fs::is_regular_file(folder / "latest.json"))
    throw std::invalid_argument("no latest.json in " + folder.string());
  std::lock_guard lock(mutex_);
  folder_ = folder.empty() ? fs::path() : fs::absolute(folder);
}

bool ReleaseFolder::active() const {
  std::lock_guard lock(mutex_);
  return !folder_.empty();
}

std::optional<std::string> ReleaseFolder::feed() const { return file("latest.json"); }

std::optional<std::string> ReleaseFolder::file(std::string_view name) const {
  static const std::regex bare(R"([A-Za-z0-9][A-Za-z0-9._+-]{0,127})");
  if (!std::regex_match(name.begin(), name.end(), bare)) return std::nullopt;
  fs::path folder;
  {
    std::lock_guard lock(mutex_);
    folder = folder_;
  }
  if (folder.empty()) return std::nullopt;
  return read_regular(folder / std::string(name));
}

}  // namespace kelvor::sim
