// Tasks for the main thread, from any thread. A task always waits for the main loop: it never
// runs on the caller, not even once the loop has returned (then nobody owns the default
// context, and GLib's invoke would run it right there, on a worker, against WebKit).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kelvor::host::gtk {

class MainQueue {
 public:
  MainQueue() = default;
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Callable from any thread.
  void post(std::function<void()> task);
  // On the main thread: runs what is queued, the tasks queued meanwhile too, until none is
  // left. The main loop does this by itself; call it once the loop has returned.
  void run_pending();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  unsigned source_ = 0;  // the main loop's wake-up, while one is due
};

}  // namespace kelvor::host::gtk
