// A web-view runtime that is found but never finishes starting: it lets the program's window
// run under Wine, where no real runtime exists. It only holds the completion handler, and
// refuses what a real runtime would: a kind other than the installed runtime it stands for.
#include "webview2.hpp"

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, kelvor::host::win32::wv2::RuntimeKind kind, LPCWSTR, IUnknown*,
    kelvor::host::win32::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (kind != kelvor::host::win32::wv2::RuntimeKind::installed) return E_INVALIDARG;
  handler->AddRef();  // kept, never invoked: the environment is always on its way
  return S_OK;
}
