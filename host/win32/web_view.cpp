/*
 * Starts the WebView2 runtime for the main window and wires the finished view to the app, as a
 * chain of asynchronous steps. start_web_view checks the runtime's version, loads its DLL and
 * calls its environment entry point with EnvironmentOptions, which registers the app's scheme. The
 * environment's completion stores the environment and asks for a controller, and the controller's
 * completion runs make_view. make_view applies settings, registers the resource, message,
 * navigation, new-window and process-failure handlers, and adds the bridge script, whose
 * completion navigates to the start page. The steps share state on Win32MainWindow, and every
 * handler captures the window by reference, so the window must outlive the view.
 */
#include "web_view.hpp"

#include "base/identity.hpp"
#include "bridge/protocol.hpp"
#include "bridge/web_policy.hpp"
#include "webview_logic.hpp"
#include "wide.hpp"

#include <shlwapi.h>

#include <kelvor/config.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace kelvor::host::win32 {
namespace {

namespace fs = std::filesystem;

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

using ProcessFailedHandler = Callback<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::IID_ProcessFailedEventHandler,
                                      wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*>;

// The app's scheme, registered as secure with an authority, so "kelvor://app" is an origin of
// its own and a secure context.
class SchemeRegistration final
    : public ComObject<wv2::ICoreWebView2CustomSchemeRegistration, wv2::IID_CustomSchemeRegistration> {
 public:
  // Copies the widened app_scheme into a task-memory buffer, which the caller frees.
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(widen(app_scheme), name); }
  // Always secure. The setters here accept and drop their values, so the registration's answers
  // stay fixed whatever the runtime writes.
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // Returns an empty list (count 0, null array), not an array of zero length, so the caller has
  // nothing to free.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;  // no other origin may request the app's files
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return give(value, TRUE); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

  // Allocates room for the text plus its terminator and copies both from c_str(). For example, a
  // 6-character name needs (6 + 1) * 2 = 14 bytes. The caller frees the buffer with CoTaskMemFree;
  // on allocation failure, *out is left null.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
  }
  // Writes a BOOL answer, returning E_POINTER when the runtime passes no place for it.
  static HRESULT give(BOOL* out, BOOL value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
};

// One object serves both the base options interface and the scheme-registration interface
// (Options4), each with its own vtable. Its hand-written reference count starts at 1 for the
// creator.
class EnvironmentOptions final : public wv2::ICoreWebView2EnvironmentOptions,
                                 public wv2::ICoreWebView2EnvironmentOptions4 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown gets the same base pointer as the base options interface, so COM identity
    // comparisons see one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, wv2::IID_EnvironmentOptions)) {
      *out = static_cast<wv2::ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, wv2::IID_EnvironmentOptions4)) {
      *out = static_cast<wv2::ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // A successful QueryInterface adds a reference for the caller, who releases it.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is atomic so that AddRef and Release from different threads cannot lose an update.
    // The object deletes itself when the last reference goes.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    // The page's requests go straight to where they are addressed, as the host's own do: not
    // through the system's proxy settings.
    return SchemeRegistration::copy_out(L"--no-proxy-server", v);
  }
  // The setters are accepted and ignored: the runtime reads the fixed answers through the getters
  // only.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return unset(v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    // Custom-scheme registration (ICoreWebView2EnvironmentOptions4) came with SDK 1.0.1587.40,
    // whose APIs need runtime 110.0.1587.40 or later.
    return SchemeRegistration::copy_out(L"110.0.1587.40", v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  // Single sign-on with the system's primary account stays off.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    return SchemeRegistration::give(v, FALSE);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  // Reports exactly one registration, the app's scheme. The array is sized for one pointer to
  // match *count = 1, and both the array and the registration go to the caller.
  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, wv2::ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    auto** list = static_cast<wv2::ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(wv2::ICoreWebView2CustomSchemeRegistration*)));
    // If the array cannot be allocated, no registration is created, so nothing leaks.
    if (!list) return E_OUTOFMEMORY;
    list[0] = new SchemeRegistration();  // the caller releases it
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                         wv2::ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  // A string option we do not set is null, as the runtime's own options object answers: an
  // empty string would be a value ("" as the language) rather than none.
  static HRESULT unset(LPWSTR* v) {
    if (!v) return E_POINTER;
    *v = nullptr;
    return S_OK;
  }
  // Starts at 1: the reference held by whoever called new.
  std::atomic<ULONG> refs_{1};
};

