// Our own declarations of the WebView2 COM interfaces this program calls or implements, written
// from Microsoft's public interface reference. Only what we use is named; the slots before it
// are declared so that every method sits at its place in the vtable, and nothing after the
// last method we need is declared at all. Every interface derives from IUnknown and uses the
// standard calling convention.
#pragma once

#include <windows.h>

#include <objidl.h>

namespace kelvor::host::win32::wv2 {

// Placeholders for slots we never call: a pointer-sized argument list is enough to keep the
// vtable in order, and nothing calls them.
#define KELVOR_WV2_UNUSED(name) virtual HRESULT STDMETHODCALLTYPE name(void*) = 0

// The value the runtime writes on each add_ registration, naming that handler for a later remove_.
struct EventRegistrationToken {
  __int64 value;
};

// Declared ahead so the handler interfaces below can name them in their Invoke signatures.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// Builds a GUID at compile time, in the order of its fields: a 32-bit part, two 16-bit parts, then
// eight bytes. Because of this, the IIDs below are constants that QueryInterface and IsEqualIID
// can compare against.
constexpr GUID make_guid(unsigned long a, unsigned short b, unsigned short c, unsigned char d0, unsigned char d1,
                         unsigned char d2, unsigned char d3, unsigned char d4, unsigned char d5, unsigned char d6,
                         unsigned char d7) {
  return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

// ---- Handlers we implement (the runtime calls Invoke) ----

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID IID_EnvironmentCompletedHandler =
    make_guid(0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d);
// Called once the environment is made. The code treats a failing result or a null environment as
// failure, reporting null as E_POINTER.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID IID_ControllerCompletedHandler =
    make_guid(0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c);
// Called once the controller is made. As with the environment, a success with a null controller is
// handled as a failure.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs;
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr GUID IID_WebMessageReceivedEventHandler =
    make_guid(0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2);
// The event handlers take the view that raised the event and its arguments. In the shown handlers,
// Invoke always returns S_OK, whatever happened.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs;
// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr GUID IID_NavigationStartingEventHandler =
    make_guid(0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3);
// One handler type serves both the page's navigation and its frames' navigation, as both events
// pass the same argument interface.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs;
// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr GUID IID_NewWindowRequestedEventHandler =
    make_guid(0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51);
// Raised when the page asks for a new window; the argument interface below lets the handler mark
// the request as handled.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs;
// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}
inline constexpr GUID IID_ProcessFailedEventHandler =
    make_guid(0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1);
// Raised when one of the view's processes ends. The arguments report which kind, read as an int.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs;
// {AB00B74C-15F1-4646-80E8-E76341D25D71}
inline constexpr GUID IID_WebResourceRequestedEventHandler =
    make_guid(0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71);
// Raised for requests matching a filter added with AddWebResourceRequestedFilter; the handler may
// set a response on the arguments.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}
inline constexpr GUID IID_AddScriptCompletedHandler =
    make_guid(0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17);
// Called once the runtime has accepted or refused a document-creation script. The id names the
// script; the code reads only the result.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

// ---- Environment options we implement (the runtime reads them) ----

// {2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}
inline constexpr GUID IID_EnvironmentOptions =
    make_guid(0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5);
// The options the runtime reads when it makes the environment, in vtable order. Each string getter
// hands back memory the caller frees, and a null string means the option is unset.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// {D60AC92C-37A6-4B26-A39E-95CFE59047BB}
inline constexpr GUID IID_CustomSchemeRegistration =
    make_guid(0xd60ac92c, 0x37a6, 0x4b26, 0xa3, 0x9e, 0x95, 0xcf, 0xe5, 0x90, 0x47, 0xbb);
// Describes one custom scheme: its name, whether it counts as secure, which other origins may
// request it, and whether its URIs carry an authority.
struct ICoreWebView2CustomSchemeRegistration : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) = 0;
  // The origins come back as a task-memory array of task-memory strings, with their count; a count
  // of 0 goes with a null array.
  virtual HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) = 0;
};

// {AC52D13F-0D38-475A-9DCA-876580D6793E}
inline constexpr GUID IID_EnvironmentOptions4 =
    make_guid(0xac52d13f, 0x0d38, 0x475a, 0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e);
// A separate interface from the base options, derived from IUnknown rather than from them. The
// runtime reaches it through QueryInterface, which is why one object implements both.
struct ICoreWebView2EnvironmentOptions4 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) = 0;
};

// ---- Objects the runtime gives us ----

