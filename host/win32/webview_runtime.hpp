// Finding the WebView2 runtime as the loader does, without the loader: the runtime's version
// in the EdgeUpdate client keys, its folder, and the DLL that creates environments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvor::host::win32 {

struct WebViewRuntime {
  std::wstring version;
  std::filesystem::path dll;  // the runtime's own EmbeddedBrowserWebView.dll
};

// A usable version: present, and not the all-zero one an uninstalled runtime leaves behind.
bool usable_runtime_version(std::wstring_view version);

// The installed runtime for this user (per-machine first, then per-user), or nothing. One too
// old to run on (webview_logic.hpp) is given only when no registration names a newer one.
std::optional<WebViewRuntime> find_webview_runtime();

}  // namespace kelvor::host::win32
