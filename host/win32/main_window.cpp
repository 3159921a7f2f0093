/*
 * Builds the main window that hosts the web view and turns its window messages into calls on app
 * and on the web-view controller. create() registers the class, sizes and centres the window at
 * the primary screen's DPI, and passes this to CreateWindowExW, so procedure() can bind the object
 * to its HWND at WM_NCCREATE and forward later messages to handle(). The window follows the
 * desktop's light or dark setting in its caption, its erase brush and the view's background. Tasks
 * that must run outside the runtime's callbacks travel through post_task and run_task_message. A
 * failure either destroys the window with a reason for the loop, or hides the view and paints text
 * in its place.
 */
#include "main_window.hpp"

#include "web_view.hpp"
#include "wide.hpp"

#include <commdlg.h>
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

namespace kelvor::host::win32 {
namespace {

namespace fs = std::filesystem;

// Apart from the platform's own hidden windows' classes.
constexpr wchar_t window_class[] = L"zare.didozazod.ozivude-window";
// The lparam of this message carries a heap-allocated std::function, which handle() takes
// ownership of and runs.
constexpr UINT run_task_message = WM_APP + 1;
constexpr int app_icon = 32512;
// DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1; builds before it knew the same
// attribute as 19.
constexpr DWORD dark_mode_attribute = 20;
constexpr DWORD dark_mode_attribute_before_20h1 = 19;

// Uses the window's own DPI, or the system's when there is no window yet; a zero result falls back
// to 96.
UINT dpi_of(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

constexpr DWORD framed_style = WS_OVERLAPPEDWINDOW;
// A style with no caption that can still be resized, minimized and maximized; apply() and
// leave_fullscreen() choose between this style and framed_style.
constexpr DWORD bare_style = WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU;

// The outer size of a window whose inner size is given, at a DPI.
SIZE outer_size(int inner_width, int inner_height, DWORD style, UINT dpi) {
  // AdjustWindowRectExForDpi grows the rectangle by the frame and caption of style at dpi, with no
  // menu; the differences of its edges give the outer size.
  RECT r{0, 0, inner_width, inner_height};
  AdjustWindowRectExForDpi(&r, style, FALSE, 0, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Where the page has not painted yet, the window shows the background of the theme the apps
// follow: the page's own background colours (ui/assets/styles.css), never the class's white.
COLORREF background_of(bool dark) { return dark ? RGB(0x0a, 0x0a, 0x0a) : RGB(0xff, 0xff, 0xff); }
// The colour of the failure text painted over background_of, in the same theme.
COLORREF text_of(bool dark) { return dark ? RGB(0xf5, 0xf5, 0xf5) : RGB(0x0a, 0x0a, 0x0a); }

bool desktop_dark() {
  // A missing or unreadable value counts as light, which is why this starts at 1 and the failure
  // path returns false.
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return false;
  }
  return light == 0;
}

// Runs `task` on the main thread once the current message has been handled, outside any of
// the runtime's callbacks.
void post_task(HWND window, std::function<void()> task) {
  // The task stays on the heap until handle() takes it back; if the post fails, nothing ever will,
  // so it is freed here.
  auto* held = new std::function<void()>(std::move(task));
  if (!PostMessageW(window, run_task_message, 0, reinterpret_cast<LPARAM>(held))) delete held;
}

}  // namespace

Win32MainWindow::~Win32MainWindow() {
  if (hwnd) {
    // The pointer is cleared first, so the messages DestroyWindow sends reach only the default
    // procedure and never handle(), which would call into app from an object being torn down.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  if (background_) DeleteObject(background_);
}

Result<void> Win32MainWindow::create(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &Win32MainWindow::procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(app_icon));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(app_icon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = nullptr;                                  // WM_ERASEBKGND paints the theme's
  wc.lpszClassName = window_class;
  if (!RegisterClassExW(&wc)) return fail("the window class could not be registered");

  // Centred on the primary screen's work area at its DPI, unless a remembered place applies.
  const POINT origin{0, 0};
  HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  UINT dpi_y = 0;
  // A failed query or a DPI of zero keeps 96, the unscaled size.
  if (GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi, &dpi_y) != S_OK || dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(primary, &monitor);
  // config sizes are at 96 DPI; for example, a width of 1000 at 120 DPI becomes MulDiv(1000, 120,
  // 96) = 1250 inner pixels, and outer_size then adds the frame.
  const SIZE outer =
      outer_size(MulDiv(config.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                 MulDiv(config.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), framed_style, dpi);
  const RECT& work = monitor.rcWork;
  // For example, a work area 1920 wide starting at 0 and an outer width of 1266 give x = (1920 -
  // 1266) / 2 = 327; when the window is not centred, the system picks the place.
  const int x = config.centred ? work.left + (work.right - work.left - outer.cx) / 2 : CW_USEDEFAULT;
  const int y = config.centred ? work.top + (work.bottom - work.top - outer.cy) / 2 : CW_USEDEFAULT;
  // Before the window exists: its first erase already paints the theme's background.
  dark_ = desktop_dark();
  background_ = CreateSolidBrush(background_of(dark_));
  // The last argument reaches procedure() as lpCreateParams at WM_NCCREATE, which sets hwnd before
  // CreateWindowExW returns.
  hwnd = CreateWindowExW(0, window_class, widen(config.title).c_str(), framed_style, x, y, outer.cx, outer.cy, nullptr,
                         nullptr, instance, this);
  if (!hwnd) return fail("the window could not be made");
  // Applies the caption colour to the new window and passes it to set_view_background.
  follow_theme();
  return {};
}

void Win32MainWindow::show(int how) {
  // app.attach decides whether the window is shown at all, and window_shown is called either way;
  // start_maximized_, set by apply() on a hidden window, overrides how.
  const bool visible = app.attach(*this);
  if (visible) {
    ShowWindow(hwnd, start_maximized_ ? SW_SHOWMAXIMIZED : how);
    UpdateWindow(hwnd);
  }
  app.window_shown();
}

void Win32MainWindow::follow_theme() {
  if (!hwnd) return;
  dark_ = desktop_dark();
  const BOOL dark = dark_ ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(hwnd, dark_mode_attribute, &dark, sizeof dark))) {
    DwmSetWindowAttribute(hwnd, dark_mode_attribute_before_20h1, &dark, sizeof dark);
  }
  // Replaces the brush WM_ERASEBKGND paints with, then invalidates the whole client area with
  // erase so the new colour shows at once, and passes the window on so the view's background
  // matches.
  if (background_) DeleteObject(background_);
  background_ = CreateSolidBrush(background_of(dark_));
  InvalidateRect(hwnd, nullptr, TRUE);
  set_view_background(*this);
}

COLORREF Win32MainWindow::background() const { return background_of(dark_); }

void Win32MainWindow::paint_background(HDC dc) {
  RECT area{};
  GetClientRect(hwnd, &area);
  if (background_) {
    FillRect(dc, &area, background_);
  } else {
    // Reached only when CreateSolidBrush failed: a stock black or white brush takes its place.
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(dark_ ? BLACK_BRUSH : WHITE_BRUSH)));
  }
}

void Win32MainWindow::end_with_failure(std::string why) {
  failure = std::move(why);
  // Destroying the window leads to WM_DESTROY and PostQuitMessage; run_loop then finds failure set
  // and reports it.
  if (hwnd) DestroyWindow(hwnd);
}

void Win32MainWindow::show_page_failure(std::string text) {
  page_failure = std::move(text);
  // Hiding the view uncovers the client area, and the invalidation makes WM_PAINT draw
  // page_failure there.
  if (controller) controller->put_IsVisible(FALSE);
  if (hwnd) InvalidateRect(hwnd, nullptr, TRUE);
}

void Win32MainWindow::paint_page_failure() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  RECT area{};
  GetClientRect(hwnd, &area);
  paint_background(dc);
  // The margin is 32 pixels at 96 DPI, so 48 at 144 DPI.
  const int margin = MulDiv(32, static_cast<int>(dpi_of(hwnd)), USER_DEFAULT_SCREEN_DPI);
  InflateRect(&area, -margin, -margin);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text_of(dark_));
  HGDIOBJ before = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const std::wstring text = widen(page_failure);
  // Centred as a block: measured first, then drawn in the middle.
  RECT measured = area;
  DrawTextW(dc, text.c_str(), -1, &measured, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
  // For example, an area 600 high and text measuring 100 high give top = area.top + 250; when the
  // text is taller than the area, the gap is clamped to 0 and the text starts at the top.
  const int top = area.top + std::max<LONG>(0, (area.bottom - area.top) - (measured.bottom - measured.top)) / 2;
  RECT placed{area.left, top, area.right, area.bottom};
  DrawTextW(dc, text.c_str(), -1, &placed, DT_CENTER | DT_WORDBREAK);
  // The previous font is put back before EndPaint releases the device context.
  SelectObject(dc, before);
  EndPaint(hwnd, &paint);
}

