// A stand-in for the web-view runtime, for the program's tests under Wine, where no real
// runtime exists. It refuses what a real runtime would (a kind other than the installed runtime
// it stands for), and then:
//  - without KELVOR_PLAY_REPORT, it holds the completion handler and never finishes starting,
//    so that the window can be tested by itself;
//  - with KELVOR_PLAY_REPORT naming a file, it starts, gives the program an environment, a
//    controller and a view, and plays a page against the program's real handlers on the
//    program's own UI thread: resource requests, bridge messages from the app's origin and a
//    foreign one, navigations, a new window, a heartbeat through the HTTP bridge, a crashed
//    page. Every check is one line "ok: ..." or "FAILED: ..." in the report; the last line is
//    "end: N checks", written once the program has closed the view after the play closed its
//    window.
//  - with KELVOR_PLAY_REPORT set and the program started with --self-test, it plays the page's
//    self-test script instead ("The self-test's play" below) and leaves the verdict to the program.
// Other settings, by environment variable: KELVOR_PLAY_UI_DIST, the built interface's folder (to
// compare the served bytes with); KELVOR_PLAY_SESSION, a signed-in session of the service for the
// heartbeat; KELVOR_PLAY_ACCOUNT, whose session that is; KELVOR_PLAY_DPI, the dots per inch the
// display is set to. KELVOR_PLAY_FAIL plays a runtime that fails instead of a page:
// "controller-at-once" and "script-at-once" refuse controller creation or the document-created
// script in the call, "controller-completion" and "script-completion" through the completion
// handler, each with a code of its own; the checks are then that the program's message box names
// the failure with that code, which the stand-in answers.
#include "webview2.hpp"

#include <kelvor/config.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace wv2 = kelvor::host::win32::wv2;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// What the program must register and answer, written out here rather than taken from its code.
constexpr std::string_view scheme = "kelvor";
constexpr std::string_view origin = "kelvor://app";
constexpr std::string_view product = "Kelvor Manager";
constexpr std::string_view foreign = "https://example.com";
// The stand-in claims this runtime version (scripts/wine-app-test registers it).
constexpr std::string_view runtime_version = "120.0.0.0";
// Custom-scheme registration needs this runtime or later.
constexpr std::string_view least_target = "110.0.1587.40";
// The page's background in either theme, which the window shows before the page paints.
constexpr COLORREF dark_background = RGB(0x0a, 0x0a, 0x0a);
constexpr COLORREF light_background = RGB(0xff, 0xff, 0xff);

// The newer options interfaces the runtime's loader asks the program's options object for; it
// goes on without any that is refused with E_NOINTERFACE. ICoreWebView2EnvironmentOptions2 to 8.
constexpr GUID newer_options[] = {
    {0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}},
    {0x4a5c436e, 0xa9e3, 0x4a2e, {0x89, 0xc3, 0x91, 0x0d, 0x35, 0x13, 0xf5, 0xcc}},
    {0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}},
    {0x0ae35d64, 0xc47f, 0x4464, {0x81, 0x4e, 0x25, 0x9c, 0x34, 0x5d, 0x15, 0x01}},
    {0x57d29cc3, 0xc84f, 0x42a0, {0xb0, 0xe2, 0xef, 0xfb, 0xd5, 0xe1, 0x79, 0xde}},
    {0xc48d539f, 0xe39f, 0x441c, {0xae, 0x68, 0x1f, 0x66, 0xe5, 0x70, 0xbd, 0xc5}},
    {0x7c7ecf51, 0xe918, 0x5caf, {0x85, 0x3c, 0xe9, 0xa2, 0xbc, 0xc2, 0x77, 0x75}},
};

// The failures KELVOR_PLAY_FAIL plays, each with the code the program must show.
struct Failure {
  std::string_view name;
  HRESULT code;
};
constexpr Failure failures[] = {
    {"controller-at-once", static_cast<HRESULT>(0x80070005)},     // E_ACCESSDENIED
    {"controller-completion", static_cast<HRESULT>(0x8007139F)},  // ERROR_INVALID_STATE
    {"script-at-once", static_cast<HRESULT>(0x80070057)},         // E_INVALIDARG
    {"script-completion", static_cast<HRESULT>(0x80004004)},      // E_ABORT
};

std::string narrow(const wchar_t* text) {
  if (!text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A string handed to the program, which frees it with CoTaskMemFree.
HRESULT give(std::string_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::wstring wide = widen(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, wide.c_str(), bytes);
  return S_OK;
}

// A string the program handed us.
std::string take(LPWSTR text) {
  std::string out = narrow(text);
  if (text) CoTaskMemFree(text);
  return out;
}

std::optional<std::string> env_var(const char* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buffer, 4096);
  if (n == 0 || n >= 4096) return std::nullopt;
  return narrow(buffer);
}

// "a.b.c.d" as numbers; nothing unless it has four parts.
std::optional<std::vector<unsigned long>> version_parts(std::string_view text) {
  std::vector<unsigned long> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string part(text.substr(at, dot - at));
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 9)
      return std::nullopt;
    parts.push_back(std::stoul(part));
    at = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts;
}

// ---- The report ----

class Report {
 public:
  void check(const std::string& what, bool ok, const std::string& detail = {}) {
    ++count_;
    write((ok ? "ok: " : "FAILED: ") + what + (ok || detail.empty() ? "" : " (" + detail + ")"));
  }
  void end() {
    if (ended_) return;
    ended_ = true;
    write("end: " + std::to_string(count_) + " checks");
  }
  void open(const std::string& path) { path_ = widen(path); }

 private:
  void write(const std::string& line) {
    // Appended line by line, so that a play that hangs still shows how far it came.
    HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::wstring path_;
  int count_ = 0;
  bool ended_ = false;
};

// ---- COM objects ----

// IUnknown over one interface; `iid` is the interface's own id where the program asks for it.
template <class Interface>
class Object : public Interface {
 public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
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

 private:
  ULONG refs_ = 1;  // one thread only: the program's UI thread
};

// A held reference to what the program gave us.
template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  void hold(T* next) {
    if (next) next->AddRef();
    reset();
    p = next;
  }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

#define UNUSED_SLOT(name) \
  HRESULT STDMETHODCALLTYPE name(void*) override { return E_NOTIMPL; }

class Settings final : public Object<wv2::ICoreWebView2Settings> {
 public:
  // Index: the setting's order in the interface. Every setting starts as a real runtime's does.
  enum { script, web_message, script_dialogs, status_bar, dev_tools, context_menus, host_objects, zoom, error_page };
  BOOL values[9] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
  bool written[9] = {};

