// The platform on Windows: known folders, the Credential Manager, the single-instance guard,
// a message-only window through which other threads reach the main thread, the shell's
// "open" action for installers, and starting the program afresh.
#pragma once

#include "app/platform.hpp"
#include "secret_store.hpp"
#include "single_instance.hpp"

#include <deque>
#include <mutex>

#include <windows.h>

namespace kelvor::host::win32 {

// The per-user known folders with the identifier's folder inside: roaming (window state)
// and local (web-view profile). Empty when the system does not name the folder.
std::filesystem::path roaming_dir();
std::filesystem::path local_dir();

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

class WinPlatform final : public Platform {
 public:
  // On the main thread, before the message loop.
  WinPlatform() = default;

  [[nodiscard]] std::filesystem::path config_dir() const override { return roaming_dir(); }
  [[nodiscard]] std::filesystem::path data_dir() const override { return local_dir(); }
  CredentialStore& credentials() override { return secrets_; }
  InstanceRole claim_instance(const Handover& mine) override;
  void post_to_main(std::function<void()> task) override { main_.post(std::move(task)); }
  // Through the shell's "open" action, shown normally; returns once the installer runs.
  Result<void> start_installer(const std::filesystem::path& installer,
                               const std::vector<std::string>& arguments) override;
  // Lets go of the instance guard, starts this program with the command line it had, and
  // ends this process with status 0. Returns only on failure.
  void restart() override;
  [[nodiscard]] TlsTrust tls_trust() const override;

  SingleInstance& instance() { return instance_; }

 private:
  SecretStore secrets_;
  SingleInstance instance_;
  MainThreadQueue main_;
};

}  // namespace kelvor::host::win32
