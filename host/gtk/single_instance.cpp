/*
 * Keeps one running instance per user by holding an exclusive flock on a lock file and listening
 * on a Unix stream socket next to it. claim tries the lock first. If another process holds it,
 * claim connects to that process's socket, sends the encoded Handover, closes its write side and
 * waits for a one-byte acknowledgement. In the first instance, listen binds the socket and puts
 * on_ready on the GLib main loop. Each accepted connection gets a Reader with its own readable
 * watch and deadline timer, and end tears both down, acknowledges and calls on_start only when the
 * bytes decode.
 */
#include "single_instance.hpp"

#include "base/identity.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvor::host::gtk {
namespace {

// Zeroes the address and copies the path with its terminating NUL; a path that would not fit in
// sun_path is refused rather than cut, since a shortened path would name a different socket.
bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Applied to the client socket in claim, so each blocking send or recv to a listener that never
// answers gives up after `seconds`.
void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops because a stream send may take only part of the data. EINTR is retried, and zero or an
// error ends with false. MSG_NOSIGNAL turns a peer that has gone into an error instead of SIGPIPE.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// One hand-over being read.
struct SingleInstance::Reader {
  // Lets the static GLib callbacks, which receive only the Reader, reach end() on their instance.
  SingleInstance* owner = nullptr;
  int fd = -1;
  // GLib source ids for the readable watch and the deadline timer; zero means the source is
  // already gone, and end() removes only the nonzero ones.
  unsigned watch = 0;
  unsigned deadline = 0;
  std::string received;
};

SingleInstance::SingleInstance(std::filesystem::path runtime_dir, std::chrono::milliseconds read_deadline)
    : read_deadline_(read_deadline) {
  const std::string base(identity::identifier);
  lock_path_ = runtime_dir / (base + std::string(identity::instance_lock_suffix) + ".lock");
  socket_path_ = runtime_dir / (base + std::string(identity::instance_socket_suffix));
}

SingleInstance::~SingleInstance() { release(); }

// Ends readers with accepted false, so none is answered or handed to on_start. The socket file is
// unlinked only when this instance bound it. Every field is reset, so a second call (as from the
// destructor after an explicit release) does nothing.
void SingleInstance::release() {
  while (!readers_.empty()) end(readers_.back().get(), false);
  if (watch_) g_source_remove(watch_);
  watch_ = 0;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  listen_fd_ = -1;
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
  lock_fd_ = -1;
}

SingleInstance::Role SingleInstance::claim(const Handover& mine) {
  std::error_code ec;
  std::filesystem::create_directories(lock_path_.parent_path(), ec);
  lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file there is no way to tell; run rather than refuse to start.
  if (lock_fd_ < 0) return Role::first;
  // LOCK_NB makes a second start fail at once instead of waiting; the lock lasts as long as
  // lock_fd_ stays open.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Role::first;
  ::close(lock_fd_);
  lock_fd_ = -1;

  // Another instance holds the lock; its socket may not be up yet while it starts.
  sockaddr_un addr;
  if (!socket_address(socket_path_, addr)) return Role::gave_up;
  for (int attempt = 0; attempt < handover_find_tries; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Role::gave_up;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      set_timeout(fd, static_cast<int>(handover_answer_timeout.count()));
      // The encoder keeps within the cap that the listener holds to.
      bool accepted = write_all(fd, encode_handover(mine)) && ::shutdown(fd, SHUT_WR) == 0;
      char ack = 0;
      // The listener sends the byte only after a successful decode; a refused, late or oversized
      // hand-over is closed unanswered, recv returns 0 or times out, and the result is gave_up.
      accepted = accepted && ::recv(fd, &ack, 1, 0) == 1;
      ::close(fd);
      return accepted ? Role::handed_over : Role::gave_up;
    }
    ::close(fd);
    std::this_thread::sleep_for(handover_find_wait);
  }
  return Role::gave_up;
}

void SingleInstance::listen(std::function<void(const Handover&)> on_start) {
  on_start_ = std::move(on_start);
  sockaddr_un addr;
  if (!socket_address(socket_path_, addr)) return;
  ::unlink(socket_path_.c_str());  // left by an instance that crashed; we hold the lock now
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return;
  // Creates the socket file with owner-only permissions, so other users cannot connect; the old
  // mask is restored straight after bind.
  const mode_t old = ::umask(0077);
  const bool bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_ready), this);
}

int SingleInstance::on_ready(int fd, unsigned, void* data) noexcept {
  auto* self = static_cast<SingleInstance*>(data);
  // The listening socket is non-blocking, so this drains every pending connection on one wake-up
  // and stops when accept4 fails.
  for (;;) {
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) break;  // none left waiting, or a failure to retry on the next wake-up
    // Closing at once means the sender gets no acknowledgement and its claim returns gave_up.
    if (self->readers_.size() >= max_readers) {
      ::close(conn);
      continue;
    }
    try {
      self->readers_.push_back(std::make_unique<Reader>());
    } catch (...) {
      ::close(conn);
      continue;
    }
    Reader* r = self->readers_.back().get();
    r->owner = self;
    r->fd = conn;
    r->watch = g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), r);
    // One timer per connection bounds the whole read, however slowly bytes trickle in.
    r->deadline = g_timeout_add(static_cast<guint>(self->read_deadline_.count()), &SingleInstance::on_deadline, r);
  }
  return G_SOURCE_CONTINUE;
}

int SingleInstance::on_readable(int fd, unsigned, void* data) noexcept {
  auto* r = static_cast<Reader*>(data);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;  // more later
    // For example, with handover_max_bytes - 10 bytes already held, a read of 20 more is too
    // large. A failed append also falls through with n > 0, so it ends unaccepted as well.
    const bool too_large = n > 0 && r->received.size() + static_cast<std::size_t>(n) > handover_max_bytes;
    if (n > 0 && !too_large) {
      try {
        r->received.append(buffer, static_cast<std::size_t>(n));
        continue;
      } catch (...) {
      }
    }
    // The sender has said all (0), is gone (an error), or sends more than any start would.
    r->watch = 0;  // this source ends as it returns
    r->owner->end(r, n == 0);
    return G_SOURCE_REMOVE;
  }
}

int SingleInstance::on_deadline(void* data) noexcept {
  auto* r = static_cast<Reader*>(data);
  // Cleared so end() does not remove the source now being dispatched; returning G_SOURCE_REMOVE
  // removes it.
  r->deadline = 0;
  r->owner->end(r, false);
  return G_SOURCE_REMOVE;
}

void SingleInstance::end(Reader* r, bool accepted) {
  if (r->watch) g_source_remove(r->watch);
  if (r->deadline) g_source_remove(r->deadline);
  std::optional<Handover> handover;
  if (accepted) {
    try {
      handover = decode_handover(r->received);
    } catch (...) {
    }
  }
  if (handover) {
    const char ack = 1;
    (void)!::send(r->fd, &ack, 1, MSG_NOSIGNAL);
  }
  ::close(r->fd);
  // This destroys the Reader, so `r` must not be used after this line.
  std::erase_if(readers_, [r](const std::unique_ptr<Reader>& each) { return each.get() == r; });
  if (!handover || !on_start_) return;
  try {
    const auto on_start = on_start_;  // may release this listener
    on_start(*handover);
  } catch (...) {
    // A failed bring-forward is ignored.
  }
}

}  // namespace kelvor::host::gtk