  HRESULT get(int i, BOOL* v) {
    if (!v) return E_POINTER;
    *v = values[i];
    return S_OK;
  }
  HRESULT put(int i, BOOL v) {
    values[i] = v;
    written[i] = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return get(script, v); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put(script, v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override { return get(web_message, v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put(web_message, v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override { return get(script_dialogs, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return put(script_dialogs, v); }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return get(status_bar, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put(status_bar, v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get(dev_tools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put(dev_tools, v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override { return get(context_menus, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return put(context_menus, v); }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override { return get(host_objects, v); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return put(host_objects, v); }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override { return get(zoom, v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put(zoom, v); }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override { return get(error_page, v); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override { return put(error_page, v); }
};

class Response final : public Object<wv2::ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class Request final : public Object<wv2::ICoreWebView2WebResourceRequest> {
 public:
  std::string uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  UNUSED_SLOT(put_Uri)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give("GET", out); }
};

class ResourceArgs final : public Object<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  Request* request = new Request();
  Response* response = nullptr;
  ~ResourceArgs() override {
    request->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    request->AddRef();
    *out = request;
    return S_OK;
  }
  UNUSED_SLOT(get_Response)
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* given) override {
    // Only responses of this environment are taken, as the runtime does.
    auto* ours = dynamic_cast<Response*>(given);
    if (!ours) return E_INVALIDARG;
    ours->AddRef();
    if (response) response->Release();
    response = ours;
    return S_OK;
  }
};

class MessageArgs final : public Object<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  std::string source;
  std::string json;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give(json, out); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_INVALIDARG;  // the page script posts objects, never strings
  }
};

class NavigationArgs final : public Object<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  std::string uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  UNUSED_SLOT(get_IsUserInitiated)
  UNUSED_SLOT(get_IsRedirected)
  UNUSED_SLOT(get_RequestHeaders)
  UNUSED_SLOT(get_Cancel)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
};

class NewWindowArgs final : public Object<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  std::string uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  UNUSED_SLOT(put_NewWindow)
  UNUSED_SLOT(get_NewWindow)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

class ProcessFailedArgs final : public Object<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  wv2::ProcessFailedKind kind = wv2::ProcessFailedKind::render_exited;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
    if (!out) return E_POINTER;
    *out = static_cast<int>(kind);
    return S_OK;
  }
};

class View;
class Controller;
class Environment;

// ---- The play ----

// Runs on the program's UI thread: a message-only window of the stand-in's own carries its
// timer, so every call into the program comes from the thread that made the objects.
struct Play {
  Report report;
  DWORD ui_thread = 0;
  HWND helper = nullptr;
  HWND parent = nullptr;
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  View* view = nullptr;
  Settings* settings = nullptr;
  std::optional<fs::path> ui_dist;

  // What the program registered.
  std::vector<std::pair<std::string, int>> filters;
  Held<wv2::ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  Held<wv2::ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Held<wv2::ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Held<wv2::ICoreWebView2NavigationStartingEventHandler> on_frame_navigation;
  Held<wv2::ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Held<wv2::ICoreWebView2ProcessFailedEventHandler> on_process_failed;
  std::string document_script;
  std::string token;  // the one the document-created script carries
  std::vector<std::string> navigations;
  std::string source;  // the document the view shows
  bool visible = false;
  RECT bounds{};
  bool bounds_set = false;
  std::map<std::uint64_t, Json> answers;  // web messages the program posted, by envelope id
  int answers_off_thread = 0;
  int answers_unreadable = 0;
  bool closed = false;
  // The view's own window, a child of the program's, as the runtime makes one: it takes the
  // keyboard focus when the program moves the focus into the view.
  HWND view_window = nullptr;
  wv2::Color view_background{255, 255, 255, 255};  // the runtime's default: white
  int focus_moves = 0;
  int focus_reason = -1;
  // The failure played instead of a page (KELVOR_PLAY_FAIL), and when its wait began.
  std::optional<Failure> failing;
  DWORD failing_since = 0;

  // The play itself: steps run one after another; each waits until `ready` or its time is up.
  struct Step {
    std::function<void()> begin;
    std::function<bool()> ready;
    std::function<void(bool in_time)> end;
    DWORD timeout_ms;
  };
  std::vector<Step> steps;
  std::size_t current = 0;
  bool step_begun = false;
  bool in_tick = false;  // a handler that pumps messages must not start the next step inside it
  DWORD step_started = 0;

  void later(std::function<void()> task);
  void tick();
  void run_steps();
  void start();
};

Play* play = nullptr;

void watch_for_box();

constexpr UINT_PTR tick_timer = 1;
constexpr UINT_PTR box_timer = 2;
constexpr UINT task_message = WM_APP + 7;

LRESULT CALLBACK helper_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == task_message) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (play && !play->closed) (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == tick_timer) {
    if (play) play->tick();
    return 0;
  }
  if (message == WM_TIMER && wparam == box_timer) {
    watch_for_box();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Asynchronous, as the runtime's completions are: never inside the call that asked.
void Play::later(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  if (!PostMessageW(helper, task_message, 0, reinterpret_cast<LPARAM>(held))) delete held;
}

class View final : public Object<wv2::ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    play->settings->AddRef();
    *out = play->settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(play->source, out); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    play->navigations.push_back(narrow(uri));
    play->source = play->navigations.back();
    if (play->navigations.size() == 1) play->later([] { play->start(); });
    return S_OK;
  }
  UNUSED_SLOT(NavigateToString)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                   wv2::EventRegistrationToken* token) override {
    return add(play->on_navigation, handler, token);
  }
  UNUSED_SLOT(remove_NavigationStarting)
  UNUSED_SLOT(add_ContentLoading_)
  UNUSED_SLOT(remove_ContentLoading)
  UNUSED_SLOT(add_SourceChanged_)
  UNUSED_SLOT(remove_SourceChanged)
  UNUSED_SLOT(add_HistoryChanged_)
  UNUSED_SLOT(remove_HistoryChanged)
  UNUSED_SLOT(add_NavigationCompleted_)
  UNUSED_SLOT(remove_NavigationCompleted)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                        wv2::EventRegistrationToken* token) override {
    return add(play->on_frame_navigation, handler, token);
  }
  UNUSED_SLOT(remove_FrameNavigationStarting)
  UNUSED_SLOT(add_FrameNavigationCompleted_)
  UNUSED_SLOT(remove_FrameNavigationCompleted)
  UNUSED_SLOT(add_ScriptDialogOpening_)
  UNUSED_SLOT(remove_ScriptDialogOpening)
  UNUSED_SLOT(add_PermissionRequested_)
  UNUSED_SLOT(remove_PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler,
                                              wv2::EventRegistrationToken* token) override {
    return add(play->on_process_failed, handler, token);
  }
  UNUSED_SLOT(remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    const bool at_once = play->failing && play->failing->name == "script-at-once";
    const bool later = play->failing && play->failing->name == "script-completion";
    if (at_once) return play->failing->code;  // the completion never comes
    play->document_script = narrow(script);
    if (handler) {
      handler->AddRef();
      const HRESULT result = later ? play->failing->code : S_OK;
      play->later([handler, result] {
        handler->Invoke(result, result == S_OK ? L"1" : nullptr);
        handler->Release();
      });
    }
    return S_OK;
  }
  UNUSED_SLOT(RemoveScriptToExecuteOnDocumentCreated)
  UNUSED_SLOT(ExecuteScript_)
  UNUSED_SLOT(CapturePreview_)
  UNUSED_SLOT(Reload_)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!json) return E_INVALIDARG;
    if (GetCurrentThreadId() != play->ui_thread) ++play->answers_off_thread;
    const Json message = Json::parse(narrow(json), nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
        !message["id"].is_number_unsigned()) {
      ++play->answers_unreadable;
      return S_OK;
    }
    play->answers[message["id"].get<std::uint64_t>()] = message;
    return S_OK;
  }
  UNUSED_SLOT(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv2::EventRegistrationToken* token) override {
    return add(play->on_message, handler, token);
  }
  UNUSED_SLOT(remove_WebMessageReceived)
  UNUSED_SLOT(CallDevToolsProtocolMethod_)
  UNUSED_SLOT(get_BrowserProcessId)
  UNUSED_SLOT(get_CanGoBack)
  UNUSED_SLOT(get_CanGoForward)
  UNUSED_SLOT(GoBack_)
  UNUSED_SLOT(GoForward_)
  UNUSED_SLOT(GetDevToolsProtocolEventReceiver_)
  UNUSED_SLOT(Stop_)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   wv2::EventRegistrationToken* token) override {
    return add(play->on_new_window, handler, token);
  }
  UNUSED_SLOT(remove_NewWindowRequested)
  UNUSED_SLOT(add_DocumentTitleChanged_)
  UNUSED_SLOT(remove_DocumentTitleChanged)
  UNUSED_SLOT(get_DocumentTitle)
  UNUSED_SLOT(AddHostObjectToScript_)
  UNUSED_SLOT(RemoveHostObjectFromScript)
  UNUSED_SLOT(OpenDevToolsWindow_)
  UNUSED_SLOT(add_ContainsFullScreenElementChanged_)
  UNUSED_SLOT(remove_ContainsFullScreenElementChanged)
  UNUSED_SLOT(get_ContainsFullScreenElement)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv2::EventRegistrationToken* token) override {
    return add(play->on_resource, handler, token);
  }
  UNUSED_SLOT(remove_WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    if (!uri) return E_INVALIDARG;
    play->filters.emplace_back(narrow(uri), context);
    return S_OK;
  }

 private:
  template <class Handler>
  static HRESULT add(Held<Handler>& slot, Handler* handler, wv2::EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    // One handler of each kind is all the program registers; a second would be a fault.
    if (slot) return E_UNEXPECTED;
    slot.hold(handler);
    token->value = reinterpret_cast<std::intptr_t>(handler);
    return S_OK;
  }
};

