// Win32 + WebView2 glue: the main window and the web view, each only translating between the
// system and HostApp, which holds every rule. What the glue itself decides is in
// webview_logic, where it is tested without a runtime.
#include "app.hpp"

#include "app/host_app.hpp"
#include "base/identity.hpp"
#include "webview2.hpp"
#include "webview_logic.hpp"
#include "webview_runtime.hpp"
#include "wide.hpp"

#include "platform.hpp"

#include <commdlg.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>

#include <kelvor/config.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvor::host::win32 {
namespace {

namespace fs = std::filesystem;

// Apart from the platform's own hidden windows' classes.
constexpr wchar_t window_class[] = L"zare.didozazod.ozivude-window";
// Each posted message carries a heap-allocated std::function in its LPARAM, which window_procedure
// takes ownership of and deletes after running it. WM_APP + 1 lies in the range reserved for the
// application's own messages, so it never collides with a system message.
constexpr UINT run_task_message = WM_APP + 1;
// Resource id of the program's icon, loaded in run for both the large and the small icon of the
// window class.
constexpr int app_icon = 32512;
// Only put into the text of the error box shown when no runtime is found; the program never opens
// it itself.
constexpr std::string_view runtime_download = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// A string the runtime allocated for us.
std::string take(LPWSTR text) {
  // A null string gives an empty result and nothing to free. Otherwise the buffer is freed after
  // conversion, so each out-string from the runtime must pass through here exactly once and must
  // not be used afterwards.
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// Owns one COM reference. Copying is deleted, so no reference is ever released twice. Use out()
// for getters, which hand over a reference already counted, and hold() for borrowed pointers such
// as callback arguments.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset(T* next = nullptr) {
    if (p) p->Release();
    p = next;
  }
  // AddRef comes before reset, so holding the pointer already held is harmless: with one
  // reference, AddRef makes two and the release in reset brings it back to one.
  void hold(T* next) {  // adds a reference of our own
    if (next) next->AddRef();
    reset(next);
  }
  T* operator->() const { return p; }
  // Releases the current pointer first, so reusing a ComPtr as an out-parameter never leaks the
  // reference it held.
  T** out() {
    reset();
    return &p;
  }
  explicit operator bool() const { return p != nullptr; }
};

