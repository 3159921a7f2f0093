// One instance per user: a lock file held for the life of the process, and a local socket
// on which the running instance hears later starts. Both live in the user's runtime folder
// and are named from the identifier, so every build under the same identifier meets here.
#pragma once

#include "app/handover.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace kelvor::host::gtk {

class SingleInstance {
 public:
  enum class Role { first, handed_over, gave_up };
  static constexpr std::chrono::milliseconds default_read_deadline{3000};

  explicit SingleInstance(std::filesystem::path runtime_dir,
                          std::chrono::milliseconds read_deadline = default_read_deadline);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock, or hands `mine` to the running instance. Only `first` goes on to open
  // a window.
  Role claim(const Handover& mine);

  // In the first instance: listen on the main loop and call `on_start`, on the main loop, for
  // each later start. A hand-over is read without ever blocking the loop: one deadline for the
  // whole of it, at most `handover_max_bytes`; one that is late or too large is dropped unanswered.
  void listen(std::function<void(const Handover&)> on_start);

  // Hand-overs read at the same time; later connections are closed at once.
  static constexpr std::size_t max_readers = 4;

  // Lets go of the lock and the socket (before the program starts itself again).
  void release();

 private:
  std::chrono::milliseconds read_deadline_;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(const Handover&)> on_start_;
  struct Reader;
  std::vector<std::unique_ptr<Reader>> readers_;
  static int on_ready(int fd, unsigned condition, void* self) noexcept;
  static int on_readable(int fd, unsigned condition, void* reader) noexcept;
  static int on_deadline(void* reader) noexcept;
  // Ends a read: answers the sender if `accepted`, and forgets the reader.
  void end(Reader* reader, bool accepted);
};

}  // namespace kelvor::host::gtk
