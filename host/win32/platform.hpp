// The platform on Windows: known folders, the Credential Manager, the single-instance guard,
// a message-only window through which other threads reach the main thread, the shell's
// "open" action for installers, and starting the program afresh.
#pragma once

#include "app/platform.hpp"
#include "main_queue.hpp"
#include "secret_store.hpp"
#include "single_instance.hpp"

#include <windows.h>

namespace kelvor::host::win32 {

// The per-user known folders with the identifier's folder inside: roaming (window state)
// and local (web-view profile). Empty when the system does not name the folder.
std::filesystem::path roaming_dir();
std::filesystem::path local_dir();

class WinPlatform final : public Platform {
 public:
  // On the main thread, before the message loop.
  WinPlatform() = default;

  [[nodiscard]] std::filesystem::path config_dir() const override { return roaming_dir(); }
  [[nodiscard]] std::filesystem::path data_dir() const override { return local_dir(); }
  CredentialStore& credentials() override { return secrets_; }
  InstanceRole claim_instance(const Handover& mine) override;
  void post_to_main(std::function<void()> task) override { main_.post(std::move(task)); }
  // Through the shell's "open" action, shown normally, with the launch's one command line;
  // returns once the installer runs. From any thread: COM is set up for the call.
  Result<void> start_installer(const updater::Launch& launch) override;
  // Lets go of the instance guard, starts this program with the command line it had, and
  // ends this process with status 0. Returns only on failure.
  void restart() override;
  [[nodiscard]] TlsTrust tls_trust() const override;
  // Only the copy the setup installed: its folder is the one the uninstall entry names.
  [[nodiscard]] Result<void> updates_apply() const override;

  SingleInstance& instance() { return instance_; }
  MainThreadQueue& main_queue() { return main_; }

 private:
  SecretStore secrets_;
  SingleInstance instance_;
  MainThreadQueue main_;
};

}  // namespace kelvor::host::win32