// One COM object answering IUnknown and one interface, around a callable. No exception leaves
// Invoke: the runtime is C code.
template <class Interface, const GUID& iid, class... Args>
class Callback final : public Interface {
 public:
  // The count starts at 1, which is the creator's reference. The pattern in this file is to create
  // with new, hand the object to the runtime (which takes its own reference if it keeps it), then
  // Release.
  explicit Callback(std::function<HRESULT(Args...)> run) : run_(std::move(run)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is atomic, so AddRef and Release from different threads cannot lose an update; the
  // object deletes itself when the count reaches zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Any exception from the callable becomes E_FAIL instead of unwinding through the runtime's
  // frames.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return run_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(Args...)> run_;
  std::atomic<ULONG> refs_{1};
};

using EnvironmentDone = Callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 wv2::IID_EnvironmentCompletedHandler, HRESULT, wv2::ICoreWebView2Environment*>;
using ControllerDone = Callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                wv2::IID_ControllerCompletedHandler, HRESULT, wv2::ICoreWebView2Controller*>;
using MessageHandler =
    Callback<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::IID_WebMessageReceivedEventHandler,
             wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationHandler =
    Callback<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::IID_NavigationStartingEventHandler,
             wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler =
    Callback<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::IID_NewWindowRequestedEventHandler,
             wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceHandler =
    Callback<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::IID_WebResourceRequestedEventHandler,
             wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs*>;
using ScriptAdded = Callback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             wv2::IID_AddScriptCompletedHandler, HRESULT, LPCWSTR>;

// The app's scheme, registered as secure with an authority, so "kelvor://app" is an origin of
// its own and a secure context.
class SchemeRegistration final : public wv2::ICoreWebView2CustomSchemeRegistration {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, wv2::IID_CustomSchemeRegistration)) {
      *out = static_cast<wv2::ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The scheme's settings are fixed. The getters always answer the same values, and the setters
  // report success but change nothing.
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(widen(app_scheme), name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // An empty list with a null array is a valid answer. The caller has nothing to free in this
  // case.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;  // no other origin may request the app's files
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

  // Allocated with CoTaskMemAlloc so the runtime, which receives it, can free it. The size
  // includes the terminator and memcpy copies it too: "abc" takes (3 + 1) * 2 = 8 bytes where
  // wchar_t is two bytes wide.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
  }
  static HRESULT give(BOOL* out, BOOL value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Both option interfaces share one count. QueryInterface hands out the matching base pointer, and
// IUnknown always maps to the first base, so identity comparisons between interface pointers stay
// consistent.
class EnvironmentOptions final : public wv2::ICoreWebView2EnvironmentOptions,
                                 public wv2::ICoreWebView2EnvironmentOptions4 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, wv2::IID_EnvironmentOptions)) {
      *out = static_cast<wv2::ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, wv2::IID_EnvironmentOptions4)) {
      *out = static_cast<wv2::ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The string getters answer empty strings, so no extra browser arguments or language are passed
  // to the runtime. The put_ methods ignore whatever they are given.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return empty(v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return empty(v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    // Custom-scheme registration (ICoreWebView2EnvironmentOptions4) came with SDK 1.0.1587.40,
    // whose APIs need runtime 110.0.1587.40 or later.
    return SchemeRegistration::copy_out(L"110.0.1587.40", v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    return SchemeRegistration::give(v, FALSE);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  // Exactly one registration is returned, in a one-element array allocated with CoTaskMemAlloc.
  // The array and the registration's initial reference both pass to the caller.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, wv2::ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    auto** list = static_cast<wv2::ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(wv2::ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = new SchemeRegistration();  // the caller releases it
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, wv2::ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  // An empty answer is still an allocation: two bytes holding only the terminator, which the
  // caller frees.
  static HRESULT empty(LPWSTR* v) { return SchemeRegistration::copy_out(L"", v); }
  std::atomic<ULONG> refs_{1};
};

// A null window asks for the system DPI. A result of 0, which an invalid window gives, falls back
// to 96, so callers can always divide by the result or scale with it.
UINT dpi_of(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

constexpr DWORD framed_style = WS_OVERLAPPEDWINDOW;
// The bare style keeps a thick frame for resizing but has no WS_CAPTION, which is the bit facts()
// and enter_fullscreen test to tell framed from bare.
constexpr DWORD bare_style = WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU;

// The outer size of a window whose inner size is given, at a DPI.
SIZE outer_size(int inner_width, int inner_height, DWORD style, UINT dpi) {
  // The rectangle starts at 0,0, so after adjustment left and top are negative; the outer size is
  // read as right - left and bottom - top.
  RECT r{0, 0, inner_width, inner_height};
  AdjustWindowRectExForDpi(&r, style, FALSE, 0, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The value defaults to light. A missing value or a failed read means light, and only an explicit
// 0 means dark.
bool desktop_dark() {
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
  // If posting fails, the task is deleted here and never runs. If posting succeeds,
  // window_procedure owns the task and deletes it.
  auto* held = new std::function<void()>(std::move(task));
  if (!PostMessageW(window, run_task_message, 0, reinterpret_cast<LPARAM>(held))) delete held;
}

class Win32MainWindow final : public MainWindow {
 public:
  HWND hwnd = nullptr;
  bool fullscreen = false;
  RECT before_fullscreen{};  // the window's rectangle before it went full-screen
  WindowConfig config{};

  // Before the window exists, or after WM_DESTROY clears hwnd, the answer is default facts.
  [[nodiscard]] WindowFacts facts() const override {
    if (!hwnd) return {};
    RECT inner{};
    RECT outer{};
    GetClientRect(hwnd, &inner);
    GetWindowRect(hwnd, &outer);
    const int title_length = GetWindowTextLengthW(hwnd);
    // One extra character for the terminator GetWindowTextW writes. The string is then cut to the
    // count the call reports, so a title that changed in between cannot leave trailing nulls.
    std::wstring title(static_cast<std::size_t>(title_length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), title_length + 1)));
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    // The sizes are clamped at 0 before converting to unsigned, so an inverted rectangle cannot
    // wrap to a huge width.
    return WindowFacts{.width = static_cast<std::uint32_t>(std::max<LONG>(0, inner.right - inner.left)),
                       .height = static_cast<std::uint32_t>(std::max<LONG>(0, inner.bottom - inner.top)),
                       .x = outer.left,
                       .y = outer.top,
                       .maximized = IsZoomed(hwnd) != FALSE,
                       .minimized = IsIconic(hwnd) != FALSE,
                       .fullscreen = fullscreen,
                       .visible = IsWindowVisible(hwnd) != FALSE,
                       .focused = GetForegroundWindow() == hwnd,
                       .decorated = (style & WS_CAPTION) == WS_CAPTION,
                       .title = narrow(title),
                       .dark = desktop_dark()};
  }

  [[nodiscard]] std::vector<Screen> screens() const override {
    std::vector<Screen> out;
    // The captureless lambda becomes a plain function pointer through unary +. The output vector
    // travels through the LPARAM.
    EnumDisplayMonitors(
        nullptr, nullptr,
        +[](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
          MONITORINFO info{};
          info.cbSize = sizeof(info);
          // A monitor whose information cannot be read is skipped, but enumeration continues.
          if (!GetMonitorInfoW(m, &info)) return TRUE;
          UINT dx = USER_DEFAULT_SCREEN_DPI, dy = 0;
          if (GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy) != S_OK || dx == 0) dx = USER_DEFAULT_SCREEN_DPI;
          const RECT& r = info.rcWork;
          const Screen screen{.work_area = {r.left, r.top, r.right - r.left, r.bottom - r.top},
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

  void apply(const WindowPlacement& p) override {
    if (!hwnd) return;
    // Full-screen is left first, and a maximized or minimized window is restored, so the style and
    // position set below apply to the normal window.
    if (fullscreen) leave_fullscreen();
    if (IsZoomed(hwnd) || IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    const DWORD style = p.decorated ? framed_style : bare_style;
    // The current WS_VISIBLE bit is carried over, so changing the frame never shows or hides the
    // window.
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
    // The DPI of the screen the window is going to, so the inner size comes out exact.
    const RECT target{p.normal.x, p.normal.y, p.normal.x + p.normal.width, p.normal.y + p.normal.height};
    // MONITOR_DEFAULTTONEAREST still finds a screen when the remembered rectangle lies off every
    // current screen. A failed DPI query keeps 96.
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    if (HMONITOR m = MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST)) {
      UINT dx = 0, dy = 0;
      if (GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy) == S_OK && dx) dpi = dx;
    }
    // The placement's width and height are taken as the inner size as given, with no scaling, and
    // the frame is added at the target screen's DPI.
    const SIZE outer = outer_size(p.normal.width, p.normal.height, style, dpi);
    SetWindowPos(hwnd, nullptr, p.normal.x, p.normal.y, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Going through the window placement keeps the normal rectangle just set as the restore
    // target. WPF_RESTORETOMAXIMIZED makes a restore from minimized return to maximized. A hidden
    // window stays hidden, and start_maximized tells run how to show it later.
    if (p.maximized) {
      WINDOWPLACEMENT wp{};
      wp.length = sizeof(wp);
      GetWindowPlacement(hwnd, &wp);
      wp.showCmd = IsWindowVisible(hwnd) ? SW_SHOWMAXIMIZED : SW_HIDE;
      wp.flags |= WPF_RESTORETOMAXIMIZED;
      SetWindowPlacement(hwnd, &wp);
      start_maximized = true;
    }
    // This comes last, so before_fullscreen records the rectangle this placement just applied.
    if (p.fullscreen) enter_fullscreen();
  }

  void bring_forward() override {
    if (!hwnd) return;
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    if (SetForegroundWindow(hwnd)) return;
    // The system's foreground rules let a window forward after a key press of this process.
    INPUT keys[2]{};
    // Both events are Alt: a press, then a release, so no key is left held down. The result of the
    // second attempt is not checked.
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_MENU;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    SetForegroundWindow(hwnd);
  }

  void close() override {
    // Posting means the close runs after the current message, through window_procedure's WM_CLOSE
    // path, which tells the app before the window is destroyed.
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }

  void ask_save_path(const SaveQuestion& question,
                     std::function<void(std::optional<fs::path>)> answer) override {
    // The dialog runs its own loop; never inside one of the runtime's callbacks.
    post_task(hwnd, [this, question, answer = std::move(answer)] {
      std::wstring file = widen(question.file_name);
      // The buffer is at least 4096 characters and starts with the suggested name. The dialog
      // writes the chosen path into it, up to nMaxFile characters.
      file.resize(std::max<std::size_t>(file.size() + 1, 4096), L'\0');
      // "Label\0pattern\0\0"
      std::wstring filter = widen(question.filter_label) + L'\0' + widen(question.pattern) + L'\0';
      // Each part ends in a null and the list ends in two: the pushed null plus the string's own
      // terminator make the double null after the pattern.
      filter.push_back(L'\0');
      std::wstring extension = widen(question.pattern);
      // Only the text after the last dot becomes the default extension. A pattern such as "*.json"
      // gives "json", and a pattern with no dot is used whole.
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
      // Building the path from c_str() cuts it at the first null, dropping the padding of the
      // 4096-character buffer.
      if (GetSaveFileNameW(&ofn)) chosen = fs::path(std::wstring(file.c_str()));
      answer(std::move(chosen));
    });
  }

  void enter_fullscreen() {
    // Guarded so a second call cannot overwrite the remembered rectangle with the full-screen one.
    if (fullscreen) return;
    GetWindowRect(hwnd, &before_fullscreen);
    framed_before_fullscreen = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
    fullscreen = true;
    SetWindowLongPtrW(hwnd, GWL_STYLE,
                      static_cast<LONG_PTR>(WS_POPUP | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
    const RECT& m = info.rcMonitor;
    // rcMonitor, not rcWork: the window covers the whole screen, taskbar included, and HWND_TOP
    // raises it above its siblings.
    SetWindowPos(hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED);
  }

  // There is no guard here; in this file it is called only from apply, after checking fullscreen.
  // It restores the style recorded on entry and the rectangle from before_fullscreen.
  void leave_fullscreen() {
    fullscreen = false;
    const DWORD style = framed_before_fullscreen ? framed_style : bare_style;
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style | (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)));
    const RECT& r = before_fullscreen;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_FRAMECHANGED);
  }

  // Set only by apply and read by run to choose the first show command, so a placement applied
  // before the window is shown can start it maximized.
  bool start_maximized = false;
  // Decides which style leave_fullscreen restores. It is true by default because windows are
  // created with framed_style.
  bool framed_before_fullscreen = true;
};

// Everything the window needs while it runs. Lives on the main thread.
struct Shell {
  // A reference only: run resets the Shell before the HostApp, so the app outlives every handler
  // that reaches it through here.
  HostApp& app;
  Win32MainWindow window;
  ComPtr<wv2::ICoreWebView2Environment> environment;
  ComPtr<wv2::ICoreWebView2Controller> controller;
  ComPtr<wv2::ICoreWebView2> view;
  // The failure is read by run after the message loop, which turns it into an error box and exit
  // code 1.
  std::string failure;  // set when the web view could not be made; ends the program
};

void fit_view(Shell& shell) {
  // Calls before the controller exists, such as WM_SIZE during creation, do nothing. make_view
  // calls this once the controller is set.
  if (!shell.controller || !shell.window.hwnd) return;
  RECT r{};
  GetClientRect(shell.window.hwnd, &r);
  shell.controller->put_Bounds(r);
}

void end_with_failure(Shell& shell, std::string why) {
  shell.failure = std::move(why);
  // Destroying the window runs WM_DESTROY, whose PostQuitMessage ends run's loop, which then
  // reports the failure.
  if (shell.window.hwnd) DestroyWindow(shell.window.hwnd);
}

HRESULT on_web_message(Shell& shell, wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  // The message's own source and the view's current source are both read and passed to
  // message_source, which decides whether the sender may be answered. raw is cleared after each
  // take because take freed it.
  args->get_Source(&raw);
  const std::string from = take(raw);
  raw = nullptr;
  sender->get_Source(&raw);
  const std::string shown = take(raw);
  raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  auto envelope = read_envelope(take(raw));
  if (!envelope) return S_OK;  // not our script's message: there is nobody to answer
  ComPtr<wv2::ICoreWebView2> view;
  view.hold(shell.view.p);
  const std::uint64_t id = envelope->id;
  HWND window = shell.window.hwnd;
  // The view pointer is captured without a reference. IsWindow guards a reply that arrives after
  // the window has gone, when WM_DESTROY has already closed the controller.
  auto deliver = [window, view = shell.view.p, id](Result<std::string> answer) {
    // On the main thread; the view lives as long as the window.
    if (!IsWindow(window)) return;
    const std::wstring message = widen(answer_message(id, answer));
    view->PostWebMessageAsJson(message.c_str());
  };
  auto source = message_source(from, shown);
  if (!source) {
    // A refused source is still answered under the envelope's id, so the page's pending call
    // receives an error instead of waiting forever.
    deliver(source.error());
    return S_OK;
  }
  shell.app.on_message(envelope->text, *source, deliver);
  return S_OK;
}

HRESULT on_resource(Shell& shell, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  // Without a request, no response is set, and the runtime handles the request itself.
  if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  ResourceAnswer answer =
      answer_resource(shell.app.context().assets, take(raw), shell.app.context().content_policy);
  // An empty body passes a null buffer with size 0. SHCreateMemStream copies the bytes, so
  // answer.body may go away after this call.
  IStream* stream = SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                      static_cast<UINT>(answer.body.size()));
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  const std::wstring reason = widen(answer.reason);
  const std::wstring headers = widen(answer.headers);
  const HRESULT made =
      shell.environment->CreateWebResourceResponse(stream, answer.status, reason.c_str(), headers.c_str(), response.out());
  // Our reference to the stream is dropped here. By COM convention the response keeps its own, and
  // a failed response creation leaves the request unanswered by us.
  if (stream) stream->Release();
  if (SUCCEEDED(made) && response) args->put_Response(response.p);
  return S_OK;
}

void make_view(Shell& shell, wv2::ICoreWebView2Controller* controller) {
  // A reference of our own is held because the controller is only borrowed from the completion
  // callback.
  shell.controller.hold(controller);
  if (FAILED(controller->get_CoreWebView2(shell.view.out())) || !shell.view) {
    end_with_failure(shell, "the web view could not be made");
    return;
  }
  wv2::ICoreWebView2* view = shell.view.p;
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
    // Host objects are never exposed to scripts, and the developer tools are enabled only in
    // automation builds.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(kelvor::config::automation ? TRUE : FALSE);
  }
  wv2::EventRegistrationToken token{};
  // Only requests to the app's origin reach on_resource; requests to other URLs are not routed
  // through that handler.
  const std::string filter = std::string(app_origin) + "/*";
  view->AddWebResourceRequestedFilter(widen(filter).c_str(), wv2::web_resource_context_all);
  auto* resources = new ResourceHandler([&shell](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* a) {
    return on_resource(shell, a);
  });
  view->add_WebResourceRequested(resources, &token);
  // Each handler starts with one reference; the add_ call takes the view's own, so releasing ours
  // leaves the view as the only owner. The same token variable is reused because the registrations
  // are never removed here.
  resources->Release();
  auto* messages = new MessageHandler([&shell](wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* a) {
    return on_web_message(shell, sender, a);
  });
  view->add_WebMessageReceived(messages, &token);
  messages->Release();
  auto* navigation = new NavigationHandler([](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* a) {
    LPWSTR raw = nullptr;
    a->get_Uri(&raw);
    if (refuse_navigation(take(raw))) a->put_Cancel(TRUE);
    return S_OK;
  });
  view->add_NavigationStarting(navigation, &token);
  // One handler serves top-level and frame navigations alike, so a frame is held to the same
  // refuse_navigation rule as the page.
  view->add_FrameNavigationStarting(navigation, &token);
  navigation->Release();
  auto* windows = new NewWindowHandler([](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* a) {
    LPWSTR raw = nullptr;
    a->get_Uri(&raw);
    // Handled without a window of ours: nothing opens.
    if (refuse_new_window(take(raw))) a->put_Handled(TRUE);
    return S_OK;
  });
  view->add_NewWindowRequested(windows, &token);
  windows->Release();

  // Defined only in the app's own page, as the other backends do with their allow-lists.
  const std::string script = "if (location.origin === " + std::string("\"") + std::string(app_origin) + "\") " +
                             shell.app.page_script(post_expression);
  // The start page is loaded only once the script has been added. Because navigation waits for
  // this callback, no document ever loads without the bridge, and a failure to add the script ends
  // the program instead.
  auto* added = new ScriptAdded([&shell](HRESULT result, LPCWSTR) {
    if (FAILED(result)) {
      end_with_failure(shell, "the command bridge could not be set up");
      return S_OK;
    }
    const std::wstring start = widen(shell.app.start_uri());
    shell.view->Navigate(start.c_str());
    return S_OK;
  });
  view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added);
  added->Release();
  // The view is sized to the client area and made visible at the end, after its settings, filters
  // and handlers are in place.
  fit_view(shell);
  controller->put_IsVisible(TRUE);
}

Result<void> start_web_view(Shell& shell, const WebViewRuntime& runtime, const fs::path& profile) {
  // The runtime's DLL is loaded by its full path. LOAD_WITH_ALTERED_SEARCH_PATH makes its own
  // dependencies resolve from its folder.
  HMODULE dll = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return fail("the web-view runtime " + narrow(runtime.version) + " could not be loaded");
  auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return fail("the web-view runtime " + narrow(runtime.version) + " has no environment entry point");
  auto* options = new EnvironmentOptions();
  // The callbacks capture the Shell by reference, so the Shell must live until the runtime stops
  // calling back. run keeps it until after the message loop. The chain runs from environment to
  // controller to make_view, and any failure along it ends through end_with_failure.
  auto* done = new EnvironmentDone([&shell](HRESULT result, wv2::ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
      end_with_failure(shell, "the web view's environment could not be made");
      return S_OK;
    }
    shell.environment.hold(environment);
    auto* made = new ControllerDone([&shell](HRESULT r, wv2::ICoreWebView2Controller* controller) {
      if (FAILED(r) || !controller) {
        end_with_failure(shell, "the web view could not be made");
        return S_OK;
      }
      make_view(shell, controller);
      return S_OK;
    });
    environment->CreateCoreWebView2Controller(shell.window.hwnd, made);
    made->Release();
    return S_OK;
  });
  std::error_code ec;
  // A failure to create the folder is not reported here; it is left to the runtime's own start to
  // fail.
  fs::create_directories(profile, ec);
  // find_webview_runtime() only finds the installed runtime.
  const HRESULT started = create(true, wv2::RuntimeKind::installed, profile.c_str(), static_cast<wv2::ICoreWebView2EnvironmentOptions*>(options), done);
  // Our references are released once the call has returned. The runtime holds its own for as long
  // as it needs the options and the callback.
  options->Release();
  done->Release();
  if (FAILED(started)) return fail("the web-view runtime refused to start");
  return {};
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // The lookup is null until WM_NCCREATE stores the Shell passed to CreateWindowExW. Messages sent
  // earlier, such as WM_GETMINMAXINFO, fall through to DefWindowProcW.
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (!shell) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    switch (message) {
      case run_task_message: {
        // Ownership is taken before the call, so the task is deleted even if running it throws.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
      }
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = dpi_of(hwnd);
        // The configured minimum is in 96-DPI units, scaled to the window's DPI before the frame
        // is added: a min_width of 400 at 144 DPI is MulDiv(400, 144, 96) = 600 inner pixels.
        const SIZE least =
            outer_size(MulDiv(shell->window.config.min_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                       MulDiv(shell->window.config.min_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), dpi);
        info->ptMinTrackSize = POINT{least.cx, least.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        // The system suggests the new rectangle for the new DPI. Taking it keeps the window's
        // apparent size when it crosses between screens.
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SIZE:
        fit_view(*shell);
        shell->app.window_changed();
        return 0;
      case WM_MOVE:
        // Without a controller, that is before make_view, only the app is told about the move.
        if (shell->controller) shell->controller->NotifyParentWindowPositionChanged();
        shell->app.window_changed();
        return 0;
      case WM_SHOWWINDOW:
        shell->app.window_changed();
        // break, not return, so DefWindowProcW still handles the show message.
        break;
      case WM_SETFOCUS:
        // Focus given to the window is passed on into the web view, so keyboard input reaches the
        // page.
        if (shell->controller) shell->controller->MoveFocus(0);  // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
        return 0;
      case WM_CLOSE:
        shell->app.window_closing();
        DestroyWindow(hwnd);
        // Returning here skips DefWindowProcW, so the only destroy comes after the app has been
        // told the window is closing.
        return 0;
      case WM_ENDSESSION:
        // Logging off closes the window as the staff member would.
        if (wparam) {
          shell->app.window_closing();
          DestroyWindow(hwnd);
        }
        return 0;
      case WM_DESTROY:
        if (shell->controller) shell->controller->Close();
        // With hwnd cleared, the window methods that check it return early, including facts,
        // apply, bring_forward and close. PostQuitMessage then ends run's loop.
        shell->window.hwnd = nullptr;
        shell->app.detach();
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
  } catch (...) {
    // Nothing may cross into the system's loop.
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void fail_to_run(const std::string& why) {
  std::fprintf(stderr, "error while running %s: %s\n", std::string(identity::product_name).c_str(), why.c_str());
}

void tell(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(identity::product_name).c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

// argv[0], the program itself, is skipped, and the array is freed with LocalFree. If the command
// line cannot be split, the result is empty.
std::vector<std::string> arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace

// The exit codes are 101 when the context cannot be built, 1 for any later failure, and 0
// otherwise, including a quiet end from start.
int run(HINSTANCE instance, int show) {
  // 1. The embedded application context, first, on a worker with a large stack.
  auto built = build_on_worker([] { return build_app_context(embedded_assets()); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 101;
  }
  WinPlatform platform;
  auto app = std::make_unique<HostApp>(std::move(built.value()), platform, make_transfer_engine);

  // 2. Services, in order.
  Handover mine;
  std::error_code ec;
  mine.working_directory = narrow(fs::current_path(ec).wstring());
  mine.arguments = arguments();
  const HostApp::Started started = app->start(mine);
  // A quiet end returns before any runtime check, COM or window.
  if (started.outcome == HostApp::Outcome::ended_quietly) return 0;
  if (started.outcome == HostApp::Outcome::failed) {
    fail_to_run(started.failure);
    return 1;
  }

  // 3. The shell: nothing opens without a web-view runtime.
  const auto runtime = find_webview_runtime();
  if (!runtime) {
    const std::string why = "the Microsoft Edge WebView2 Runtime is not installed for this user";
    tell(std::string(identity::product_name) + " needs the Microsoft Edge WebView2 Runtime, which is not installed.\n\n" +
             "Install it from " + std::string(runtime_download) + " and start " +
             std::string(identity::product_name) + " again.",
         MB_ICONERROR);
    fail_to_run(why);
    return 1;
  }

  // COM is started apartment-threaded on this thread before any runtime call. Every failure path
  // after this point calls CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    fail_to_run("COM could not be started");
    return 1;
  }
  std::unique_ptr<Shell> shell(new Shell{.app = *app});
  const WindowConfig& config = app->context().window;
  shell->window.config = config;
  platform.instance().listen([a = app.get()](const Handover& theirs) { a->another_start(theirs); });

  // The Shell is passed as the creation parameter below; window_procedure finds it from
  // WM_NCCREATE onward.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(app_icon));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(app_icon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = window_class;
  if (!RegisterClassExW(&wc)) {
    fail_to_run("the window class could not be registered");
    CoUninitialize();
    return 1;
  }

  // Centred on the primary screen's work area at its DPI, unless a remembered place applies.
  const POINT origin{0, 0};
  HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  UINT dpi_y = 0;
  if (GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi, &dpi_y) != S_OK || dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(primary, &monitor);
  // The configured size is in 96-DPI units, scaled to the primary screen: 1000 at 120 DPI becomes
  // 1250 inner pixels before the frame is added.
  const SIZE outer = outer_size(MulDiv(config.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                                MulDiv(config.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), framed_style, dpi);
  const RECT& work = monitor.rcWork;
  // Centred means half of the leftover work area on each side: a work area from 0 to 1920 and an
  // outer width of 1266 give x = 327. Otherwise CW_USEDEFAULT lets the system pick the position.
  const int x = config.centred ? work.left + (work.right - work.left - outer.cx) / 2 : CW_USEDEFAULT;
  const int y = config.centred ? work.top + (work.bottom - work.top - outer.cy) / 2 : CW_USEDEFAULT;
  HWND hwnd = CreateWindowExW(0, window_class, widen(config.title).c_str(), framed_style, x, y, outer.cx, outer.cy,
                              nullptr, nullptr, instance, shell.get());
  if (!hwnd) {
    fail_to_run("the window could not be made");
    CoUninitialize();
    return 1;
  }
  shell->window.hwnd = hwnd;

  // attach comes before the web view starts and before the first show, so any placement it applies
  // can set start_maximized in time for the show command below.
  const bool visible = app->attach(shell->window);
  if (auto started_view = start_web_view(*shell, *runtime, platform.data_dir() / "webview"); !started_view) {
    DestroyWindow(hwnd);
    tell(std::string(identity::product_name) + " could not start its web view: " + started_view.error().message,
         MB_ICONERROR);
    fail_to_run(started_view.error().message);
    // The Shell is reset before CoUninitialize so its COM pointers are released while COM is still
    // running.
    shell.reset();
    CoUninitialize();
    return 1;
  }
  if (visible) {
    // The caller's show command is used unless a placement asked for a maximized start.
    ShowWindow(hwnd, shell->window.start_maximized ? SW_SHOWMAXIMIZED : show);
    UpdateWindow(hwnd);
  }
  app->window_shown();

  MSG msg;
  // The loop ends on WM_QUIT, which GetMessageW reports as 0, and also on an error, reported as
  // -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // 4. Exit: window state written whole or not at all.
  if (auto finished = app->finish(); !finished) std::fprintf(stderr, "%s\n", finished.error().message.c_str());
  const bool restart = app->restart_requested();
  // A copy is taken because the Shell holding the failure is destroyed on the next line.
  const std::string failure = shell->failure;
  // The order matters: the Shell releases its COM pointers and its reference to the app first,
  // then the app goes, and COM is stopped last.
  shell.reset();
  app.reset();
  CoUninitialize();
  if (!failure.empty()) {
    tell(std::string(identity::product_name) + " could not start its web view: " + failure, MB_ICONERROR);
    fail_to_run(failure);
    return 1;
  }
  // A restart happens only after a clean run, since a web-view failure returns above.
  if (restart) platform.restart();
  return 0;
}

}  // namespace kelvor::host::win32
