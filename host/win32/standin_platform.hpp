// A stand-in for the Windows platform while its library is not in this build: per-user
// folders and the main thread only. It keeps no credentials, claims no instance guard and
// starts no installer; each of those says so when asked.
#pragma once

#include "app/identity.hpp"
#include "app/platform.hpp"

#include <windows.h>
#include <shlobj.h>

#include <kelvor/config.hpp>

#include <functional>

namespace kelvor::host::win32 {

class WinPlatform final : public Platform {
 public:
  WinPlatform() : main_thread_(GetCurrentThreadId()) {}

  [[nodiscard]] std::filesystem::path config_dir() const override { return known(FOLDERID_RoamingAppData); }
  [[nodiscard]] std::filesystem::path data_dir() const override { return known(FOLDERID_LocalAppData); }
  CredentialStore& credentials() override { return none_; }
  InstanceRole claim_instance(const Handover&) override { return InstanceRole::first; }
  void post_to_main(std::function<void()> task) override {
    // The main window's loop runs thread messages that carry no window.
    auto* held = new std::function<void()>(std::move(task));
    if (!PostThreadMessageW(main_thread_, task_message, 0, reinterpret_cast<LPARAM>(held))) delete held;
  }
  Result<void> start_installer(const std::filesystem::path&, const std::vector<std::string>&) override {
    return fail("installers cannot be started by this build");
  }
  void restart() override {}
  [[nodiscard]] TlsTrust tls_trust() const override {
    return TlsTrust{.system_bundle = {}, .extra_ca = std::string(kelvor::config::extra_ca)};
  }
  // No guard, so no other start is ever handed over.
  WinPlatform& instance() { return *this; }
  void listen(std::function<void(const Handover&)>) {}

  static constexpr UINT task_message = WM_APP + 2;

 private:
  class NoStore final : public CredentialStore {
   public:
    Result<std::optional<std::string>> read(std::string_view) override { return unavailable(); }
    Result<void> write(const Credential&) override { return unavailable(); }
    Result<void> remove(std::string_view) override { return unavailable(); }

   private:
    static Error unavailable() { return fail("the credential store is not part of this build"); }
  };

  static std::filesystem::path known(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) {
      out = std::filesystem::path(path) / std::string(identity::identifier);
    }
    CoTaskMemFree(path);
    return out;
  }

  DWORD main_thread_;
  NoStore none_;
};

}  // namespace kelvor::host::win32
