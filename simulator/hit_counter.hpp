#pragma once
// Requests answered on the service's port, by method and path, for tests that need to know
// whether a client came at all. A client sending ever new paths must not grow it without end:
// it keeps the first max_paths paths of at most max_path bytes, and counts only those.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace kelvor::sim {

class HitCounter {
 public:
  static constexpr std::size_t max_paths = 1000;
  static constexpr std::size_t max_path = 512;

  void note(const std::string& method, const std::string& path) {
    if (path.size() > max_path) return;
    std::lock_guard lock(mutex_);
    const std::string key = method + " " + path;
    if (auto it = hits_.find(key); it != hits_.end())
      ++it->second;
    else if (hits_.size() < max_paths)
      hits_.emplace(key, 1);
  }
  int count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = hits_.find(method + " " + path);
    return it == hits_.end() ? 0 : it->second;
  }
  // Bytes held by the paths counted.
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, count] : hits_) n += key.size();
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
};

}  // namespace kelvor::sim