void finish_play();
ATOM view_class();

class Controller final : public Object<wv2::ICoreWebView2Controller2> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && IsEqualIID(riid, wv2::IID_Controller2)) {
      *out = static_cast<wv2::ICoreWebView2Controller2*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv2::Color* out) override {
    if (!out) return E_POINTER;
    *out = play->view_background;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color value) override {
    play->view_background = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = play->visible ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    play->visible = value != FALSE;
    if (play->view_window) ShowWindow(play->view_window, play->visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    if (!out) return E_POINTER;
    *out = play->bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    play->bounds = value;
    play->bounds_set = true;
    if (play->view_window) {
      MoveWindow(play->view_window, value.left, value.top, value.right - value.left, value.bottom - value.top, FALSE);
    }
    return S_OK;
  }
  UNUSED_SLOT(get_ZoomFactor)
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
  UNUSED_SLOT(add_ZoomFactorChanged_)
  UNUSED_SLOT(remove_ZoomFactorChanged)
  UNUSED_SLOT(SetBoundsAndZoomFactor_)
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    // COREWEBVIEW2_MOVE_FOCUS_REASON: programmatic, next or previous.
    if (reason < 0 || reason > 2) return E_INVALIDARG;
    ++play->focus_moves;
    play->focus_reason = reason;
    if (play->view_window) SetFocus(play->view_window);
    return S_OK;
  }
  UNUSED_SLOT(add_MoveFocusRequested_)
  UNUSED_SLOT(remove_MoveFocusRequested)
  UNUSED_SLOT(add_GotFocus_)
  UNUSED_SLOT(remove_GotFocus)
  UNUSED_SLOT(add_LostFocus_)
  UNUSED_SLOT(remove_LostFocus)
  UNUSED_SLOT(add_AcceleratorKeyPressed_)
  UNUSED_SLOT(remove_AcceleratorKeyPressed)
  UNUSED_SLOT(get_ParentWindow)
  UNUSED_SLOT(put_ParentWindow)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    finish_play();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    if (play->closed) {
      *out = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    play->view->AddRef();
    *out = play->view;
    return S_OK;
  }
};

class Environment final : public Object<wv2::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    play->parent = parent;
    if (play->failing && play->failing->name == "controller-at-once") return play->failing->code;
    if (play->failing && play->failing->name == "controller-completion") {
      handler->AddRef();
      play->later([handler] {
        handler->Invoke(play->failing->code, nullptr);
        handler->Release();
      });
      return S_OK;
    }
    play->view_window = CreateWindowExW(0, MAKEINTATOM(view_class()), L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                        parent, nullptr, nullptr, nullptr);
    handler->AddRef();
    play->later([handler] {
      handler->Invoke(S_OK, play->controller);
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    auto* response = new Response();
    response->status = status;
    response->reason = narrow(reason);
    response->headers = narrow(headers);
    if (content) {
      // Read from where the stream stands, as the runtime does.
      char buffer[16384];
      ULONG n = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &n)) && n > 0) response->body.append(buffer, n);
    }
    *out = response;
    return S_OK;
  }
};

void finish_play() {
  if (!play || play->closed) return;
  play->closed = true;
  KillTimer(play->helper, tick_timer);
  if (play->failing) return;  // the message box that follows is what is checked
  Report& r = play->report;
  r.check("the program closes the view once its window is closed", play->current >= play->steps.size(),
          "closed at step " + std::to_string(play->current + 1) + " of " + std::to_string(play->steps.size()));
  // The program's handlers hold its window's state: none is called after this.
  play->on_resource.reset();
  play->on_message.reset();
  play->on_navigation.reset();
  play->on_frame_navigation.reset();
  play->on_new_window.reset();
  play->on_process_failed.reset();
  r.end();
}

// ---- The checks ----

std::map<std::string, std::string> header_map(const std::string& block) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find("\r\n", at);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(at, end - at);
    if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      out[name] = value;
    }
    at = end + 2;
  }
  return out;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first file of the built interface's assets with this ending.
