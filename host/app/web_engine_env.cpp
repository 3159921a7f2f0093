#include "app/web_engine_env.hpp"

#include <array>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvor::host {
namespace {

constexpr std::array<std::string_view, 4> webkitgtk_variables{
    "WEBKIT_INSPECTOR_SERVER",       // remote inspector and the WebDriver's automation session
    "WEBKIT_INSPECTOR_HTTP_SERVER",  // the same over plain HTTP, for any browser
    "WEBKIT_EXEC_PATH",              // where the web and network processes are started from
    "WEBKIT_INJECTED_BUNDLE_PATH",   // code loaded into the page's process
};

constexpr std::array<std::string_view, 4> webview2_variables{
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",  // --remote-debugging-port and any other switch
    "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",  // another browser in place of the runtime
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
};

void unset(const std::string& name) {
#ifdef _WIN32
  // The runtime's copy and the process's block, which the web view's loader reads.
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace

std::span<const std::string_view> web_engine_inspection_variables(WebEngineKind engine) {
  if (engine == WebEngineKind::webview2) return webview2_variables;
  return webkitgtk_variables;
}

std::vector<std::string> clear_web_engine_inspection(WebEngineKind engine, bool automation) {
  std::vector<std::string> cleared;
  if (automation) return cleared;
  for (const std::string_view variable : web_engine_inspection_variables(engine)) {
    const std::string name(variable);
    if (!std::getenv(name.c_str())) continue;
    unset(name);
    cleared.push_back(name);
  }
  return cleared;
}

}  // namespace kelvor::host
