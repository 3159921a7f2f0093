// The web view on WebView2, through our own declarations of its COM interfaces: the runtime's
// environment (the app's scheme registered as secure, no proxy), the controller in the main
// window, the app's files answered through the core, the bridge as web messages (checked
// against the view's own document), the navigation policy, and the recovery of a page whose
// process ended.
#pragma once

#include "main_window.hpp"
#include "webview_runtime.hpp"

#include <filesystem>

namespace kelvor::host::win32 {

// Starts the runtime for `window`, with its profile in `profile`. The view is made later, on
// the main thread; a failure from then on ends the program through `window.end_with_failure`.
Result<void> start_web_view(Win32MainWindow& window, const WebViewRuntime& runtime,
                            const std::filesystem::path& profile);

// The view's own background, shown until the page paints, follows the window's (the runtime's
// default is white).
void set_view_background(Win32MainWindow& window);

}  // namespace kelvor::host::win32
