/*
 * ReleaseFolder serves the files of one folder, chosen at run time by point_at and checked against
 * the roots given at construction. The chosen folder is stored in canonical form under the mutex.
 * file() and feed() copy the path under the lock and read outside it, so a concurrent point_at
 * affects only later reads.
 */
#include "release_folder.hpp"

#include <algorithm>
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
  if (folder.empty()) {
    std::lock_guard lock(mutex_);
    folder_.clear();
    return;
  }
  // The latest.json check runs before the root check, so a folder outside the roots that lacks
  // latest.json is reported as having no latest.json.
  if (!fs::is_regular_file(folder / "latest.json")) throw std::invalid_argument("no latest.json in " + folder.string());
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  // Only every root component needs to match here, so the root folder itself is accepted as well
  // as folders beneath it.
  const bool allowed = !ec && std::any_of(roots_.begin(), roots_.end(), [&](const fs::path& root) {
    std::error_code root_ec;
    const fs::path real_root = fs::canonical(root, root_ec);
    if (root_ec) return false;
    const auto [r, p] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    return r == real_root.end();
  });
  if (!allowed) throw std::invalid_argument("not a release folder: " + folder.string());
  std::lock_guard lock(mutex_);
  folder_ = real;
}

bool ReleaseFolder::active() const {
  std::lock_guard lock(mutex_);
  return !folder_.empty();
}

std::optional<std::string> ReleaseFolder::feed() const { return file("latest.json"); }

std::optional<std::string> ReleaseFolder::file(std::string_view name) const {
  // The name must start with a letter or digit and be 1 to 128 characters of letters, digits, dot,
  // underscore, plus or hyphen, so it can hold no separator or leading dot.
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
