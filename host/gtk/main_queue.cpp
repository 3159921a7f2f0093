#include "main_queue.hpp"

#include <glib.h>

namespace kelvor::host::gtk {

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (source_) return;
  // Attaching a source only queues it, whichever thread does it.
  source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<MainQueue*>(data);
        {
          std::lock_guard lock(self->mutex_);
          self->source_ = 0;
        }
        self->run_pending();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void MainQueue::run_pending() {
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
      try {
        task();
      } catch (...) {
        // Nothing may cross into the main loop.
      }
    }
    // Each task, and all it holds, is let go of here, on the main thread.
  }
}

}  // namespace kelvor::host::gtk
