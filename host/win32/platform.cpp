/*
 * Gives the program its Windows services: per-user folders, the single-instance claim, starting an
 * installer through the shell, restarting itself, checking whether this copy may apply updates,
 * and which TLS authorities to trust. Folders are the roaming or local known folder with a
 * subfolder named by the identifier. The instance claim and restart share the SingleInstance
 * guard, and restart lets go of it before the new process starts so that the new process can claim
 * it.
 */
#include "platform.hpp"

#include "base/identity.hpp"
#include "updater/updater.hpp"
#include "wide.hpp"

#include <kelvor/config.hpp>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>

namespace kelvor::host::win32 {
namespace {

namespace fs = std::filesystem;

// KF_FLAG_CREATE creates the known folder if it is missing. On any failure the result stays an
// empty path. The shell's buffer is freed on every path, including a null one.
fs::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path)
    out = fs::path(path) / widen(identity::identifier);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

fs::path roaming_dir() { return known_folder(FOLDERID_RoamingAppData); }
fs::path local_dir() { return known_folder(FOLDERID_LocalAppData); }

// Maps the guard's roles one to one. gave_up, and any value outside the enum, falls out of the
// switch and ends as gave_up.
InstanceRole WinPlatform::claim_instance(const Handover& mine) {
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

Result<void> WinPlatform::start_installer(const updater::Launch& launch) {
  // The shell's "open" action may need COM, and the updater starts installers on the transfer
  // worker, where nothing else set it up. Balanced below when this call set it up.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = launch.program.wstring();
  const std::wstring parameters = widen(launch.windows_line);
  const std::wstring folder = launch.program.parent_path().wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Synchronous, so that success means the installer is running; no system error dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  // Empty strings become null, so the shell gets no parameters, and with no parent folder it uses
  // its default directory.
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ShellExecuteExW(&info) != FALSE;
  // Read before CloseHandle and CoUninitialize, which could overwrite the thread's last error.
  const DWORD error = started ? 0 : GetLastError();
  // SEE_MASK_NOCLOSEPROCESS may hand back a process handle; nothing waits on it, so it is closed.
  // It can be null when the shell started no new process.
  if (info.hProcess) CloseHandle(info.hProcess);
  // S_FALSE, meaning COM was already set up on this thread, also counts as success and also needs
  // balancing. RPC_E_CHANGED_MODE does not.
  if (SUCCEEDED(com)) CoUninitialize();
  if (!started) return fail("cannot start the installer: " + system_message(error));
  return {};
}

void WinPlatform::restart() {
  instance_.release();  // the new process takes the mutex
  wchar_t module[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
  // A count equal to the buffer size means the path was cut short, so it is treated as failure.
  if (n == 0 || n >= std::size(module)) return;
  // Copied into a writable string because CreateProcessW may change the command-line buffer it is
  // given.
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // On failure this returns with the guard already released.
  if (!CreateProcessW(module, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::exit(0);
}

Result<void> WinPlatform::updates_apply() const {
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(identity::identifier);
  // The buffer is oversized, and RegGetValueW takes and returns its size in bytes, not characters.
  std::wstring location(MAX_PATH * 4, L'\0');
  DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, location.data(),
                   &size) != ERROR_SUCCESS)
    return fail("this copy was not installed by the setup");
  // Trims the string at the first terminator, so only the stored path is kept.
  location.resize(wcsnlen(location.c_str(), location.size()));
  std::wstring program(MAX_PATH * 4, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  if (n == 0 || n >= program.size()) return fail("the program's own path is unknown");
  program.resize(n);
  return updater::installed_by_setup(narrow(location), narrow(program));
}

TlsTrust WinPlatform::tls_trust() const {
  // The system store is the default; the build's extra authority comes on top.
  return TlsTrust{.system_bundle = {}, .extra_ca_pem = std::string(kelvor::config::extra_ca_pem)};
}

}  // namespace kelvor::host::win32