struct ICoreWebView2Environment : IUnknown {
  // Only the first two slots of the environment are declared. A completion handler receives the
  // controller for the given parent window.
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Builds a response from a stream, a status, a reason phrase and the headers as a single string.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
};

// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC: focus goes to the element that had it last, or
// the page's default one.
inline constexpr int move_focus_programmatic = 0;

// Every slot up to get_CoreWebView2 is declared, because ICoreWebView2Controller2 continues the
// vtable right after it. Adding or removing any slot here would shift its methods.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  // A placeholder slot, declared with one pointer argument. Its real signature differs, but as
  // nothing calls it, only its place in the count matters.
  KELVOR_WV2_UNUSED(get_ZoomFactor);
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  KELVOR_WV2_UNUSED(add_ZoomFactorChanged_);  // (handler, token)
  KELVOR_WV2_UNUSED(remove_ZoomFactorChanged);
  KELVOR_WV2_UNUSED(SetBoundsAndZoomFactor_);
  // Takes one of the focus-reason values, such as move_focus_programmatic.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  KELVOR_WV2_UNUSED(add_MoveFocusRequested_);
  KELVOR_WV2_UNUSED(remove_MoveFocusRequested);
  KELVOR_WV2_UNUSED(add_GotFocus_);
  KELVOR_WV2_UNUSED(remove_GotFocus);
  KELVOR_WV2_UNUSED(add_LostFocus_);
  KELVOR_WV2_UNUSED(remove_LostFocus);
  KELVOR_WV2_UNUSED(add_AcceleratorKeyPressed_);
  KELVOR_WV2_UNUSED(remove_AcceleratorKeyPressed);
  KELVOR_WV2_UNUSED(get_ParentWindow);
  KELVOR_WV2_UNUSED(put_ParentWindow);
  // Declared with its real signature, between the placeholders and the last slot.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The last slot of the first controller interface; it hands out the view, with a reference for
  // the caller.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// COREWEBVIEW2_COLOR: the view's colours, alpha first.
struct Color {
  // Alpha first, then red, green and blue. The struct is passed by value to
  // put_DefaultBackgroundColor, so the field order must stay as declared.
  BYTE a;
  BYTE r;
  BYTE g;
  BYTE b;
};

// {C979903E-D4CA-4228-92EB-47EE3FA96EAB}
inline constexpr GUID IID_Controller2 =
    make_guid(0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab);
// Derives from the first controller interface, so its two methods take the next slots after
// get_CoreWebView2. It is obtained with QueryInterface on IID_Controller2.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// All the settings' getter and setter pairs, in vtable order. The shown code sets only host
// objects, the status bar and developer tools.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int web_resource_context_all = 0;