// Answers a page's bridge message. It reads the message's origin (args source) and the view's
// current document (sender source) and lets message_source decide whether they may talk. It then
// hands the envelope's text to the app, with a callback that posts the answer back. Every path
// returns S_OK, so refusals are silent to the runtime.
HRESULT on_web_message(Win32MainWindow& window, wv2::ICoreWebView2* sender,
                       wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // raw is reset to null before each getter, so a getter that fails leaves null rather than the
  // previous, already-taken pointer.
  LPWSTR raw = nullptr;
  args->get_Source(&raw);
  const std::string from = take(raw);
  raw = nullptr;
  sender->get_Source(&raw);
  const std::string shown = take(raw);
  raw = nullptr;
  // Without the JSON text there is no envelope, so there is nothing to answer.
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  // The runtime hands over the whole message; one larger than any the page script sends is not
  // converted or parsed, and has nobody to answer.
  const auto units = page_message_units(raw, page_message_max_bytes);
  // units holds the message's length in wide characters when it is within page_message_max_bytes.
  // Otherwise no text is made.
  const std::string json = units ? narrow(std::wstring_view(raw, *units)) : std::string();
  // Freed after narrowing and before either early return below, so both paths release the
  // runtime's buffer.
  if (raw) CoTaskMemFree(raw);
  if (!units) return S_OK;
  auto envelope = read_envelope(json);
  if (!envelope) return S_OK;  // not our script's message: there is nobody to answer
  ComPtr<wv2::ICoreWebView2> view;
  view.hold(window.view.p);
  // The envelope id is copied so the answer can be matched to its request on the page, even when
  // it comes later.
  const std::uint64_t id = envelope->id;
  HWND hwnd = window.hwnd;
  // The callback captures only values: the window handle, the raw view pointer and the id. It can
  // run after this handler has returned.
  auto deliver = [hwnd, view = window.view.p, id](Result<std::string> answer) {
    // On the main thread; the view lives as long as the window.
    if (!IsWindow(hwnd)) return;
    const std::wstring message = widen(answer_message(id, answer));
    view->PostWebMessageAsJson(message.c_str());
  };
  // A source that is refused still gets an answer, carrying the error, under the same id.
  auto source = message_source(from, shown);
  if (!source) {
    deliver(source.error());
    return S_OK;
  }
  // The app answers through deliver, now or later.
  window.app.on_message(envelope->text, *source, deliver);
  return S_OK;
}

// Serves every request under the app's origin from the app's assets. The URI and its resource path
// go to answer_asset, and answer_resource turns the result into a status, reason, headers and
// body. That answer becomes a response built from a memory stream.
HRESULT on_resource(Win32MainWindow& window, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  // A missing request leaves the event without a response.
  if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const std::string uri = take(raw);
  const ResourceAnswer answer = answer_resource(window.app.answer_asset(uri, resource_path(uri)));
  IStream* stream =
      SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(), static_cast<UINT>(answer.body.size()));
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  const std::wstring reason = widen(answer.reason);
  const std::wstring headers = widen(answer.headers);
  const HRESULT made = window.environment->CreateWebResourceResponse(stream, answer.status, reason.c_str(),
                                                                     headers.c_str(), response.out());
  // Our reference to the stream is dropped once the response has been asked for, whether or not it
  // was made.
  if (stream) stream->Release();
  // The response is set only when it was made; otherwise the event is left as it came.
  if (SUCCEEDED(made) && response) args->put_Response(response.p);
  return S_OK;
}

