// The read-only queries, through the router with the main window's real grants.
#include "bridge/app_window_queries.hpp"
#include "base/identity.hpp"
#include "bridge/router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvor::host {
namespace {

class AppWindowQueriesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures the fixture and returns window by value on every call, so each query
    // reads the facts as they stand when it is dispatched; the second half of the first test
    // changes window after registration and relies on this.
    register_app_window_queries(router, [this] { return window; });
  }

  // Assumes the router calls the responder before dispatch returns; the EXPECT reports a command
  // that was never answered that way.
  Answer call(const Caller& caller, const std::string& command) {
    std::optional<Answer> answer;
    router.dispatch(Call{.caller = caller, .command = command}, [&](Answer a) { answer.emplace(std::move(a)); });
    EXPECT_TRUE(answer.has_value()) << command;
    return std::move(*answer);
  }

  Router router{std::string(app_origin), main_window_permissions()};
  // The expected answers below come from these values; the negative x shows a position left of the
  // screen origin is passed on as it is.
  WindowFacts window{.width = 1120, .height = 740, .x = -20, .y = 35, .minimized = true, .title = "Kelvor Manager"};
  // The one caller every router check accepts: the main window, the app's origin, the top frame
  // and a trusted token.
  const Caller page{.window = "main", .origin = std::string(app_origin), .top_frame = true, .trusted = true};
};

TEST_F(AppWindowQueriesTest, AnswerWhoTheProgramIsAndHowTheWindowStandsNow) {
  const struct {
    const char* command;
    Json answer;
  } cases[] = {
      {"app_name", "Kelvor Manager"},
      {"app_version", std::string(identity::version)},
      {"app_identifier", "zare.didozazod.ozivude"},
      {"window_size", {{"width", 1120}, {"height", 740}}},
      {"window_position", {{"x", -20}, {"y", 35}}},
      {"window_state",
       {{"maximized", false},
        {"minimized", true},
        {"fullscreen", false},
        {"visible", true},
        {"focused", false},
        {"decorated", true}}},
      {"window_title", "Kelvor Manager"},
      {"window_theme", "light"},
  };
  // Each answer must be ok before its value is read, since an error answer holds no Json for
  // std::get to return.
  for (const auto& c : cases) {
    const Answer answer = call(page, c.command);
    ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.error().message;
    EXPECT_EQ(std::get<Json>(answer.value()), c.answer) << c.command;
  }

  // The window is read when asked, not when the queries were registered.
  window.maximized = true;
  window.width = 1600;
  // dark is not set in the initializer, and window_theme answered "light" above; setting it must
  // turn the next answer to "dark".
  window.dark = true;
  EXPECT_EQ(std::get<Json>(call(page, "window_state").value())["maximized"], true);
  EXPECT_EQ(std::get<Json>(call(page, "window_size").value())["width"], 1600);
  EXPECT_EQ(std::get<Json>(call(page, "window_theme").value()), "dark");
}

TEST_F(AppWindowQueriesTest, AreGrantedToTheMainWindowOnly) {
  Caller other_window = page;
  other_window.window = "popup";
  // The refusal must say "not granted", which tells a missing grant apart from an unknown command
  // or a failed caller check.
  for (const char* command : {"app_name", "window_size", "window_state", "window_theme"}) {
    const Answer answer = call(other_window, command);
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_NE(answer.error().message.find("not granted"), std::string::npos) << answer.error().message;
  }
}

}  // namespace
}  // namespace kelvor::host
