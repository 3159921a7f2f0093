// HostApp over a fake platform and window: the start-up order, the page's path through the
// protocol and the router, and the window-state rules as a backend drives them.
#include "app/host_app.hpp"

#include "app/file_save.hpp"
#include "app/identity.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

class FakeStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view target) override {
    const auto it = items.find(std::string(target));
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Result<void> write(const Credential& c) override {
    items[c.target] = c.value;
    return {};
  }
  Result<void> remove(std::string_view target) override {
    items.erase(std::string(target));
    return {};
  }
  std::map<std::string, std::string> items;
};

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(fs::path root) : root_(std::move(root)) {}
  [[nodiscard]] fs::path config_dir() const override { return root_ / "config"; }
  [[nodiscard]] fs::path data_dir() const override { return root_ / "data"; }
  CredentialStore& credentials() override { return store; }
  InstanceRole claim_instance(const Handover&) override { return role; }
  void post_to_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex);
      main_thread.push_back(std::move(task));
    }
    posted.notify_all();
  }
  Result<void> start_installer(const fs::path&, const std::vector<std::string>&) override { return {}; }
  void restart() override {}
  [[nodiscard]] TlsTrust tls_trust() const override { return {}; }

  // Runs what was posted to the main thread, as the backend's loop would, waiting for some
  // when `wait` (answers from the HTTP worker come from another thread).
  void run_main(bool wait = false) {
    std::deque<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex);
      if (wait) posted.wait_for(lock, std::chrono::seconds(10), [this] { return !main_thread.empty(); });
      tasks.swap(main_thread);
    }
    for (auto& task : tasks) task();
  }

  FakeStore store;
  InstanceRole role = InstanceRole::first;
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> main_thread;

 private:
  fs::path root_;
};

class FakeWindow : public MainWindow {
 public:
  [[nodiscard]] WindowFacts facts() const override { return now; }
  [[nodiscard]] std::vector<Rect> screens() const override { return {{0, 0, 1920, 1080}}; }
  void apply(const WindowPlacement& p) override { applied.push_back(p); }
  void bring_forward() override { ++forward; }
  void close() override { ++closed; }
  // Answers at once, as the staff member would have: with `choose`, or cancelled without it.
  void ask_save_path(const SaveQuestion& question, std::function<void(std::optional<fs::path>)> answer) override {
    asked.push_back(question);
    answer(choose);
  }

  std::optional<fs::path> choose;
  std::vector<SaveQuestion> asked;
  WindowFacts now{.width = 1120, .height = 740, .x = 400, .y = 170, .title = "Kelvor Manager"};
  std::vector<WindowPlacement> applied;
  int forward = 0;
  int closed = 0;
};

class HostAppTest : public testing::Test {
 protected:
  void SetUp() override { fs::remove_all(root); }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<HostApp> make() {
    auto context = build_app_context(embedded_assets());
    EXPECT_TRUE(context.ok());
    return std::make_unique<HostApp>(std::move(context.value()), platform, make_transfer_engine);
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

TEST_F(HostAppTest, StartsTheServicesInTheirOrderAndASecondStartEndsQuietly) {
  auto app = make();
  EXPECT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  EXPECT_EQ(app->service_names(), (std::vector<std::string>{"single instance", "window state", "http bridge", "updater",
                                                            "process", "commands"}));
  for (const auto role : {InstanceRole::handed_over, InstanceRole::gave_up}) {
    platform.role = role;
    auto second = make();
    const auto started = second->start({});
    EXPECT_EQ(started.outcome, HostApp::Outcome::ended_quietly);
    EXPECT_FALSE(second->router().has("device_get")) << "nothing after the instance guard is set up";
  }
}

TEST_F(HostAppTest, EveryGrantedOperationIsRegistered) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  for (const std::string& name : main_window_permissions().granted) {
    EXPECT_TRUE(app->router().has(name)) << name << " is granted but unknown";
  }
}

TEST_F(HostAppTest, TheUpdaterAnswersThePageAndAsksNothingOutsideAPerUserInstall) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  // A test program is no per-user install: every check is "no update", without a request.
  auto check = call(*app, "updater_check");
  ASSERT_TRUE(check.ok()) << check.error().message;
  EXPECT_EQ(Json::parse(*check), Json(nullptr));
  auto download = call(*app, "updater_download", {{"rid", 1}});
  EXPECT_FALSE(download.ok()) << "no update was offered";
  auto install = call(*app, "updater_install", {{"rid", 1}, {"bytesRid", 2}});
  ASSERT_FALSE(install.ok());
  EXPECT_NE(install.error().message.find("nothing was downloaded"), std::string::npos) << install.error().message;
  EXPECT_FALSE(call(*app, "updater_install", {{"rid", 1}}).ok()) << "bytesRid is required";
}

TEST_F(HostAppTest, TheWindowStateOperationsAndResourceCloseAnswerThePage) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  app->window_shown();

  const auto file_name = call(*app, "window_state_filename");
  ASSERT_TRUE(file_name.ok()) << file_name.error().message;
  EXPECT_EQ(*file_name, R"(".window-state.json")");
  window.now.x = 50;
  ASSERT_EQ(*call(*app, "window_state_save"), "null");
  std::ifstream in(state_file());
  const Json saved = Json::parse(in);
  EXPECT_EQ(saved["main"]["x"], 50) << "saved from the window as it is now";

  window.now.x = 700;
  ASSERT_EQ(*call(*app, "window_state_restore"), "null");
  ASSERT_EQ(window.applied.size(), 1u);
  EXPECT_EQ(window.applied[0].normal.x, 50);

  EXPECT_EQ(*call(*app, "resource_close", {{"rid", 99}}), "null") << "closing what is gone succeeds";
  const auto unknown = call(*app, "window_close");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("window_close"), std::string::npos);
}

