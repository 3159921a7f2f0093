/*
 * Gives the core its folders, each a subfolder named by the program's identifier under the XDG
 * config and data folders, and maps the single-instance guard's outcome onto the core's roles. The
 * guard lives in the user's runtime folder. It also starts installers and can replace this process
 * with a new start of the same executable, releasing the guard first.
 */
#include "platform.hpp"

#include "base/identity.hpp"
#include "gobject.hpp"
#include "updater/updater.hpp"

#include <kelvor/config.hpp>

#include <glib.h>

#include <unistd.h>

namespace kelvor::host::gtk {
namespace {

namespace fs = std::filesystem;

fs::path app_dir(const char* base) { return fs::path(base) / std::string(identity::identifier); }

}  // namespace

GtkPlatform::GtkPlatform(char** argv) : argv_(argv), instance_(fs::path(g_get_user_runtime_dir())) {}

fs::path GtkPlatform::config_dir() const { return app_dir(g_get_user_config_dir()); }
fs::path GtkPlatform::data_dir() const { return app_dir(g_get_user_data_dir()); }

// Any guard outcome other than first or handed_over ends as gave_up.
InstanceRole GtkPlatform::claim_instance(const Handover& mine) {
  switch (instance_.claim(mine)) {
    case SingleInstance::Role::first:
      return InstanceRole::first;
    case SingleInstance::Role::handed_over:
      return InstanceRole::handed_over;
    case SingleInstance::Role::gave_up:
      break;
  }
  return InstanceRole::gave_up;
}

Result<void> GtkPlatform::start_installer(const updater::Launch& launch) {
  // g_spawn_async needs a null-terminated argv of char*; owned keeps the strings alive, program
  // first, until the call returns.
  std::vector<std::string> owned{launch.program.string()};
  owned.insert(owned.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> args;
  for (std::string& a : owned) args.push_back(a.data());
  args.push_back(nullptr);
  ErrorSlot error;
  // No working directory or environment is given, so the installer inherits this process's.
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out())) {
    return fail(std::string("cannot start the installer: ") + error.message());
  }
  return {};
}

void GtkPlatform::restart() {
  instance_.release();  // the new process takes the lock
  // /proc/self/exe names the running executable; the same argv is passed on.
  execv("/proc/self/exe", argv_);
}

TlsTrust GtkPlatform::tls_trust() const {
  // libcurl's own system bundle, plus the build's extra authority.
  return TlsTrust{.system_bundle = {}, .extra_ca_pem = std::string(kelvor::config::extra_ca_pem)};
}

Result<void> GtkPlatform::updates_apply() const {
  std::error_code ec;
  // The symlink yields the executable's real path, which the updater receives as the program.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the program's own path is unknown");
  return updater::updates_apply(data_dir(), program);
}

}  // namespace kelvor::host::gtk