std::optional<std::string> first_asset(const fs::path& dist, std::string_view ending) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dist / "assets", ec)) {
    const std::string name = narrow(entry.path().filename().c_str());
    if (name.size() > ending.size() && name.ends_with(ending)) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  return "assets/" + names.front();
}

// Asks the program for one resource, as the view does for a request matching its filter.
Response* ask_resource(const std::string& uri) {
  if (!play->on_resource) return nullptr;
  auto* args = new ResourceArgs();
  args->request->uri = uri;
  play->on_resource->Invoke(play->view, args);
  Response* response = args->response;
  if (response) response->AddRef();
  args->Release();
  return response;
}

void check_resource(const std::string& what, const std::string& uri, int status, const std::string& type,
                    const std::optional<std::string>& policy, const std::optional<fs::path>& file) {
  Report& r = play->report;
  Response* response = ask_resource(uri);
  if (!response) {
    r.check(what + ": answered", false, "no response was given");
    return;
  }
  const auto headers = header_map(response->headers);
  const auto find = [&](const char* name) {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("(none)") : it->second;
  };
  r.check(what + ": status " + std::to_string(status), response->status == status,
          "got " + std::to_string(response->status) + " " + response->reason);
  r.check(what + ": content type " + type, find("content-type") == type, "got " + find("content-type"));
  if (policy) {
    r.check(what + ": the content policy", find("content-security-policy") == *policy,
            "got " + find("content-security-policy"));
  } else {
    r.check(what + ": no content policy of its own", !headers.contains("content-security-policy"));
  }
  if (file) {
    const auto expected = read_file(*file);
    r.check(what + ": the bytes of " + narrow(file->filename().c_str()), expected && *expected == response->body,
            expected ? "got " + std::to_string(response->body.size()) + " bytes, the file has " +
                           std::to_string(expected->size())
                     : "the file could not be read");
  }
  response->Release();
}

// Asks the navigation handlers about one address: true when it is cancelled; nothing when no
// handler is registered.
std::optional<bool> ask_navigation(bool frame, const std::string& uri) {
  auto& handler = frame ? play->on_frame_navigation : play->on_navigation;
  if (!handler) return std::nullopt;
  auto* args = new NavigationArgs();
  args->uri = uri;
  handler->Invoke(play->view, args);
  const bool cancelled = args->cancel != FALSE;
  args->Release();
  return cancelled;
}

std::optional<bool> ask_new_window(const std::string& uri) {
  if (!play->on_new_window) return std::nullopt;
  auto* args = new NewWindowArgs();
  args->uri = uri;
  play->on_new_window->Invoke(play->view, args);
  const bool handled = args->handled != FALSE;
  args->Release();
  return handled;
}

// Posts one web message as the page's document at `from` would.
void post_message(const std::string& from, const std::string& json) {
  if (!play->on_message) return;
  auto* args = new MessageArgs();
  args->source = from;
  args->json = json;
  play->on_message->Invoke(play->view, args);
  args->Release();
}

// The page script's envelope around one bridge message.
std::string envelope(std::uint64_t id, const Json& message) {
  return Json{{"id", id}, {"text", message.dump()}}.dump();
}

std::string token_of(const std::string& script) {
  constexpr std::string_view mark = "const token = \"";
  const std::size_t at = script.find(mark);
  if (at == std::string::npos) return {};
  const std::size_t end = script.find('"', at + mark.size());
  if (end == std::string::npos) return {};
  return script.substr(at + mark.size(), end - at - mark.size());
}

Json bridge_message(const std::string& token, const std::string& command, bool top = true) {
  return Json{
      {"token", token}, {"top", top}, {"command", command}, {"headers", Json::object()}, {"args", Json::object()}};
}

std::string answer_text(std::uint64_t id) {
  const auto it = play->answers.find(id);
  if (it == play->answers.end()) return "no answer";
  return it->second.dump();
}

bool answered(std::initializer_list<std::uint64_t> ids) {
  for (auto id : ids)
    if (!play->answers.contains(id)) return false;
  return true;
}

