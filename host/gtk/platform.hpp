// The platform on GTK: XDG folders, the Secret Service, the single-instance guard in the
// runtime folder, the main-thread queue, installers and restarting.
#pragma once

#include "app/platform.hpp"
#include "main_queue.hpp"
#include "secret_store.hpp"
#include "single_instance.hpp"

namespace kelvor::host::gtk {

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(char** argv);

  [[nodiscard]] std::filesystem::path config_dir() const override;
  [[nodiscard]] std::filesystem::path data_dir() const override;
  CredentialStore& credentials() override { return secrets_; }
  InstanceRole claim_instance(const Handover& mine) override;
  void post_to_main(std::function<void()> task) override { main_queue_.post(std::move(task)); }
  Result<void> start_installer(const updater::Launch& launch) override;
  // Lets go of the instance lock and replaces this process with a new start of the program.
  void restart() override;
  [[nodiscard]] TlsTrust tls_trust() const override;
  [[nodiscard]] Result<void> updates_apply() const override;

  SingleInstance& instance() { return instance_; }
  MainQueue& main_queue() { return main_queue_; }

 private:
  char** argv_;
  MainQueue main_queue_;
  SingleInstance instance_;
  SecretStore secrets_;
};

}  // namespace kelvor::host::gtk
