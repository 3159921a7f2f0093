#pragma once
// A release folder as scripts/release writes it (latest.json, the packages and their
// signatures), served as the update feed in place of the simulator's own publishing, so that
// tests download exactly the files a real service would serve.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::sim {

class ReleaseFolder {
 public:
  // An empty path stops serving a folder. Throws std::invalid_argument when the folder holds
  // no latest.json.
  void point_at(const std::filesystem::path& folder);
  bool active() const;
  // latest.json as written, byte for byte; none without a folder.
  std::optional<std::string> feed() const;
  // A file directly in the folder, by its bare name; none for any other name.
  std::optional<std::string> file(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path folder_;
};

}  // namespace kelvor::sim