// The answer of envelope `id` when it is a success, as the page script reads it.
std::optional<Json> success(std::uint64_t id) {
  const auto it = play->answers.find(id);
  if (it == play->answers.end() || !it->second.contains("answer") || !it->second["answer"].is_string())
    return std::nullopt;
  Json value = Json::parse(it->second["answer"].get<std::string>(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> refusal(std::uint64_t id) {
  const auto it = play->answers.find(id);
  if (it == play->answers.end() || !it->second.contains("error") || !it->second["error"].is_string())
    return std::nullopt;
  return it->second["error"].get<std::string>();
}

// A request through the HTTP bridge, opened and sent in one, as the interface's fetch does.
Json http_message(const std::string& token, const std::string& method, const std::string& url,
                  const std::string& bearer, const std::string& key) {
  Json headers = Json::array({Json::array({"content-type", "application/json"})});
  if (!bearer.empty()) headers.push_back(Json::array({"authorization", "Bearer " + bearer}));
  const Json request{{"method", method}, {"url", url}, {"headers", headers}};
  return Json{{"token", token},
              {"top", true},
              {"command", "http_open"},
              {"headers", {{"x-kelvor-request", request.dump()}, {"x-kelvor-send", key}}},
              {"text", "{}"}};
}

// A reply of the HTTP bridge: status and body text (the body whole, as a small answer carries it).
std::optional<std::pair<int, std::string>> http_reply(std::uint64_t id) {
  const auto value = success(id);
  if (!value || !value->is_object() || !value->contains("status") || !(*value)["status"].is_number_integer())
    return std::nullopt;
  std::string body;
  if (value->contains("body") && (*value)["body"].is_object() && (*value)["body"].contains("$text"))
    body = (*value)["body"]["$text"].get<std::string>();
  return std::make_pair((*value)["status"].get<int>(), body);
}

// The apps' light or dark setting, read as the program must read it.
bool apps_dark() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    return false;
  return light == 0;
}

// The colour the window erases its background with, asked into a bitmap of our own, so that
// nothing on the display is read. GDI is the program's (this library links only what every
// stand-in needs), found in the process.
std::optional<COLORREF> erased_colour(HWND window) {
  HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
  if (!gdi) return std::nullopt;
  const auto fn = [gdi](const char* name) { return reinterpret_cast<void*>(GetProcAddress(gdi, name)); };
  const auto compatible_dc = reinterpret_cast<HDC(WINAPI*)(HDC)>(fn("CreateCompatibleDC"));
  const auto compatible_bitmap = reinterpret_cast<HBITMAP(WINAPI*)(HDC, int, int)>(fn("CreateCompatibleBitmap"));
  const auto select = reinterpret_cast<HGDIOBJ(WINAPI*)(HDC, HGDIOBJ)>(fn("SelectObject"));
  const auto solid = reinterpret_cast<HBRUSH(WINAPI*)(COLORREF)>(fn("CreateSolidBrush"));
  const auto remove = reinterpret_cast<BOOL(WINAPI*)(HGDIOBJ)>(fn("DeleteObject"));
  const auto pixel = reinterpret_cast<COLORREF(WINAPI*)(HDC, int, int)>(fn("GetPixel"));
  const auto remove_dc = reinterpret_cast<BOOL(WINAPI*)(HDC)>(fn("DeleteDC"));
  if (!compatible_dc || !compatible_bitmap || !select || !solid || !remove || !pixel || !remove_dc) return std::nullopt;
  HDC screen = GetDC(nullptr);
  HDC dc = compatible_dc(screen);
  HBITMAP bitmap = compatible_bitmap(screen, 4, 4);
  ReleaseDC(nullptr, screen);
  HGDIOBJ before = select(dc, bitmap);
  const RECT all{0, 0, 4, 4};
  constexpr COLORREF marker_colour = RGB(0x12, 0x34, 0x56);
  HBRUSH marker = solid(marker_colour);
  FillRect(dc, &all, marker);
  remove(marker);
  SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const COLORREF got = pixel(dc, 1, 1);
  select(dc, before);
  remove(bitmap);
  remove_dc(dc);
  if (got == CLR_INVALID || got == marker_colour) return std::nullopt;
  return got;
}

std::string hex_colour(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

// ---- The self-test's play ----
// When the program runs with --self-test, the stand-in is the page's self-test script: it loads
// the page, then posts what that script posts (the interface drawn, a round trip, the heartbeat
// through the HTTP bridge without a session, each reported through the self-test's command) and
// leaves the verdict, the report and the closing of the window to the program.

bool self_testing() {
  const wchar_t* line = GetCommandLineW();
  return line && std::wcsstr(line, L"--self-test") != nullptr;
}

Json self_test_step(const std::string& token, const std::string& step, bool ok, const std::string& detail,
                    std::optional<int> status = std::nullopt) {
  Json message = bridge_message(token, "self_test_step");
  message["args"] = Json{{"step", step}, {"ok", ok}, {"detail", detail}};
  if (status) message["args"]["status"] = *status;
  return message;
}

void start_self_test(Play& p) {
  const std::string page = p.navigations.front();
  const std::string heartbeat = std::string(kelvor::config::service_url) + "/api/staff/heartbeat";
  constexpr auto npos = std::string::npos;
  // Loaded as the view loads it, then drawn: the script's first report.
  p.steps.push_back(
      {[&p, page, heartbeat] {
         Report& r = p.report;
         r.check("self-test: the page asked for is the app's page", page == std::string(origin) + "/index.html", page);
         p.token = token_of(p.document_script);
         r.check("self-test: the document-created script carries the bridge's token", p.token.size() == 32);
         const std::size_t bridge = p.document_script.find("__KELVOR_HOST__");
         const std::size_t script = p.document_script.find("\"self_test_step\"");
         r.check("self-test: after the bridge, the self-test's script, calling the service's heartbeat",
                 bridge != npos && script != npos && script > bridge &&
                     p.document_script.find(Json(heartbeat).dump()) != npos);
         Response* served = ask_resource(page);
         r.check("self-test: the page is served", served && served->status == 200);
         if (served) served->Release();
         post_message(page, envelope(101, self_test_step(p.token, "interface", true, std::string(product))));
       },
       [] { return answered({101}); },
       [&p, page](bool in_time) {
         p.report.check("self-test: the interface's report is taken", in_time && success(101).has_value(),
                        answer_text(101));
         post_message(page, envelope(102, bridge_message(p.token, "app_version")));
       },
       10000});
  // The round trip, and what it answered.
  p.steps.push_back({nullptr, [] { return answered({102}); },
                     [&p, page](bool) {
                       const auto version = success(102);
                       const bool got = version && version->is_string();
                       p.report.check("self-test: the round trip is answered", got, answer_text(102));
                       post_message(page, envelope(103, self_test_step(p.token, "bridge", got,
                                                                       got ? version->get<std::string>()
                                                                           : refusal(102).value_or("no answer"))));
                     },
                     10000});
  // The heartbeat without a session, through the program's HTTP bridge to the service.
  p.steps.push_back({nullptr, [] { return answered({103}); },
                     [&p, page, heartbeat](bool) {
                       p.report.check("self-test: the bridge's report is taken", success(103).has_value(),
                                      answer_text(103));
                       post_message(page, envelope(104, http_message(p.token, "POST", heartbeat, "", "self-test")));
                     },
                     10000});
  p.steps.push_back(
      {nullptr, [] { return answered({104}); },
       [&p, page](bool) {
         const auto reply = http_reply(104);
         p.report.check("self-test: the heartbeat is answered by the service", reply.has_value(), answer_text(104));
         p.report.check("self-test: every answer reached the view on the UI thread", p.answers_off_thread == 0);
         // The last report: the program closes its window once it has its verdict.
         const Json last =
             reply ? self_test_step(p.token, "service", true, "answered " + std::to_string(reply->first), reply->first)
                   : self_test_step(p.token, "service", false, refusal(104).value_or("no answer"));
         post_message(page, envelope(105, last));
       },
       60000});
  SetTimer(p.helper, tick_timer, 20, nullptr);
  p.tick();
}

// ---- end of the self-test's play ----

void Play::start() {
  if (self_testing()) return start_self_test(*this);
  const std::string page = navigations.front();
  const std::string app_filter = std::string(origin) + "/*";

  Step setup;
  setup.timeout_ms = 0;
  setup.begin = [this, page, app_filter] {
    Report& r = report;
    r.check("the view is made visible", visible);
    RECT client{};
    GetClientRect(parent, &client);
    r.check(
        "the view fills the window", bounds_set && EqualRect(&bounds, &client) && client.right > 0,
        "bounds " + std::to_string(bounds.right - bounds.left) + " x " + std::to_string(bounds.bottom - bounds.top));
    r.check("host objects are off",
            settings->written[Settings::host_objects] && settings->values[Settings::host_objects] == FALSE);
    r.check("the status bar is off",
            settings->written[Settings::status_bar] && settings->values[Settings::status_bar] == FALSE);
    const BOOL tools = kelvor::config::automation ? TRUE : FALSE;
    r.check(std::string("the developer tools are ") + (tools ? "on (automation build)" : "off"),
            settings->written[Settings::dev_tools] && settings->values[Settings::dev_tools] == tools);
    r.check("one resource filter: the app's origin, every kind of request",
            filters.size() == 1 && filters[0].first == app_filter && filters[0].second == wv2::web_resource_context_all,
            filters.empty() ? "none" : filters[0].first + " " + std::to_string(filters[0].second));
    r.check("the handlers are registered (resources, messages, navigation, frame navigation, new windows)",
            on_resource && on_message && on_navigation && on_frame_navigation && on_new_window);
    const std::string guard = "if (location.origin === \"" + std::string(origin) + "\") ";
    r.check("the document-created script runs only in the app's origin", document_script.starts_with(guard));
    r.check("it defines the bridge over the view's messages",
            document_script.find("__KELVOR_HOST__") != std::string::npos &&
                document_script.find("window.chrome.webview") != std::string::npos &&
                document_script.find("view.postMessage({ id: next, text })") != std::string::npos);
    const std::string found = token_of(document_script);
    r.check("it carries a token of 32 hexadecimal digits",
            found.size() == 32 && found.find_first_not_of("0123456789abcdef") == std::string::npos);
    token = found;
    r.check("the script is registered before the page is asked for", navigations.size() == 1);
    r.check("the page asked for is the app's page", page == std::string(origin) + "/index.html", page);
    // A staff member types at once: the window had the focus before the view was made.
    r.check(
        "the keyboard focus is moved into the view once it is made",
        focus_moves > 0 && focus_reason == 0 && GetFocus() == view_window,
        std::to_string(focus_moves) + " moves, the focus " + (GetFocus() == parent ? "on the window" : "elsewhere"));
    // What the window shows where the page has not painted yet.
    const bool dark = apps_dark();
    const auto painted = erased_colour(parent);
    r.check(
        std::string("the window's background before the page paints is the ") + (dark ? "dark" : "light") + " theme's",
        painted && *painted == (dark ? dark_background : light_background),
        painted ? "got " + hex_colour(*painted) : "nothing painted");
    const wv2::Color shade = view_background;
    r.check("and so is the view's own, shown until the page paints",
            shade.a == 255 && RGB(shade.r, shade.g, shade.b) == (dark ? dark_background : light_background),
            "got " + hex_colour(RGB(shade.r, shade.g, shade.b)));
    if (const auto dpi = env_var("KELVOR_PLAY_DPI")) {
      const UINT seen = GetDpiForWindow(parent);
      r.check("the window is at the display's " + *dpi + " dpi: the program is DPI-aware", std::to_string(seen) == *dpi,
              std::to_string(seen));
    }
  };
  steps.push_back(setup);

  // The staff member goes to another window and comes back: the keys go into the page again.
  steps.push_back(
      {[this] {
         Report& r = report;
         HWND other = CreateWindowExW(0, MAKEINTATOM(view_class()), L"another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
         SetForegroundWindow(other);
         SetFocus(other);
         const bool left = GetFocus() != view_window;
         SetForegroundWindow(parent);
         r.check("back in the window after another one, the focus is in the view", left && GetFocus() == view_window,
                 left ? "the focus is not in the view" : "the focus never left the view");
         DestroyWindow(other);
       },
       nullptr, nullptr, 0});

  // The window moved to a screen of another DPI: it takes the rectangle the system suggests, and
  // the view fills its inner area at the new size.
  steps.push_back(
      {[this] {
         Report& r = report;
         RECT was{};
         GetWindowRect(parent, &was);
         const UINT dpi = GetDpiForWindow(parent);
         RECT suggested{was.left, was.top, was.right + 90, was.bottom + 60};
         SendMessageW(parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
         RECT now{};
         GetWindowRect(parent, &now);
         r.check("after WM_DPICHANGED the window takes the suggested rectangle", EqualRect(&now, &suggested),
                 std::to_string(now.right - now.left) + " x " + std::to_string(now.bottom - now.top));
         RECT client{};
         GetClientRect(parent, &client);
         RECT shown{};
         GetWindowRect(view_window, &shown);
         MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&shown), 2);
         r.check("and the view fills its inner area", EqualRect(&bounds, &client) && EqualRect(&shown, &client),
                 "bounds " + std::to_string(bounds.right - bounds.left) + " x " +
                     std::to_string(bounds.bottom - bounds.top) + ", inner area " + std::to_string(client.right) +
                     " x " + std::to_string(client.bottom));
       },
       nullptr, nullptr, 0});

  // The real runtime asks the handlers before it loads the page the program navigated to.
  steps.push_back({[this, page] {
                     Report& r = report;
                     const auto top = ask_navigation(false, page);
                     r.check("navigating to the app's page is let through", top && !*top);
                     const auto away = ask_navigation(false, std::string(foreign) + "/");
                     r.check("navigating off the app's origin is cancelled", away && *away);
                     const auto look_alike = ask_navigation(false, std::string(origin) + ".example.com/index.html");
                     r.check("a look-alike of the app's origin is cancelled", look_alike && *look_alike);
                     const auto frame_in = ask_navigation(true, std::string(origin) + "/index.html");
                     r.check("a frame of the app's origin is let through", frame_in && !*frame_in);
                     const auto frame_away = ask_navigation(true, std::string(foreign) + "/frame");
                     r.check("a frame off the app's origin is cancelled", frame_away && *frame_away);
                     const auto window_away = ask_new_window(std::string(foreign) + "/");
                     r.check("a new window for another site is handled: nothing opens", window_away && *window_away);
                     const auto window_in = ask_new_window(page);
                     r.check("a new window for the app's page is handled: nothing opens", window_in && *window_in);
                   },
                   nullptr, nullptr, 0});

  steps.push_back(
      {[this, page] {
         const std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: " +
                                    std::string(kelvor::config::service_url) + "; connect-src 'self'";
         if (!ui_dist) {
           report.check("the built interface's folder is given (KELVOR_PLAY_UI_DIST)", false);
           return;
         }
         const fs::path& dist = *ui_dist;
         const auto script = first_asset(dist, ".js");
         const auto sheet = first_asset(dist, ".css");
         report.check("the built interface has a script and a stylesheet", script && sheet, narrow(dist.c_str()));
         check_resource("the page", page, 200, "text/html; charset=utf-8", policy, dist / "index.html");
         if (script)
           check_resource("a script", std::string(origin) + "/" + *script, 200, "text/javascript; charset=utf-8",
                          std::nullopt, dist / *script);
         if (sheet)
           check_resource("a stylesheet", std::string(origin) + "/" + *sheet + "?v=1", 200, "text/css; charset=utf-8",
                          std::nullopt, dist / *sheet);
         // The interface routes its own paths: one that is no file is answered with the page.
         check_resource("a path that is no file", std::string(origin) + "/no/such/file", 200,
                        "text/html; charset=utf-8", policy, dist / "index.html");
         check_resource("another authority of the app's scheme", std::string(scheme) + "://elsewhere/index.html", 404,
                        "text/plain; charset=utf-8", std::nullopt, std::nullopt);
       },
       nullptr, nullptr, 0});

  // Bridge messages as the page script posts them; answers come back as web messages.
  steps.push_back({[this, page] {
                     post_message(page, "\"not an envelope\"");
                     post_message(page, envelope(1, bridge_message(token, "app_name")));
                     post_message(page, envelope(2, bridge_message(std::string(32, '0'), "app_name")));
                     post_message(page, envelope(3, bridge_message(token, "app_name", false)));
                     post_message(std::string(foreign) + "/", envelope(4, bridge_message(token, "app_name")));
                     post_message(page, envelope(5, bridge_message(token, "no_such_command")));
                   },
                   [] {
                     return answered({1, 2, 3, 4, 5});
                   },
                   [this](bool in_time) {
                     Report& r = report;
                     r.check("the bridge answers within 10 s", in_time);
                     const auto name = success(1);
                     r.check("a message from the app's page is answered", name && *name == product, answer_text(1));
                     const auto wrong = refusal(2);
                     r.check("a message without the script's token is refused",
                             wrong && wrong->find("refused") != std::string::npos, answer_text(2));
                     const auto framed = refusal(3);
                     r.check("a message from a frame is refused",
                             framed && framed->find("refused") != std::string::npos, answer_text(3));
                     const auto away = refusal(4);
                     r.check("a message from a foreign origin is refused",
                             away && *away == "command refused: the message is not from this page", answer_text(4));
                     const auto unknown = refusal(5);
                     r.check("an unknown command is refused",
                             unknown && unknown->find("unknown command") != std::string::npos, answer_text(5));
                     r.check("a message that is no envelope gets no answer",
                             answers.size() == 5 && answers_unreadable == 0,
                             std::to_string(answers.size()) + " answers");
                   },
                   10000});

  // A heartbeat through the HTTP bridge: WinHTTP to the service, trusted as the program trusts it.
  const auto session = env_var("KELVOR_PLAY_SESSION");
  const auto account = env_var("KELVOR_PLAY_ACCOUNT");
  const std::string service = std::string(kelvor::config::service_url);
  steps.push_back(
      {[this, session, service] {
         if (!session) return;
         post_message(navigations.front(), envelope(10, http_message(token, "POST", service + "/api/staff/heartbeat",
                                                                     *session, "heartbeat")));
         post_message(navigations.front(), envelope(11, http_message(token, "POST", service + "/api/staff/heartbeat",
                                                                     std::string(43, 'x'), "stranger")));
         post_message(navigations.front(),
                      envelope(12, http_message(token, "GET", std::string(foreign) + "/", "", "away")));
       },
       [session] {
         return !session || answered({10, 11, 12});
       },
       [this, session, account](bool in_time) {
         Report& r = report;
         if (!session) {
           r.check("a session for the heartbeat is given (KELVOR_PLAY_SESSION)", false);
           return;
         }
         r.check("the HTTP bridge answers within 60 s", in_time);
         const auto beat = http_reply(10);
         const Json profile = beat ? Json::parse(beat->second, nullptr, false) : Json();
         r.check("the heartbeat is answered 200 by the service", beat && beat->first == 200,
                 beat ? "status " + std::to_string(beat->first) : answer_text(10));
         r.check("with the signed-in account's profile", profile.is_object() && profile.contains("serverTime") &&
                                                             account &&
                                                             profile.value("name", std::string()) == *account);
         const auto stranger = http_reply(11);
         r.check("a heartbeat of an unknown session is answered 401", stranger && stranger->first == 401,
                 stranger ? "status " + std::to_string(stranger->first) : answer_text(11));
         const auto away = refusal(12);
         r.check("a request off the service is refused by the bridge", away.has_value(), answer_text(12));
       },
       60000});

  // Failed page processes: the program loads its page again, a few times, then gives up and
  // says so in place of the view. Its handler navigates at once, on this thread.
  steps.push_back(
      {[this, page] {
         Report& r = report;
         r.check("a process-failed handler is registered", bool(on_process_failed));
         if (!on_process_failed) return;
         struct Case {
           wv2::ProcessFailedKind kind;
           const char* what;
           bool reloads;
         };
         const Case cases[] = {
             {wv2::ProcessFailedKind::frame_render_exited, "a frame's process ended: the page is left as it is", false},
             {wv2::ProcessFailedKind::render_exited, "the page's process ended: the page is loaded again", true},
             {wv2::ProcessFailedKind::render_unresponsive, "the page hangs: the page is loaded again", true},
             {wv2::ProcessFailedKind::render_exited, "it ended again: the page is loaded a third time", true},
             {wv2::ProcessFailedKind::render_exited, "a fourth time within the minute: not loaded again", false},
         };
         for (const Case& c : cases) {
           const std::size_t before = navigations.size();
           auto* args = new ProcessFailedArgs();
           args->kind = c.kind;
           on_process_failed->Invoke(view, args);
           args->Release();
           const std::size_t made = navigations.size() - before;
           r.check(c.what, c.reloads ? made == 1 && navigations.back() == page : made == 0,
                   std::to_string(made) + " navigations");
         }
         r.check("and the view is hidden for the window's own message", !visible);
       },
       nullptr, nullptr, 0});

  steps.push_back({[this] {
                     report.check("every answer reached the view on the UI thread", answers_off_thread == 0);
                     // Closed as the staff member would: the program must end with status 0.
                     PostMessageW(parent, WM_CLOSE, 0, 0);
                   },
                   nullptr, nullptr, 0});

  SetTimer(helper, tick_timer, 20, nullptr);
  tick();
}

void Play::tick() {
  if (in_tick) return;
  in_tick = true;
  run_steps();
  in_tick = false;
  if (current >= steps.size()) KillTimer(helper, tick_timer);
}

void Play::run_steps() {
  while (!closed && current < steps.size()) {
    Step& step = steps[current];
    if (!step_begun) {
      step_begun = true;
      step_started = GetTickCount();
      if (step.begin) step.begin();
      if (closed) return;
    }
    const bool ready = !step.ready || step.ready();
    const bool late = GetTickCount() - step_started >= step.timeout_ms;
    if (!ready && !late) return;  // the next tick looks again
    if (step.end) step.end(ready);
    ++current;
    step_begun = false;
  }
}

// Checks the options the program gives, as a real runtime reads them.
void check_options(IUnknown* given) {
  Report& r = play->report;
  wv2::ICoreWebView2EnvironmentOptions* options = nullptr;
  if (!given || FAILED(given->QueryInterface(wv2::IID_EnvironmentOptions, reinterpret_cast<void**>(&options))) ||
      !options) {
    r.check("environment options are given", false);
    return;
  }
  LPWSTR raw = nullptr;
  options->get_AdditionalBrowserArguments(&raw);
  const std::string arguments = take(raw);
  r.check("the web view is told to use no proxy", arguments.find("--no-proxy-server") != std::string::npos, arguments);
  raw = nullptr;
  options->get_TargetCompatibleBrowserVersion(&raw);
  const std::string target = take(raw);
  const auto wanted = version_parts(target);
  r.check("the target runtime version is at least the one with custom schemes (" + std::string(least_target) + ")",
          wanted && *wanted >= *version_parts(least_target), target);
  r.check("and no newer than this runtime", wanted && *wanted <= *version_parts(runtime_version), target);
  // A string the program did not set is null, as the runtime's own options object answers.
  raw = reinterpret_cast<LPWSTR>(1);
  const HRESULT language = options->get_Language(&raw);
  const bool untouched = raw == reinterpret_cast<LPWSTR>(1);
  r.check("an option it does not set (the language) is null", SUCCEEDED(language) && raw == nullptr,
          untouched ? "left as it was" : "\"" + narrow(raw) + "\"");
  if (raw && !untouched) CoTaskMemFree(raw);
  options->Release();

  // The loader asks for every newer options interface: each is given or refused as COM says.
  int refused = 0;
  bool answered = true;
  for (const GUID& iid : newer_options) {
    void* out = reinterpret_cast<void*>(1);
    const HRESULT asked = given->QueryInterface(iid, &out);
    if (asked == S_OK && out && out != reinterpret_cast<void*>(1)) {
      static_cast<IUnknown*>(out)->Release();
    } else if (asked == E_NOINTERFACE && out == nullptr) {
      ++refused;
    } else {
      answered = false;
    }
  }
  r.check("each newer options interface (2 to 8) is given, or refused with E_NOINTERFACE and null", answered,
          std::to_string(refused) + " refused");

  wv2::ICoreWebView2EnvironmentOptions4* schemes = nullptr;
  if (FAILED(given->QueryInterface(wv2::IID_EnvironmentOptions4, reinterpret_cast<void**>(&schemes))) || !schemes) {
    r.check("custom schemes are registered", false);
    return;
  }
  UINT32 count = 0;
  wv2::ICoreWebView2CustomSchemeRegistration** list = nullptr;
  const HRESULT got = schemes->GetCustomSchemeRegistrations(&count, &list);
  schemes->Release();
  r.check("one custom scheme is registered", SUCCEEDED(got) && count == 1 && list, std::to_string(count));
  for (UINT32 i = 0; SUCCEEDED(got) && list && i < count; ++i) {
    wv2::ICoreWebView2CustomSchemeRegistration* one = list[i];
    if (i == 0) {
      raw = nullptr;
      one->get_SchemeName(&raw);
      const std::string name = take(raw);
      r.check("it is the app's scheme", name == scheme, name);
      BOOL secure = FALSE;
      BOOL authority = FALSE;
      one->get_TreatAsSecure(&secure);
      one->get_HasAuthorityComponent(&authority);
      r.check("it is treated as secure", secure != FALSE);
      r.check("it has an authority, so the app is an origin of its own", authority != FALSE);
      UINT32 origins = 0;
      LPWSTR* names = nullptr;
      const HRESULT listed = one->GetAllowedOrigins(&origins, &names);
      r.check("no other origin may ask for its files", SUCCEEDED(listed) && origins == 0, std::to_string(origins));
      for (UINT32 k = 0; names && k < origins; ++k) CoTaskMemFree(names[k]);
      if (names) CoTaskMemFree(names);
    }
    one->Release();
  }
  if (list) CoTaskMemFree(list);
}

// The text of a message box: its static controls, one after another.
std::string box_text(HWND box) {
  std::string text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t kind[32] = {};
        GetClassNameW(child, kind, 32);
        if (lstrcmpiW(kind, L"Static") != 0) return TRUE;
        wchar_t line[2048] = {};
        GetWindowTextW(child, line, 2048);
        *reinterpret_cast<std::string*>(data) += narrow(line);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// In a failure's play: the program must end with a message box naming the failure and its code.
// The box is read and answered here, on the thread whose modal loop runs it.
void watch_for_box() {
  if (!play || !play->failing) return;
  Report& r = play->report;
  HWND box = nullptr;
  EnumThreadWindows(
      play->ui_thread,
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t kind[16] = {};
        GetClassNameW(window, kind, 16);
        if (lstrcmpW(kind, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  const std::string code = [] {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(play->failing->code));
    return std::string(text);
  }();
  if (!box) {
    if (GetTickCount() - play->failing_since < 30000) return;
    KillTimer(play->helper, box_timer);
    r.check("a message box says that the web view could not start, with the code " + code, false,
            std::string("none within 30 s; the window is ") + (IsWindow(play->parent) ? "still open" : "gone"));
    r.end();
    if (IsWindow(play->parent)) PostMessageW(play->parent, WM_CLOSE, 0, 0);
    return;
  }
  KillTimer(play->helper, box_timer);
  const std::string text = box_text(box);
  r.check("a message box says that the web view could not start, with the code " + code,
          text.find("could not start its web view") != std::string::npos && text.find(code) != std::string::npos, text);
  r.check("and the window is gone", !IsWindow(play->parent));
  r.end();
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// A window class of the stand-in's own module, registered once per name.
ATOM register_class(const wchar_t* name, WNDPROC procedure) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&helper_procedure), &self);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = procedure;
  wc.hInstance = self;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

ATOM view_class() {
  static const ATOM atom = register_class(L"kelvor-fake-runtime-view", DefWindowProcW);
  return atom;
}

ATOM helper_class() {
  static const ATOM atom = register_class(L"kelvor-fake-runtime-play", helper_procedure);
  return atom;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, wv2::RuntimeKind kind, LPCWSTR profile, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (kind != wv2::RuntimeKind::installed) return E_INVALIDARG;
  const auto report = env_var("KELVOR_PLAY_REPORT");
  if (!report || play) {
    handler->AddRef();  // kept, never invoked: the environment is always on its way
    return S_OK;
  }

  play = new Play();  // lives as long as the process: the program may call in until it ends
  play->report.open(*report);
  play->ui_thread = GetCurrentThreadId();
  if (const auto dist = env_var("KELVOR_PLAY_UI_DIST")) play->ui_dist = fs::path(widen(*dist));
  std::error_code ec;
  play->report.check("the profile folder is given and exists", profile && fs::is_directory(fs::path(profile), ec));
  check_options(options);

  play->helper =
      CreateWindowExW(0, MAKEINTATOM(helper_class()), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!play->helper) return E_FAIL;
  if (const auto fail = env_var("KELVOR_PLAY_FAIL")) {
    for (const Failure& f : failures)
      if (f.name == *fail) play->failing = f;
    if (!play->failing) {
      play->report.check("KELVOR_PLAY_FAIL names a failure this stand-in plays", false, *fail);
      play->report.end();
      return E_INVALIDARG;
    }
    play->failing_since = GetTickCount();
    SetTimer(play->helper, box_timer, 100, nullptr);
  }
  play->settings = new Settings();
  play->view = new View();
  play->controller = new Controller();
  play->environment = new Environment();
  handler->AddRef();
  play->later([handler] {
    handler->Invoke(S_OK, play->environment);
    handler->Release();
  });
  return S_OK;
}
