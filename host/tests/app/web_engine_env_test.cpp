// The web engine's inspector and automation variables: cleared before the web view starts in a
// build without automation, kept in one with it.
#include "app/web_engine_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvor::host {
namespace {

void set(const std::string& name, const char* value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value);
  SetEnvironmentVariableA(name.c_str(), value);
#else
  ::setenv(name.c_str(), value, 1);
#endif
}

bool is_set(const std::string& name) {
#ifdef _WIN32
  if (GetEnvironmentVariableA(name.c_str(), nullptr, 0) != 0) return true;
#endif
  return std::getenv(name.c_str()) != nullptr;
}

TEST(WebEngineEnvironment, ABuildWithoutAutomationClearsTheInspectorAndAutomationVariables) {
  struct Case {
    WebEngineKind engine;
    const char* name;
    const char* value;
  } cases[] = {
      {WebEngineKind::webkitgtk, "WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9222"},
      {WebEngineKind::webkitgtk, "WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9223"},
      {WebEngineKind::webview2, "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222"},
  };
  for (const auto& c : cases) {
    set(c.name, c.value);
    // With automation the end-to-end tests' driver needs them.
    EXPECT_TRUE(clear_web_engine_inspection(c.engine, true).empty()) << c.name;
    EXPECT_TRUE(is_set(c.name)) << c.name;

    const auto cleared = clear_web_engine_inspection(c.engine, false);
    EXPECT_FALSE(is_set(c.name)) << c.name;
    EXPECT_EQ(cleared, std::vector<std::string>{c.name});
  }
  // Unrelated variables stay, and nothing is named when nothing was set.
  set("KELVOR_UNRELATED_TEST_VARIABLE", "1");
  EXPECT_TRUE(clear_web_engine_inspection(WebEngineKind::webkitgtk, false).empty());
  EXPECT_TRUE(is_set("KELVOR_UNRELATED_TEST_VARIABLE"));
}

}  // namespace
}  // namespace kelvor::host