void Win32MainWindow::fit_view() {
  if (!controller || !hwnd) return;
  RECT r{};
  GetClientRect(hwnd, &r);
  // The view covers the whole client area; WM_SIZE calls this after every resize.
  controller->put_Bounds(r);
}

WindowFacts Win32MainWindow::facts() const {
  if (!hwnd) return {};
  RECT inner{};
  RECT outer{};
  GetClientRect(hwnd, &inner);
  GetWindowRect(hwnd, &outer);
  const int title_length = GetWindowTextLengthW(hwnd);
  // The buffer has room for the terminator, and the resize keeps only the characters
  // GetWindowTextW actually copied.
  std::wstring title(static_cast<std::size_t>(title_length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), title_length + 1)));
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // Negative extents are clamped to 0; x and y are the outer corner; decorated needs every bit of
  // WS_CAPTION; dark is read fresh from the registry.
  return WindowFacts{.width = static_cast<std::uint32_t>(std::max<LONG>(0, inner.right - inner.left)),
                     .height = static_cast<std::uint32_t>(std::max<LONG>(0, inner.bottom - inner.top)),
                     .x = outer.left,
                     .y = outer.top,
                     .maximized = IsZoomed(hwnd) != FALSE,
                     .minimized = IsIconic(hwnd) != FALSE,
                     .fullscreen = fullscreen_,
                     .visible = IsWindowVisible(hwnd) != FALSE,
                     .focused = GetForegroundWindow() == hwnd,
                     .decorated = (style & WS_CAPTION) == WS_CAPTION,
                     .title = narrow(title),
                     .dark = desktop_dark()};
}