// A page process that ended unasked leaves the view blank: load the page again, within limits.
HRESULT on_process_failed(Win32MainWindow& window, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  // The kind arrives as a raw int and is cast to ProcessFailedKind. Values the enum does not name
  // fall to default.
  int raw = 0;
  if (FAILED(args->get_ProcessFailedKind(&raw))) return S_OK;
  // Only a render process that exited or hung leads to a reload; frame and helper kinds are left
  // alone.
  switch (static_cast<wv2::ProcessFailedKind>(raw)) {
    case wv2::ProcessFailedKind::browser_exited:
      // The whole web view went with it; nothing is left to load a page into.
      window.show_page_failure(page_failure_text(PageEnd::crashed));
      return S_OK;
    case wv2::ProcessFailedKind::render_exited:
    case wv2::ProcessFailedKind::render_unresponsive:
      break;
    default:
      return S_OK;  // a frame's or a helper's process: the runtime starts another by itself
  }
  // recovery keeps the history of earlier endings across calls, so repeated crashes stop
  // reloading. Its answer decides between loading the start page again and showing the failure
  // text.
  if (window.recovery.page_ended(PageRecovery::Clock::now()) == PageRecovery::Action::reload) {
    const std::wstring start = widen(window.app.start_uri());
    window.view->Navigate(start.c_str());
  } else {
    window.show_page_failure(page_failure_text(PageEnd::crashed));
  }
  return S_OK;
}

// Finishes the view once the controller exists. It applies settings, registers the handlers and
// adds the bridge script, whose completion starts navigation. It then sets the background, fits
// the view, shows it and passes focus on. A failure to get the core view or to add the script ends
// the program.
void make_view(Win32MainWindow& window, wv2::ICoreWebView2Controller* controller) {
  // The controller is stored first, so the window holds it even on the failure path below.
  window.controller.hold(controller);
  if (const HRESULT got = controller->get_CoreWebView2(window.view.out()); FAILED(got) || !window.view) {
    // A call that succeeds but yields no view is reported as E_POINTER.
    window.end_with_failure(with_code("the web view could not be made", FAILED(got) ? got : E_POINTER));
    return;
  }
  wv2::ICoreWebView2* view = window.view.p;
  ComPtr<wv2::ICoreWebView2Settings> settings;
  // If settings cannot be read, the runtime's defaults stay in force and setup continues.
  if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // Developer tools are on only in automation builds.
    settings->put_AreDevToolsEnabled(kelvor::config::automation ? TRUE : FALSE);
  }
  // One token is reused for every registration. Its value is overwritten each time and none is
  // removed, so the handlers last as long as the view.
  wv2::EventRegistrationToken token{};
  const std::string filter = std::string(app_origin) + "/*";
  view->AddWebResourceRequestedFilter(widen(filter).c_str(), wv2::web_resource_context_all);
  auto* resources =
      new ResourceHandler([&window](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* a) {
        return on_resource(window, a);
      });
  view->add_WebResourceRequested(resources, &token);
  // Our creation reference is dropped right after registering. The same pattern follows for each
  // handler below.
  resources->Release();
  auto* messages =
      new MessageHandler([&window](wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* a) {
        return on_web_message(window, sender, a);
      });
  view->add_WebMessageReceived(messages, &token);
  messages->Release();
  // Runs for the top page and, through the second registration, for every frame. A refused URI is
  // cancelled before it loads.
  auto* navigation = new NavigationHandler([](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* a) {
    LPWSTR raw = nullptr;
    a->get_Uri(&raw);
    if (refuse_navigation(take(raw))) a->put_Cancel(TRUE);
    return S_OK;
  });
  view->add_NavigationStarting(navigation, &token);
  // The same handler object is registered twice, once for frames.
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
                             window.app.page_script(post_expression);
  // Navigation starts only after the runtime confirms the script. This ordering ensures that the
  // first document already gets the bridge.
  auto* added = new ScriptAdded([&window](HRESULT result, LPCWSTR) {
    if (FAILED(result)) {
      window.end_with_failure(with_code("the command bridge could not be set up", result));
      return S_OK;
    }
    const std::wstring start = widen(window.app.start_uri());
    window.view->Navigate(start.c_str());
    return S_OK;
  });
  // Refused at once, the completion never comes: without this the window would stay blank.
  const HRESULT registered = view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added);
  added->Release();
  if (FAILED(registered)) {
    window.end_with_failure(with_code("the command bridge could not be set up", registered));
    return;
  }
  // Registered only once the bridge script was accepted; on a script failure, the function has
  // already returned.
  auto* failed = new ProcessFailedHandler([&window](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* a) {
    return on_process_failed(window, a);
  });
  view->add_ProcessFailed(failed, &token);
  failed->Release();
  // The background, bounds and visibility are set last, on a view that is fully wired.
  set_view_background(window);
  window.fit_view();
  controller->put_IsVisible(TRUE);
  // The window took the keyboard focus before the view existed, and only the view can pass it
  // on to the page: a staff member's first keys belong in the sign-in's fields.
  if (GetFocus() == window.hwnd) controller->MoveFocus(wv2::move_focus_programmatic);
}

}  // namespace