TEST_F(HostAppTest, FileSaveWritesTheTextWhereTheDialogSays) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  const fs::path target = root / "chosen" / "mine.csv";
  window.choose = target;
  const std::string text = "\xEF\xBB\xBFtime,kind\r\n2025,\"a,b\"\r\n";
  const auto saved = call(*app, "file_save", {{"name", "Alex-events-20250305-1407.csv"}, {"type", "text/csv"}, {"text", text}});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(*saved, R"({"saved":true})");
  ASSERT_EQ(window.asked.size(), 1u);
  EXPECT_EQ(window.asked[0].file_name, "Alex-events-20250305-1407.csv");
  EXPECT_EQ(window.asked[0].pattern, "*.csv");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  window.choose.reset();
  EXPECT_EQ(*call(*app, "file_save", {{"name", "a.json"}, {"type", "application/json"}, {"text", "[]"}}),
            R"({"saved":false})")
      << "cancelled";
}

TEST_F(HostAppTest, FileSaveRefusesPathsAndOtherKindsWithoutAsking) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  window.choose = root / "never.csv";
  const std::vector<Json> refused{
      {{"name", "../up.csv"}, {"type", "text/csv"}, {"text", "x"}},
      {{"name", "/tmp/abs.csv"}, {"type", "text/csv"}, {"text", "x"}},
      {{"name", "dir\\win.csv"}, {"type", "text/csv"}, {"text", "x"}},
      {{"name", ".hidden.csv"}, {"type", "text/csv"}, {"text", "x"}},
      {{"name", "events.json"}, {"type", "text/csv"}, {"text", "x"}},
      {{"name", "events.html"}, {"type", "text/html"}, {"text", "x"}},
      {{"name", "events.csv"}, {"type", "text/csv"}},
      {{"name", "events.csv"}, {"type", "text/csv"}, {"text", std::string(file_save_max_bytes + 1, 'x')}},
  };
  for (const Json& args : refused) {
    EXPECT_FALSE(call(*app, "file_save", args).ok()) << args.dump().substr(0, 80);
  }
  EXPECT_TRUE(window.asked.empty());
  EXPECT_FALSE(fs::exists(root / "never.csv"));
}

TEST_F(HostAppTest, RefusesMessagesFromAnotherOriginOrWithoutTheToken) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  EXPECT_TRUE(call(*app, "app_name").ok());
  EXPECT_FALSE(call(*app, "app_name", Json::object(), "https://127.0.0.1:8443/").ok());

  std::optional<Result<std::string>> answer;
  app->on_message(R"({"token": "guess", "top": true, "command": "app_name"})", "kelvor://app/",
                  [&](Result<std::string> a) { answer.emplace(std::move(a)); });
  platform.run_main();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok());
}

TEST_F(HostAppTest, AStoredSecretThatIsNotUtf8IsAnErrorThroughTheWholePath) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  platform.store.items["steve.zare.didozazod.ozivude"] = "caf\xe9";
  const auto got = call(*app, "device_get", {{"name", "steve"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "the stored credential is not valid UTF-8");
}

TEST_F(HostAppTest, AnotherStartBringsTheWindowForwardAndRestartClosesIt) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->another_start({});  // before there is a window: nothing to do
  app->attach(window);
  app->another_start({.working_directory = "/", .arguments = {"--x"}});
  EXPECT_EQ(window.forward, 1);
  EXPECT_EQ(*call(*app, "process_restart"), "null");
  EXPECT_TRUE(app->restart_requested());
  EXPECT_EQ(window.closed, 1);
}

TEST_F(HostAppTest, FirstStartKeepsTheConfiguredSizeAndWritesItAtExit) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  EXPECT_TRUE(app->attach(window)) << "shown";
  EXPECT_TRUE(window.applied.empty()) << "no record: the backend's centred default stands";
  app->window_shown();
  app->window_closing();
  app->detach();
  ASSERT_TRUE(app->finish().ok());
  std::ifstream in(state_file());
  const Json saved = Json::parse(in);
  EXPECT_EQ(saved["main"]["width"], 1120);
  EXPECT_EQ(saved["main"]["height"], 740);
}

// Closed maximized, the window comes back maximized over the normal size and place it had
// before it was maximized, through a real file between the two runs.
TEST_F(HostAppTest, AWindowClosedMaximizedComesBackOverItsNormalPlace) {
  {
    auto app = make();
    ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
    app->attach(window);
    app->window_shown();
    window.now = WindowFacts{.width = 1000, .height = 700, .x = 300, .y = 200};
    app->window_changed();
    // Maximizing moves the window to the corner, in two steps on some desktops.
    window.now = WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 0, .maximized = true};
    app->window_changed();
    window.now.y = 30;
    app->window_changed();
    app->window_closing();
    app->detach();
    ASSERT_TRUE(app->finish().ok());
  }
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  FakeWindow again;
  app->attach(again);
  ASSERT_EQ(again.applied.size(), 1u);
  EXPECT_EQ(again.applied[0], (WindowPlacement{.normal = {300, 200, 1000, 700}, .maximized = true}));
}

}  // namespace
}  // namespace kelvor::host
