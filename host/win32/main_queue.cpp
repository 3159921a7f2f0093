#include "main_queue.hpp"

namespace kelvor::host::win32 {
namespace {

constexpr UINT run_tasks = WM_APP + 1;
constexpr wchar_t queue_class[] = L"zare.didozazod.ozivude-main";

}  // namespace

MainThreadQueue::MainThreadQueue() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MainThreadQueue::receive;
  wc.hInstance = module;
  wc.lpszClassName = queue_class;
  RegisterClassExW(&wc);
  // Message-only: no one can find it, and it is never shown.
  window_ = CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MainThreadQueue::~MainThreadQueue() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = window_;
    window_ = nullptr;
    tasks_.clear();
  }
  if (window) DestroyWindow(window);
}

void MainThreadQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!window_) return;  // the loop is gone; so is whatever the task would touch
  tasks_.push_back(std::move(task));
  // One wake-up per task; drain() runs whatever is queued by then.
  PostMessageW(window_, run_tasks, 0, 0);
}

void MainThreadQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Nothing may cross into the message loop.
    }
  }
}

LRESULT CALLBACK MainThreadQueue::receive(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == run_tasks) {
    if (auto* self = reinterpret_cast<MainThreadQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->drain();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace kelvor::host::win32