// Sets the view's default background to the window's colour, fully opaque. It returns quietly when
// no controller exists yet or when the controller lacks the second interface. For example, a
// background of RGB(32,32,32) becomes Color{255,32,32,32}.
void set_view_background(Win32MainWindow& window) {
  if (!window.controller) return;
  ComPtr<wv2::ICoreWebView2Controller2> controller;
  if (FAILED(window.controller->QueryInterface(wv2::IID_Controller2, reinterpret_cast<void**>(controller.out()))) ||
      !controller)
    return;  // every runtime the program starts on has it
  const COLORREF c = window.background();
  controller->put_DefaultBackgroundColor(wv2::Color{255, GetRValue(c), GetGValue(c), GetBValue(c)});
}

// Checks the runtime's version, loads its DLL and calls its environment entry point. It returns
// once the start has been asked for. A refusal now comes back as a Result; later steps report
// failure through window.end_with_failure.
Result<void> start_web_view(Win32MainWindow& window, const WebViewRuntime& runtime, const fs::path& profile) {
  const std::string version = narrow(runtime.version);
  // Without custom schemes the app's own would be an external protocol: a blank page.
  if (!runtime_at_least(version)) return fail(runtime_too_old_text(version));
  // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes Windows look for the DLL's own
  // dependencies in its folder. The module is kept loaded here, since the environment's code runs
  // from it.
  HMODULE dll = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    // GetLastError is read at once, before any other call can overwrite it.
    const HRESULT why = HRESULT_FROM_WIN32(GetLastError());
    return fail(with_code("the web-view runtime " + version + " could not be loaded", why));
  }
  auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) {
    const HRESULT why = HRESULT_FROM_WIN32(GetLastError());
    return fail(with_code("the web-view runtime " + version + " has no environment entry point", why));
  }
  auto* options = new EnvironmentOptions();
  // Captures the window by reference: the window must live until this completion has run.
  auto* done = new EnvironmentDone([&window](HRESULT result, wv2::ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
      window.end_with_failure(
          with_code("the web view's environment could not be made", FAILED(result) ? result : E_POINTER));
      return S_OK;
    }
    window.environment.hold(environment);
    // Asks for the controller inside the environment's completion, because the controller needs
    // the environment that has only just arrived.
    auto* made = new ControllerDone([&window](HRESULT r, wv2::ICoreWebView2Controller* controller) {
      if (FAILED(r) || !controller) {
        window.end_with_failure(with_code("the web view could not be made", FAILED(r) ? r : E_POINTER));
        return S_OK;
      }
      make_view(window, controller);
      return S_OK;
    });
    // Refused at once, the completion never comes: without this the window would stay blank.
    const HRESULT asked = environment->CreateCoreWebView2Controller(window.hwnd, made);
    made->Release();
    // A request refused at once ends the program, since its completion would never run.
    if (FAILED(asked)) window.end_with_failure(with_code("the web view could not be made", asked));
    return S_OK;
  });
  std::error_code ec;
  // A failure to create the profile folder is dropped into ec and not reported here.
  fs::create_directories(profile, ec);
  // find_webview_runtime() only finds the installed runtime.
  const HRESULT started = create(true, wv2::RuntimeKind::installed, profile.c_str(),
                                 static_cast<wv2::ICoreWebView2EnvironmentOptions*>(options), done);
  // Our references to the options and the handler are dropped once the call returns. Anything the
  // runtime keeps, it holds through its own reference.
  options->Release();
  done->Release();
  // Only a refusal of the start itself returns an error here; the environment arrives later
  // through done.
  if (FAILED(started)) return fail(with_code("the web-view runtime refused to start", started));
  return {};
}

}  // namespace kelvor::host::win32
