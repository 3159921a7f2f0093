// One instance per user: a lock file held for the life of the process, and a local socket
// on which the running instance hears later starts. Both live in the user's runtime folder
// and are named from the identifier, so every build under the same identifier meets here.
#pragma once

#include "app/handover.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace kelvor::host::gtk {

class SingleInstance {
 public:
  enum class Role { first, handed_over, gave_up };

  explicit SingleInstance(std::filesystem::path runtime_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock, or hands `mine` to the running instance. Only `first` goes on to open
  // a window.
  Role claim(const Handover& mine);

  // In the first instance: listen on the main loop and call `on_start` for each later start.
  void listen(std::function<void(const Handover&)> on_start);

  // Lets go of the lock and the socket (before the program starts itself again).
  void release();

 private:
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(const Handover&)> on_start_;
  static int on_ready(int fd, unsigned condition, void* self) noexcept;
};

}  // namespace kelvor::host::gtk
