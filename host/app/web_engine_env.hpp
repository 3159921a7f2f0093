// The environment variables through which a web engine opens an inspector or a remote
// debugging port, takes automation, or runs code from elsewhere. An inspector opened that way
// asks no one: whoever reaches it runs script in the page, and through it every host command.
// A build without automation clears them before its web view starts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

enum class WebEngineKind { webkitgtk, webview2 };

std::span<const std::string_view> web_engine_inspection_variables(WebEngineKind engine);

// Clears `engine`'s variables unless the build carries automation, and answers the names of
// those that were set (never their values). Call before any thread starts: the environment is
// not safe to change while another thread reads it.
std::vector<std::string> clear_web_engine_inspection(WebEngineKind engine, bool automation);

}  // namespace kelvor::host
