#pragma once
// A release folder as scripts/release writes it (latest.json, the packages and their
// signatures), served as the update feed in place of the simulator's own publishing, so that
// tests download exactly the files a real service would serve.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::sim {

class ReleaseFolder {
 public:
  // Folders that point_at may name, themselves or beneath them. The control interface names
  // the folder, so without them any folder holding a latest.json would be served whole.
  explicit ReleaseFolder(std::vector<std::filesystem::path> roots = {}) : roots_(std::move(roots)) {}
  // An empty path stops serving a folder. Throws std::invalid_argument when the folder holds
  // no latest.json or lies outside the roots.
  void point_at(const std::filesystem::path& folder);
  bool active() const;
  // latest.json as written, byte for byte; none without a folder.
  std::optional<std::string> feed() const;
  // A file directly in the folder, by its bare name; none for any other name.
  std::optional<std::string> file(std::string_view name) const;

 private:
  std::vector<std::filesystem::path> roots_;
  mutable std::mutex mutex_;
  std::filesystem::path folder_;
};

}  // namespace kelvor::sim
