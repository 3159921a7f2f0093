// HostApp over a fake platform and window, as its tests drive it: made with an engine factory,
// called as the injected script would call it, and answered on the fake main thread.
#pragma once

#include "app/host_app.hpp"
#include "tests/app/fakes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::host {

namespace fs = std::filesystem;
using fakes::FakePlatform;
using fakes::FakeStore;
using fakes::FakeWindow;

class HostAppTest : public testing::Test {
 protected:
  void SetUp() override { fs::remove_all(root); }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<HostApp> make(TransferEngineFactory engines = make_transfer_engine) {
    auto context = build_app_context(embedded_assets());
    EXPECT_TRUE(context.ok());
    return std::make_unique<HostApp>(std::move(context.value()), platform, std::move(engines));
  }

  // Posts a message as the injected script would and waits for the main thread's answer.
  Result<std::string> call(HostApp& app, const std::string& command, Json args = Json::object(),
                           std::string_view uri = "kelvor://app/index.html") {
    std::optional<Result<std::string>> answer;
    const Json message{{"token", app.token()}, {"top", true}, {"command", command}, {"args", std::move(args)}};
    app.on_message(message.dump(), uri, [&](Result<std::string> a) { answer.emplace(std::move(a)); });
    EXPECT_FALSE(answer.has_value()) << "answers reach the backend only on the main thread";
    platform.run_main(true);
    if (!answer) return fail("no answer");
    return std::move(*answer);
  }

  fs::path state_file() const { return root / "config" / std::string(window_state_file); }

  // One folder per case: CTest runs the cases side by side.
  fs::path root = fs::path(testing::TempDir()) /
                  (std::string("host-app-test-") + testing::UnitTest::GetInstance()->current_test_info()->name());
  FakePlatform platform{root};
  FakeWindow window;
};

// The page's side of the bridge, answered through the fake main thread.
inline void post(HostApp& app, const std::string& command, Json message,
                 std::function<void(Result<std::string>)> then) {
  message["token"] = app.token();
  message["top"] = true;
  message["command"] = command;
  app.on_message(message.dump(), "kelvor://app/index.html", std::move(then));
}

inline Json open_message(const std::string& url) {
  return Json{
      {"body", ""},
      {"headers", {{"x-kelvor-request", Json{{"method", "GET"}, {"url", url}, {"headers", Json::array()}}.dump()}}}};
}

}  // namespace kelvor::host
