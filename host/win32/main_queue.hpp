// Tasks for the main thread, from any thread: a message-only window whose messages the main
// loop hands to it.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace kelvor::host::win32 {

// Runs tasks posted from any thread on the thread that made it, from its message loop.
class MainThreadQueue {
 public:
  MainThreadQueue();
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  void post(std::function<void()> task);
  // Runs what is queued now; the message loop does this on its own.
  void drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  HWND window_ = nullptr;
  static LRESULT CALLBACK receive(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
};

}  // namespace kelvor::host::win32