// The view's methods in vtable order, up to AddWebResourceRequestedFilter. Each event's add_ is
// followed by its remove_, declared here as a placeholder.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  // Hands back the current document's URI as a task-memory string; on_web_message compares it with
  // the message's source.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  KELVOR_WV2_UNUSED(NavigateToString);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  KELVOR_WV2_UNUSED(remove_NavigationStarting);
  KELVOR_WV2_UNUSED(add_ContentLoading_);
  KELVOR_WV2_UNUSED(remove_ContentLoading);
  KELVOR_WV2_UNUSED(add_SourceChanged_);
  KELVOR_WV2_UNUSED(remove_SourceChanged);
  KELVOR_WV2_UNUSED(add_HistoryChanged_);
  KELVOR_WV2_UNUSED(remove_HistoryChanged);
  KELVOR_WV2_UNUSED(add_NavigationCompleted_);
  KELVOR_WV2_UNUSED(remove_NavigationCompleted);
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                EventRegistrationToken* token) = 0;
  KELVOR_WV2_UNUSED(remove_FrameNavigationStarting);
  KELVOR_WV2_UNUSED(add_FrameNavigationCompleted_);
  KELVOR_WV2_UNUSED(remove_FrameNavigationCompleted);
  KELVOR_WV2_UNUSED(add_ScriptDialogOpening_);
  KELVOR_WV2_UNUSED(remove_ScriptDialogOpening);
  KELVOR_WV2_UNUSED(add_PermissionRequested_);
  KELVOR_WV2_UNUSED(remove_PermissionRequested);
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  KELVOR_WV2_UNUSED(remove_ProcessFailed);
  // The script runs in each new document. The handler reports whether it was accepted, and the
  // view's first navigation waits for that report.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  KELVOR_WV2_UNUSED(RemoveScriptToExecuteOnDocumentCreated);
  KELVOR_WV2_UNUSED(ExecuteScript_);
  KELVOR_WV2_UNUSED(CapturePreview_);
  KELVOR_WV2_UNUSED(Reload_);
  // Sends JSON text to the page; the bridge's answers go out this way.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  KELVOR_WV2_UNUSED(PostWebMessageAsString);
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  KELVOR_WV2_UNUSED(remove_WebMessageReceived);
  KELVOR_WV2_UNUSED(CallDevToolsProtocolMethod_);
  KELVOR_WV2_UNUSED(get_BrowserProcessId);
  KELVOR_WV2_UNUSED(get_CanGoBack);
  KELVOR_WV2_UNUSED(get_CanGoForward);
  KELVOR_WV2_UNUSED(GoBack_);
  KELVOR_WV2_UNUSED(GoForward_);
  KELVOR_WV2_UNUSED(GetDevToolsProtocolEventReceiver_);
  KELVOR_WV2_UNUSED(Stop_);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  KELVOR_WV2_UNUSED(remove_NewWindowRequested);
  KELVOR_WV2_UNUSED(add_DocumentTitleChanged_);
  KELVOR_WV2_UNUSED(remove_DocumentTitleChanged);
  KELVOR_WV2_UNUSED(get_DocumentTitle);
  KELVOR_WV2_UNUSED(AddHostObjectToScript_);
  KELVOR_WV2_UNUSED(RemoveHostObjectFromScript);
  KELVOR_WV2_UNUSED(OpenDevToolsWindow_);
  KELVOR_WV2_UNUSED(add_ContainsFullScreenElementChanged_);
  KELVOR_WV2_UNUSED(remove_ContainsFullScreenElementChanged);
  KELVOR_WV2_UNUSED(get_ContainsFullScreenElement);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  KELVOR_WV2_UNUSED(remove_WebResourceRequested);
  // The last declared slot. The context value web_resource_context_all matches requests of every
  // kind.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
};

// The message's source URI and its body as JSON text, each a task-memory string for the caller to
// free.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// Only the URI and cancellation are used; the four placeholders keep put_Cancel at its place.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KELVOR_WV2_UNUSED(get_IsUserInitiated);
  KELVOR_WV2_UNUSED(get_IsRedirected);
  KELVOR_WV2_UNUSED(get_RequestHeaders);
  KELVOR_WV2_UNUSED(get_Cancel);
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// put_Handled follows the URI and two placeholders. Setting it without a new window keeps any
// window from opening.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KELVOR_WV2_UNUSED(put_NewWindow);
  KELVOR_WV2_UNUSED(get_NewWindow);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND: which process ended. The browser process takes every view
// of the environment with it; the others leave the view to be reloaded.
enum class ProcessFailedKind : int {
  // The browser process: the whole environment ends with it.
  browser_exited = 0,
  // The page's render process exited; the view can load the page again.
  render_exited = 1,
  // The page's render process stopped answering; it is handled like an exit.
  render_unresponsive = 2,
  // A frame's process ended. It has no case of its own and falls to the default, which ignores it.
  frame_render_exited = 3,
};

// The kind comes back as an int, which the caller casts to ProcessFailedKind.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

// The request's URI comes first; the placeholder keeps get_Method at the third slot.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KELVOR_WV2_UNUSED(put_Uri);
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
};

// No methods are declared: the response only passes from CreateWebResourceResponse to
// put_Response.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// put_Response sits after a placeholder for get_Response. Setting it answers the request with the
// response.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  KELVOR_WV2_UNUSED(get_Response);
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

#undef KELVOR_WV2_UNUSED

// Which runtime the entry point below is asked to start: 0 for the installed (Evergreen)
// runtime found through EdgeUpdate's registry keys, 1 for a fixed-version runtime shipped beside
// the program. Undocumented; public loaders that call the entry point without the vendor's
// loader agree on it (OpenWebView2Loader's and Avalonia's kInstalled = 0 / kRedistributable = 1,
// webview/webview's installed = 0 / embedded = 1).
enum class RuntimeKind : int { installed = 0, fixed_version = 1 };

// The runtime's environment-creation entry point: exported by the runtime's own DLL, and what
// the loader calls once it has found the runtime. Not part of the documented interface.
using CreateEnvironmentInternal =
    HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, RuntimeKind runtime_kind, LPCWSTR user_data_folder,
                                IUnknown* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kelvor::host::win32::wv2
