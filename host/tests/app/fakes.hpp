// Stand-ins for a backend in HostApp's tests: a credential store in memory, a platform whose
// main thread is a queue the test runs, and a window that takes what it is given.
#pragma once

#include "app/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host::fakes {

namespace fs = std::filesystem;

class FakeStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view target) override {
    const auto it = items.find(std::string(target));
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Result<void> write(const Credential& c) override {
    items[c.target] = c.value;
    return {};
  }
  Result<void> remove(std::string_view target) override {
    items.erase(std::string(target));
    return {};
  }
  std::map<std::string, std::string> items;
};

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(fs::path root) : root_(std::move(root)) {}
  [[nodiscard]] fs::path config_dir() const override { return root_ / "config"; }
  [[nodiscard]] fs::path data_dir() const override { return root_ / "data"; }
  CredentialStore& credentials() override { return store; }
  InstanceRole claim_instance(const Handover&) override { return role; }
  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex);
      main_thread.push_back(std::move(task));
    }
    posted.notify_all();
  }
  Result<void> start_installer(const updater::Launch& launch) override {
    launches.push_back(launch);
    return {};
  }
  void restart() override {}
  [[nodiscard]] TlsTrust tls_trust() const override { return {}; }
  [[nodiscard]] Result<void> updates_apply() const override {
    if (installed) return {};
    return fail("not an installed copy");
  }

  // Runs what was posted to the main thread, as the backend's loop would, waiting for some
  // when `wait` (answers from the HTTP worker come from another thread).
  void run_main(bool wait = false) {
    std::deque<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex);
      if (wait) posted.wait_for(lock, std::chrono::seconds(10), [this] { return !main_thread.empty(); });
      tasks.swap(main_thread);
    }
    for (auto& task : tasks) task();
  }

  FakeStore store;
  InstanceRole role = InstanceRole::first;
  bool installed = false;
  std::vector<updater::Launch> launches;
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> main_thread;

 private:
  fs::path root_;
};

class FakeWindow : public MainWindow {
 public:
  [[nodiscard]] WindowFacts facts() const override { return now; }
  [[nodiscard]] std::vector<Screen> screens() const override { return {{.work_area = {0, 0, 1920, 1080}}}; }
  // As a real window would, it takes the size and place it is given.
  void apply(const WindowPlacement& p) override {
    applied.push_back(p);
    now.width = static_cast<std::uint32_t>(p.normal.width);
    now.height = static_cast<std::uint32_t>(p.normal.height);
    now.x = p.normal.x;
    now.y = p.normal.y;
  }
  [[nodiscard]] SystemFacts system_facts() const override { return {"Test OS 1.0", "Test Engine 2.0", 144}; }
  void bring_forward() override { ++forward; }
  void close() override { ++closed; }
  // Answers at once, as the staff member would have: with `choose`, or cancelled without it.
  void ask_save_path(const SaveQuestion& question, std::function<void(std::optional<fs::path>)> answer) override {
    asked.push_back(question);
    if (hold) return held.push_back(std::move(answer));
    answer(choose);
  }

  std::optional<fs::path> choose;
  bool hold = false;  // the dialog stays open until the test answers `held`
  std::vector<std::function<void(std::optional<fs::path>)>> held;
  std::vector<SaveQuestion> asked;
  WindowFacts now{.width = 1120, .height = 740, .x = 400, .y = 170, .title = "Kelvor Manager"};
  std::vector<WindowPlacement> applied;
  int forward = 0;
  int closed = 0;
};

}  // namespace kelvor::host::fakes
