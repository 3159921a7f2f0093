// The main window on Win32: the top-level window, its web view (web_view.hpp) and what the core
// asks of them. One lives on the main thread from the window's creation until the program ends.
#pragma once

#include "app/host_app.hpp"
#include "app/page_recovery.hpp"
#include "app/platform.hpp"
#include "com.hpp"
#include "webview2.hpp"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kelvor::host::win32 {

class Win32MainWindow final : public MainWindow {
 public:
  explicit Win32MainWindow(HostApp& app) : app(app), config(app.context().window) {}
  ~Win32MainWindow() override;

  // Registers the window class and makes the window, centred on the primary screen at its DPI;
  // not shown yet.
  Result<void> create(HINSTANCE instance);
  // Applies the remembered state, then shows the window unless that state keeps it hidden.
  void show(int how);

  [[nodiscard]] WindowFacts facts() const override;
  [[nodiscard]] std::vector<Screen> screens() const override;
  // The Windows version, the runtime's and the window's DPI (system_facts.cpp).
  [[nodiscard]] SystemFacts system_facts() const override;
  void apply(const WindowPlacement& p) override;
  void bring_forward() override;
  void close() override;
  void ask_save_path(const SaveQuestion& question,
                     std::function<void(std::optional<std::filesystem::path>)> answer) override;

  // The web view could not be made or was lost for good: the program ends and says why.
  void end_with_failure(std::string why);
  // The frame follows the system's light or dark setting for apps.
  void follow_theme();
  // What the window and the view show where the page has not painted: the theme's background.
  [[nodiscard]] COLORREF background() const;
  // The web view fills the window's inner area.
  void fit_view();
  // Plain text in place of a page that was given up on.
  void show_page_failure(std::string text);

  HostApp& app;
  const WindowConfig config;
  HWND hwnd = nullptr;
  // The web view, once the runtime has made it (web_view.cpp).
  ComPtr<wv2::ICoreWebView2Environment> environment;
  ComPtr<wv2::ICoreWebView2Controller> controller;
  ComPtr<wv2::ICoreWebView2> view;
  PageRecovery recovery;
  std::wstring runtime_version;  // of the runtime the view was made with
  std::string failure;           // set when the web view could not be made; ends the program
  std::string page_failure;      // shown in place of the page once it was given up on

 private:
  void enter_fullscreen();
  void leave_fullscreen();
  void paint_page_failure();
  // The theme's background where nothing else is drawn.
  void paint_background(HDC dc);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  // What this window does with a message; nothing when the system's default does it.
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam);

  bool fullscreen_ = false;
  RECT before_fullscreen_{};  // the window's rectangle before it went full-screen
  bool framed_before_fullscreen_ = true;
  bool start_maximized_ = false;
  bool dark_ = false;            // the apps' light or dark setting, as last followed
  HBRUSH background_ = nullptr;  // its background
};

}  // namespace kelvor::host::win32
