// The web view on WebKitGTK: its profile, the app's scheme, the bridge as a script message
// handler with reply (top frame of the app's origin only), the navigation policy, the
// automation session and the recovery of a page whose process ended.
#pragma once

#include "main_window.hpp"

#include <filesystem>

namespace kelvor::host::gtk {

// The view of `window`, with its profile and cache under `data_dir`; floating, for the window
// to take.
WebKitWebView* create_web_view(GtkMainWindow& window, const std::filesystem::path& data_dir);

}  // namespace kelvor::host::gtk
