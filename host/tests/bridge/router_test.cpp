// The caller check that every command passes before anything runs.
#include "bridge/router.hpp"
#include "base/identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvor::host {
namespace {

// Two counting commands: http_send needs a grant and an integer "rid", while own_command is marked
// as needing no grant.
class RouterTest : public testing::Test {
 protected:
  void SetUp() override {
    router.add({.name = "http_send", .number_args = {"rid"}, .run = [this](Call, Responder r) {
                  ++ran;
                  r(Reply{Json(nullptr)});
                }});
    router.add({.name = "own_command", .needs_grant = false, .run = [this](Call, Responder r) {
                  ++ran;
                  r(Reply{Json(nullptr)});
                }});
  }

  // The default args carry rid 1, so http_send passes its argument check unless a test passes
  // other args.
  Answer call(const Caller& caller, std::string command, Json args = {{"rid", 1}}) {
    std::optional<Answer> answer;
    router.dispatch(Call{.caller = caller, .command = std::move(command), .args = std::move(args)},
                    [&](Answer a) { answer.emplace(std::move(a)); });
    EXPECT_TRUE(answer.has_value()) << "every call is answered";
    return std::move(*answer);
  }

  Router router{std::string(app_origin), main_window_permissions()};
  int ran = 0;
  const Caller page{.window = "main", .origin = std::string(app_origin), .top_frame = true, .trusted = true};
};

TEST_F(RouterTest, OnlyTheTopFrameOfTheAppsOwnPageGetsThrough) {
  EXPECT_TRUE(call(page, "http_send").ok());
  EXPECT_TRUE(call(page, "own_command").ok());
  ASSERT_EQ(ran, 2);

  Caller sub_frame = page;
  sub_frame.top_frame = false;
  Caller forged = page;
  forged.trusted = false;  // a message without the bridge script's secret
  Caller navigated = page;
  navigated.origin = "https://127.0.0.1:8443";
  Caller look_alike = page;
  look_alike.origin = std::string(app_origin) + ".evil";
  Caller other_window = page;
  other_window.window = "popup";
  // other_window is kept out of this loop because it is refused only for granted commands; every
  // refusal here, even for the unknown command, must name the command.
  for (const Caller& caller : {sub_frame, forged, navigated, look_alike}) {
    for (const char* command : {"http_send", "own_command", "no_such_command"}) {
      const auto answer = call(caller, command);
      ASSERT_FALSE(answer.ok()) << command;
      EXPECT_NE(answer.error().message.find(command), std::string::npos);
    }
  }
  // Another window may run the program's own commands but holds no grant.
  EXPECT_FALSE(call(other_window, "http_send").ok());
  // needs_grant false lets another window run it, though the origin, frame and trust checks in the
  // loop above still refuse it.
  EXPECT_TRUE(call(other_window, "own_command").ok());
  // Three runs: the two first calls plus other_window's own_command.
  EXPECT_EQ(ran, 3) << "nothing ran for a refused call";
}

TEST_F(RouterTest, UnknownCommandsAndBadArgumentsAreRefusedByName) {
  const struct {
    const char* command;
    Json args;
    const char* named;
  } refused[] = {
      {"window_close", Json::object(), "window_close"},
      {"process_exit", Json::object(), "process_exit"},
      {"http_send", Json::object(), "rid"},
      {"http_send", {{"rid", "1"}}, "rid"},
      {"http_send", {{"rid", 1.5}}, "rid"},
  };
  // window_close and process_exit are not registered here, so they fail as unknown; rid is refused
  // when missing, a string, or not a whole number.
  for (const auto& r : refused) {
    const auto answer = call(page, r.command, r.args);
    ASSERT_FALSE(answer.ok()) << r.command;
    EXPECT_NE(answer.error().message.find(r.named), std::string::npos) << answer.error().message;
  }
  // ran stays 0 because the arguments are checked before run is called.
  EXPECT_EQ(ran, 0);
}

// The main window's grants cover the HTTP operations, restart and the update check, and refuse
// exit and every window-changing operation.
TEST(Permissions, GrantNoWindowChangingOperationAndNoExit) {
  const PermissionSet set = main_window_permissions();
  const Caller page{.window = "main", .origin = std::string(app_origin), .top_frame = true, .trusted = true};
  for (const char* op : {"http_open", "http_send", "http_read_body", "http_cancel_request", "http_cancel_body",
                         "process_restart", "updater_check"}) {
    EXPECT_TRUE(set.allows(page, op)) << op;
  }
  for (const char* op :
       {"process_exit", "window_close", "window_set_size", "window_set_position", "webview_create", "window_create"}) {
    EXPECT_FALSE(set.allows(page, op)) << op;
  }
}

}  // namespace
}  // namespace kelvor::host