std::vector<Screen> Win32MainWindow::screens() const {
  std::vector<Screen> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      +[](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        // A monitor whose information cannot be read is skipped, and TRUE keeps the enumeration
        // going.
        if (!GetMonitorInfoW(m, &info)) return TRUE;
        UINT dx = USER_DEFAULT_SCREEN_DPI, dy = 0;
        if (GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy) != S_OK || dx == 0) dx = USER_DEFAULT_SCREEN_DPI;
        const RECT& r = info.rcWork;
        const Screen screen{
            .work_area = {r.left, r.top, r.right - r.left, r.bottom - r.top},
            .scale = std::max<std::int32_t>(1, static_cast<std::int32_t>(dx / USER_DEFAULT_SCREEN_DPI))};
        auto& list = *reinterpret_cast<std::vector<Screen>*>(data);
        // The primary screen first.
        if (info.dwFlags & MONITORINFOF_PRIMARY) {
          list.insert(list.begin(), screen);
        } else {
          list.push_back(screen);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

void Win32MainWindow::apply(const WindowPlacement& p) {
  if (!hwnd) return;
  if (fullscreen_) leave_fullscreen();
  // Fullscreen is left and the window restored first, so the SetWindowPos below sets its normal
  // rectangle.
  if (IsZoomed(hwnd) || IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  const DWORD style = p.decorated ? framed_style : bare_style;
  // Only the WS_VISIBLE bit of the current style is kept, so changing the decoration neither shows
  // nor hides the window; SWP_FRAMECHANGED below makes the new frame take effect.
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
  // The DPI of the screen the window is going to, so the inner size comes out exact.
  const RECT target{p.normal.x, p.normal.y, p.normal.x + p.normal.width, p.normal.y + p.normal.height};
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  if (HMONITOR m = MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST)) {
    UINT dx = 0, dy = 0;
    if (GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy) == S_OK && dx) dpi = dx;
  }
  // p.normal holds the inner size; the frame of the chosen style is added at the DPI of the screen
  // nearest the target.
  const SIZE outer = outer_size(p.normal.width, p.normal.height, style, dpi);
  SetWindowPos(hwnd, nullptr, p.normal.x, p.normal.y, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (p.maximized) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof(wp);
    GetWindowPlacement(hwnd, &wp);
    // A hidden window stays hidden, but it restores to maximized, and start_maximized_ makes
    // show() open it maximized.
    wp.showCmd = IsWindowVisible(hwnd) ? SW_SHOWMAXIMIZED : SW_HIDE;
    wp.flags |= WPF_RESTORETOMAXIMIZED;
    SetWindowPlacement(hwnd, &wp);
    start_maximized_ = true;
  }
  // Fullscreen comes last, so enter_fullscreen saves the rectangle and decoration that were just
  // placed.
  if (p.fullscreen) enter_fullscreen();
}

void Win32MainWindow::bring_forward() {
  if (!hwnd) return;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  if (SetForegroundWindow(hwnd)) return;
  // The system's foreground rules let a window forward after a key press of this process.
  INPUT keys[2]{};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_MENU;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  SetForegroundWindow(hwnd);
}

void Win32MainWindow::close() {
  // Posted rather than acted on here, so that WM_CLOSE runs from the loop, calls window_closing
  // and only then destroys the window.
  if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void Win32MainWindow::ask_save_path(const SaveQuestion& question, std::function<void(std::optional<fs::path>)> answer) {
  // The dialog runs its own loop; never inside one of the runtime's callbacks.
  post_task(hwnd, [this, question, answer = std::move(answer)] {
    std::wstring file = widen(question.file_name);
    // The buffer is at least 4096 characters and always one past the suggested name, so it ends in
    // a null and leaves room for a longer path.
    file.resize(std::max<std::size_t>(file.size() + 1, 4096), L'\0');
    // "Label\0pattern\0\0"
    std::wstring filter = widen(question.filter_label) + L'\0' + widen(question.pattern) + L'\0';
    filter.push_back(L'\0');
    std::wstring extension = widen(question.pattern);
    // The default extension is what follows the last dot of the pattern, so "*.csv" gives "csv"; a
    // pattern with no dot is used whole.
    if (auto dot = extension.rfind(L'.'); dot != std::wstring::npos) extension = extension.substr(dot + 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hwnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = extension.c_str();
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    std::optional<fs::path> chosen;
    // Going through c_str stops the path at the first null, so the padding is left out.
    if (GetSaveFileNameW(&ofn)) chosen = fs::path(std::wstring(file.c_str()));
    answer(std::move(chosen));
  });
}

void Win32MainWindow::enter_fullscreen() {
  if (fullscreen_) return;
  // Saved so that leave_fullscreen can return to the same rectangle and to the framed or bare
  // style.
  GetWindowRect(hwnd, &before_fullscreen_);
  framed_before_fullscreen_ = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  fullscreen_ = true;
  SetWindowLongPtrW(hwnd, GWL_STYLE,
                    static_cast<LONG_PTR>(WS_POPUP | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
  const RECT& m = info.rcMonitor;
  SetWindowPos(hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED);
}

void Win32MainWindow::leave_fullscreen() {
  // apply() calls this only while fullscreen_ is set, so before_fullscreen_ holds what
  // enter_fullscreen saved.
  fullscreen_ = false;
  const DWORD style = framed_before_fullscreen_ ? framed_style : bare_style;
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
  const RECT& r = before_fullscreen_;
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_FRAMECHANGED);
}

LRESULT CALLBACK Win32MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // Messages that arrive before WM_NCCREATE find no pointer and take the default path below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32MainWindow*>(create->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (self) self->hwnd = hwnd;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    // handle() returns nullopt for the messages it leaves to the default procedure; an exception
    // also ends there.
    if (auto handled = self->handle(message, wparam, lparam)) return *handled;
  } catch (...) {
    // Nothing may cross into the system's loop.
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::optional<LRESULT> Win32MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case run_task_message: {
      // The unique_ptr takes back the std::function that post_task allocated and frees it after
      // the task runs, even if the task throws.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = dpi_of(hwnd);
      // This is the minimum inner size scaled to the window's DPI, plus the frame of its current
      // style; for example, a min_width of 800 at 144 DPI gives 1200 inner pixels.
      const SIZE least = outer_size(MulDiv(config.min_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                                    MulDiv(config.min_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                                    static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), dpi);
      info->ptMinTrackSize = POINT{least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      // The rectangle the system suggests for the new DPI is taken as given, so the window keeps
      // its apparent size on the new screen.
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      paint_background(reinterpret_cast<HDC>(wparam));
      // A nonzero result tells the system the background is erased; the class has no brush of its
      // own.
      return 1;
    case WM_PAINT:
      // With no failure text, painting is left to the default, and the view covers the client
      // area.
      if (page_failure.empty()) break;
      paint_page_failure();
      return 0;
    case WM_SETTINGCHANGE:
      // The light or dark setting for apps changed.
      if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") follow_theme();
      break;
    case WM_SIZE:
      fit_view();
      app.window_changed();
      return 0;
    case WM_MOVE:
      if (controller) controller->NotifyParentWindowPositionChanged();
      app.window_changed();
      return 0;
    case WM_SHOWWINDOW:
      app.window_changed();
      break;
    case WM_SETFOCUS:
      if (controller) controller->MoveFocus(wv2::move_focus_programmatic);
      return 0;
    case WM_ACTIVATE:
      // Coming back to the window, the keys go where they went before: into the page.
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) && controller) {
        controller->MoveFocus(wv2::move_focus_programmatic);
        return 0;
      }
      break;
    case WM_CLOSE:
      app.window_closing();
      DestroyWindow(hwnd);
      return 0;
    case WM_ENDSESSION:
      // Signing out or shutting down: the process may be ended any time after this returns,
      // before the loop does. Close as the staff member would and write the state now.
      if (wparam) {
        // A nonzero wparam means the session really ends, so the state is written here rather than
        // after the loop.
        app.window_closing();
        DestroyWindow(hwnd);
        if (auto saved = app.finish(); !saved) std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      }
      return 0;
    case WM_DESTROY:
      // hwnd is cleared so that later calls such as close, fit_view and facts do nothing;
      // PostQuitMessage ends the GetMessageW loop in run_loop.
      if (controller) controller->Close();
      hwnd = nullptr;
      app.detach();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return std::nullopt;  // the system's default
}

}  // namespace kelvor::host::win32
