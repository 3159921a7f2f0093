// The program on Win32 + WebView2: the backend's glue for the one start routine.
#include "app/self_test.hpp"
#include "app/start.hpp"
#include "app/web_engine_env.hpp"
#include "base/identity.hpp"
#include "http/transfer.hpp"
#include "main_window.hpp"
#include "platform.hpp"
#include "single_instance.hpp"
#include "web_view.hpp"
#include "webview_runtime.hpp"
#include "wide.hpp"

#include <objbase.h>

#include <kelvor/config.hpp>

#include <cstdio>

#include <memory>
#include <string>

namespace kelvor::host::win32 {
namespace {

constexpr std::string_view runtime_download = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

void tell(const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(identity::product_name).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

class WinBackend final : public Backend {
 public:
  WinBackend(HINSTANCE instance, int show) : instance_(instance), show_(show) {}
  ~WinBackend() override { close_window(); }

  Platform& platform() override { return platform_; }

  Result<void> open_window(HostApp& app) override {
    // A self-test says everything in its report: no box waits for an answer.
    quiet_ = app.self_test() != nullptr;
    // Nothing opens without a web-view runtime.
    const auto runtime = find_webview_runtime();
    if (!runtime) {
      if (!quiet_)
        tell(std::string(identity::product_name) +
             " needs the Microsoft Edge WebView2 Runtime, which is not installed.\n\n" + "Install it from " +
             std::string(runtime_download) + " and start " + std::string(identity::product_name) + " again.");
      return fail("the Microsoft Edge WebView2 Runtime is not installed for this user");
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("COM could not be started");
    com_ = true;
    window_ = std::make_unique<Win32MainWindow>(app);
    window_->runtime_version = runtime->version;
    // A self-test holds no instance guard, so it has no hand-over to listen for.
    if (!quiet_) platform_.instance().listen([&app](const Handover& theirs) { app.another_start(theirs); });
    if (auto made = window_->create(instance_); !made) return made;
    if (auto started = start_web_view(*window_, *runtime, app.data_dir() / "webview"); !started) {
      if (!quiet_)
        tell(std::string(identity::product_name) + " could not start its web view: " + started.error().message);
      return started;
    }
    window_->show(show_);
    return {};
  }

  Result<void> run_loop() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (window_ && !window_->failure.empty()) {
      if (!quiet_) tell(std::string(identity::product_name) + " could not start its web view: " + window_->failure);
      return fail(window_->failure);
    }
    return {};
  }

  void run_pending() override { platform_.main_queue().drain(); }

  void close_window() override {
    window_.reset();
    if (com_) CoUninitialize();
    com_ = false;
  }

 private:
  HINSTANCE instance_;
  int show_;
  WinPlatform platform_;
  std::unique_ptr<Win32MainWindow> window_;
  bool com_ = false;
  bool quiet_ = false;
};

// A program of the windows subsystem gets no console: the self-test's report goes to the one it
// was started from, unless its output already goes to a file or a pipe.
void report_to_console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!std::freopen("CONOUT$", "w", stdout)) return;
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace
}  // namespace kelvor::host::win32

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  using namespace kelvor::host;
  // No one may open an inspector into the page, or give the runtime arguments, from the
  // environment of a build without automation. Before any thread or the runtime starts.
  for (const auto& name : clear_web_engine_inspection(WebEngineKind::webview2, kelvor::config::automation))
    std::fprintf(stderr, "kelvor-manager: %s is ignored: this build is not inspectable\n", name.c_str());
  const Handover mine = win32::this_start();
  if (mine.arguments.size() == 1 && mine.arguments[0] == self_test_argument) win32::report_to_console();
  win32::WinBackend backend(instance, show);
  return run_program(backend, mine, embedded_assets(), make_transfer_engine);
}
