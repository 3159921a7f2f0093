/*
 * Keeps one running instance per user session. claim tries to create a named mutex, owned from the
 * start. The first start keeps the mutex and opens a hidden receiver window whose user data points
 * back to this object. A later start instead finds that window by class and title and sends its
 * handover, the working directory and arguments from this_start, in one WM_COPYDATA message with a
 * timeout. receive decodes the handover and passes it to the callback set by listen. release drops
 * the window and the mutex, and the destructor calls it.
 */
#include "single_instance.hpp"

#include "base/identity.hpp"
#include "wide.hpp"

#include <shellapi.h>

#include <chrono>
#include <thread>

namespace kelvor::host::win32 {
namespace {

std::wstring named(std::string_view suffix) { return widen(std::string(identity::identifier) + std::string(suffix)); }

}  // namespace

// The first call returns the size needed including the terminator, and the second returns the
// characters written without it. For "C:\a", n is 5 and written is 4. If the directory grew
// between the calls, written is not below n and the directory is left empty.
Handover this_start() {
  Handover h;
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(n, L'\0');
  const DWORD written = GetCurrentDirectoryW(n, cwd.data());
  cwd.resize(written < n ? written : 0);
  h.working_directory = narrow(cwd);
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    // The loop starts at 1 to skip argv[0], the program itself.
    for (int i = 1; i < argc; ++i) h.arguments.push_back(narrow(argv[i]));
    LocalFree(argv);
  }
  return h;
}

// Every name is the identifier plus a fixed suffix, so all builds under one identifier meet at the
// same mutex and window.
std::wstring SingleInstance::mutex_name() { return named(identity::instance_lock_suffix); }
std::wstring SingleInstance::class_name() { return named("-sic"); }
std::wstring SingleInstance::window_title() { return named(identity::instance_socket_suffix); }

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() { release(); }

// Each handle is reset to null after it is closed, so a second call, as from the destructor after
// restart, does nothing. ReleaseMutex is needed because the mutex was created owned.
void SingleInstance::release() {
  if (receiver_) DestroyWindow(receiver_);
  receiver_ = nullptr;
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  mutex_ = nullptr;
}

SingleInstance::Role SingleInstance::claim(const Handover& mine) {
  const std::wstring mutex = mutex_name();
  HANDLE handle = CreateMutexW(nullptr, TRUE, mutex.c_str());
  // Read at once: ERROR_ALREADY_EXISTS means another process made the mutex, and in that case this
  // handle was not given ownership.
  const DWORD created = GetLastError();
  // Without a mutex there is no way to tell; run rather than refuse to start.
  if (!handle) return Role::first;
  if (created != ERROR_ALREADY_EXISTS) {
    mutex_ = handle;
    HINSTANCE module = GetModuleHandleW(nullptr);
    const std::wstring cls = class_name();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SingleInstance::receive;
    wc.hInstance = module;
    wc.lpszClassName = cls.c_str();
    RegisterClassExW(&wc);  // fails harmlessly when registered before (after a release)
    // Zero-size, transparent, layered tool window that never takes activation; never shown.
    receiver_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, cls.c_str(),
                                window_title().c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    // If the window could not be made, this still runs as first, but later starts find no receiver
    // and give up.
    if (receiver_) SetWindowLongPtrW(receiver_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return Role::first;
  }
  CloseHandle(handle);

  // The first instance may still be starting: its receiver window comes just after the mutex.
  HWND receiver = nullptr;
  // Makes at most handover_find_tries attempts, waiting handover_find_wait after each miss.
  for (int attempt = 0; attempt < handover_find_tries && !receiver; ++attempt) {
    receiver = FindWindowW(class_name().c_str(), window_title().c_str());
    if (!receiver) std::this_thread::sleep_for(handover_find_wait);
  }
  if (!receiver) return Role::gave_up;

  // Lets the first instance take the foreground when it brings its window forward.
  DWORD pid = 0;
  GetWindowThreadProcessId(receiver, &pid);
  if (pid) AllowSetForegroundWindow(pid);

  const std::string data = encode_handover(mine);
  COPYDATASTRUCT copy{};
  copy.dwData = handover_copydata_id;
  copy.cbData = static_cast<DWORD>(data.size());
  // The field is not const, and the receiver only reads the bytes.
  copy.lpData = const_cast<char*>(data.data());
  DWORD_PTR result = 0;
  const LRESULT sent =
      SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG,
                          static_cast<UINT>(std::chrono::milliseconds(handover_answer_timeout).count()), &result);
  // The receiver answers TRUE whenever the identifier and size pass, even if decoding fails. So
  // handed_over means the message was accepted, not that it was acted on.
  return sent && result ? Role::handed_over : Role::gave_up;
}

// Until this is called, handovers that arrive are accepted but dropped.
void SingleInstance::listen(std::function<void(const Handover&)> on_start) { on_start_ = std::move(on_start); }

LRESULT CALLBACK SingleInstance::receive(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_COPYDATA) {
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // A FALSE answer makes the sender report gave_up.
    if (!self || !copy || copy->dwData != handover_copydata_id || copy->cbData > handover_max_bytes) return FALSE;
    try {
      // The view points into the sender's data, which is readable only while this message is being
      // handled.
      const auto theirs = decode_handover(std::string_view(static_cast<const char*>(copy->lpData), copy->cbData));
      if (theirs && self->on_start_) self->on_start_(*theirs);
    } catch (...) {
      // A failed bring-forward is ignored; nothing may cross into the message loop.
    }
    return TRUE;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace kelvor::host::win32
