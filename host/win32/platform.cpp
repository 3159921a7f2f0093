#include "platform.hpp"

#include "base/identity.hpp"
#include "updater/installer.hpp"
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

constexpr UINT run_tasks = WM_APP + 1;
constexpr wchar_t queue_class[] = L"zare.didozazod.ozivude-main";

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

Result<void> WinPlatform::start_installer(const fs::path& installer, const std::vector<std::string>& arguments) {
  const std::wstring file = installer.wstring();
  const std::wstring parameters = widen(updater::windows_command_line(arguments));
  const std::wstring folder = installer.parent_path().wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Synchronous, so that success means the installer is running; no system error dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail("cannot start the installer: " + system_message(GetLastError()));
  if (info.hProcess) CloseHandle(info.hProcess);
  return {};
}

void WinPlatform::restart() {
  instance_.release();  // the new process takes the mutex
  wchar_t module[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
  if (n == 0 || n >= std::size(module)) return;
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(module, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::exit(0);
}

TlsTrust WinPlatform::tls_trust() const {
  // The system store is the default; the build's extra authority comes on top.
  return TlsTrust{.system_bundle = {}, .extra_ca_pem = std::string(kelvor::config::extra_ca_pem)};
}

}  // namespace kelvor::host::win32
