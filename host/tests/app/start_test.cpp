// The one start routine over a recording backend: what each way in and out of the program
// does with the window, the queue, the window state, the restart and the exit status.
#include "app/start.hpp"
#include "base/utf8.hpp"
#include "tests/app/fakes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

// Runs run_program against a backend and platform that record instead of acting. The backend logs
// each call, attaches a fake window on open, and on run_loop plays a per-test script against the
// app before closing and detaching it. The platform counts restarts instead of restarting. The
// fixture runs the routine with captured stdout and stderr in a folder named after the test. The
// tests then check the exact sequence of backend calls, the exit status, the error text, the
// window-state file, the restart count, and for --self-test the report on stdout and in the data
// folder. They cover an ordinary run, a restart asked for by the page, handing over to a running
// instance, a failed open, a failed loop, an unreadable interface and --version.
class RestartRecordingPlatform : public fakes::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  void restart() override { ++restarts; }
  int restarts = 0;
};

// Records the order of the backend's calls; the window opens, and the loop "runs" a script.
class RecordingBackend : public Backend {
 public:
  explicit RecordingBackend(RestartRecordingPlatform& platform) : platform_(platform) {}
  Platform& platform() override { return platform_; }
  // A failed open returns before the app is kept, so app_ stays null. The "no window" case shows
  // that run_loop is then never called.
  Result<void> open_window(HostApp& app) override {
    calls.push_back("open");
    if (!open_failure.empty()) return fail(open_failure);
    app_ = &app;
    app.attach(window);
    return {};
  }
  // After the script, the loop does what a closing window does, calling window_closing and then
  // detach, even when it goes on to report loop_failure. So run_program gets back an app that has
  // already let go of the window.
  Result<void> run_loop() override {
    calls.push_back("loop");
    if (during_loop) during_loop(*app_);
    app_->window_closing();
    app_->detach();
    if (!loop_failure.empty()) return fail(loop_failure);
    return {};
  }
  // Drains the platform's main-thread queue. This is how a task posted during the loop gets to run
  // after the window has gone.
  void run_pending() override {
    calls.push_back("pending");
    platform_.run_main();
  }
  void close_window() override { calls.push_back("close"); }

  fakes::FakeWindow window;
  std::vector<std::string> calls;
  std::string open_failure;
  std::string loop_failure;
  std::function<void(HostApp&)> during_loop;

 private:
  RestartRecordingPlatform& platform_;
  HostApp* app_ = nullptr;
};

class StartRoutine : public testing::Test {
 public:
  // Clears leftovers in case an earlier run of the same test left files behind.
  void SetUp() override {
    fs::remove_all(root);
    platform.installed = true;  // the updater is on, as in an installed copy: it says nothing
  }
  void TearDown() override { fs::remove_all(root); }
  // Each run starts in "/" with the given arguments, the embedded interface and the program's
  // transfer engine maker. Both output streams are kept for checks.
  int run(const std::vector<std::string>& arguments = {}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = run_program(backend, Handover{.working_directory = "/", .arguments = arguments},
                                   embedded_assets(), make_transfer_engine);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  fs::path state_file() const { return root / "config" / std::string(window_state_file); }

  // The folder is named after the running test, so tests never see each other's config or data.
  fs::path root = fs::path(testing::TempDir()) /
                  (std::string("start-test-") + testing::UnitTest::GetInstance()->current_test_info()->name());
  RestartRecordingPlatform platform{root};
  RecordingBackend backend{platform};
  std::string out;
  std::string err;
};

TEST_F(StartRoutine, ARunEndsWithTheQueueDrainedTheStateWrittenAndStatusZero) {
  // A task the bridge left for the main thread as the window went.
  bool drained = false;
  // The task is posted while the loop runs, so drained can only become true through the "pending"
  // call that follows the loop.
  backend.during_loop = [&](HostApp&) { platform.post_to_main([&] { drained = true; }); };
  EXPECT_EQ(run(), exit_ok);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"open", "loop", "pending", "close"}));
  EXPECT_TRUE(drained);
  EXPECT_TRUE(fs::exists(state_file()));
  EXPECT_EQ(platform.restarts, 0);
  EXPECT_EQ(err, "");
}

TEST_F(StartRoutine, ARestartThePageAskedForStartsTheProgramAgainOnceTheWindowIsGone) {
  backend.during_loop = [](HostApp& app) {
    // A message as the top frame of the app's own page would send it, carrying the app's token, so
    // that it is accepted.
    const Json message{{"token", app.token()}, {"top", true}, {"command", "process_restart"}, {"args", Json::object()}};
    app.on_message(message.dump(), "kelvor://app/index.html", [](Result<std::string>) {});
  };
  EXPECT_EQ(run(), exit_ok);
  EXPECT_EQ(platform.restarts, 1);
  EXPECT_EQ(backend.window.closed, 1) << "the restart closes the window as the staff member would";
}

TEST_F(StartRoutine, EveryWayOutThatIsNotARunSaysWhyAndEndsWithItsStatus) {
  struct Case {
    std::string name;
    std::function<void(StartRoutine&)> arrange;
    int status;
    std::vector<std::string> calls;
    std::string error;  // on the error stream, whole
  };
  // A handed-over start makes no backend call at all. A failed open still leads to close, but
  // never to loop or pending. A failed loop still drains the queue and closes. Each failure prints
  // one line and ends with exit_failed.
  const std::vector<Case> cases{
      {"a second start hands over and ends quietly",
       [](StartRoutine& t) { t.platform.role = InstanceRole::handed_over; },
       exit_ok,
       {},
       ""},
      {"no window",
       [](StartRoutine& t) { t.backend.open_failure = "cannot open the display"; },
       exit_failed,
       {"open", "close"},
       "error while running Kelvor Manager: cannot open the display\n"},
      {"the web view lost on the way",
       [](StartRoutine& t) { t.backend.loop_failure = "the web view could not be made"; },
       exit_failed,
       {"open", "loop", "pending", "close"},
       "error while running Kelvor Manager: the web view could not be made\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same platform and backend serve every case, so the role, the recorded calls and both
    // failures are reset first.
    fs::remove_all(root);
    platform.role = InstanceRole::first;
    backend.calls.clear();
    backend.open_failure.clear();
    backend.loop_failure.clear();
    c.arrange(*this);
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(backend.calls, c.calls);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(platform.restarts, 0);
  }
}

TEST_F(StartRoutine, AnInterfaceThatCannotBeReadEndsWith101BeforeAnythingStarts) {
  testing::internal::CaptureStderr();
  // An empty asset list stands for an interface that cannot be read. The run ends with
  // exit_broken_build before any backend call and before any config folder is made.
  const int status = run_program(backend, Handover{}, std::span<const EmbeddedAsset>{}, make_transfer_engine);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, exit_broken_build);
  EXPECT_NE(err, "");
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_FALSE(fs::exists(root / "config")) << "no service ran";
}

TEST_F(StartRoutine, VersionIsAnsweredWithoutAWindow) {
  // --version prints the name and version on stdout and ends without opening a window.
  EXPECT_EQ(run({"--version"}), exit_ok);
  EXPECT_EQ(out, "Kelvor Manager " + std::string(identity::version) + "\n");
  EXPECT_TRUE(backend.calls.empty());
}

// The page's side of a self-test: what its script posts once the window is shown.
void self_test_page(HostApp& app, const std::vector<Json>& reports) {
  // The page reports only after the window is shown, as it would in a real run.
  app.window_shown();
  for (const Json& args : reports) {
    const Json message{{"token", app.token()}, {"top", true}, {"command", "self_test_step"}, {"args", args}};
    app.on_message(message.dump(), "kelvor://app/index.html", [](Result<std::string>) {});
  }
}

TEST_F(StartRoutine, ASelfTestRunsBesideARunningInstanceOnFoldersOfItsOwnAndEndsWithItsVerdict) {
  struct Case {
    std::string name;
    std::vector<Json> reports;
    int status;
    std::string verdict;
    bool closed_by_test;  // the test ended and closed the window itself
  };
  const Json interface {
    {"step", "interface"}, {"ok", true}, { "detail", "Kelvor Manager" }
  };
  const Json bridge{{"step", "bridge"}, {"ok", true}, {"detail", std::string(identity::version)}};
  // Only the full set of reports gives exit_ok. With just the interface reported, the bridge is
  // still running when the loop closes the window, so two of four pass and the test does not close
  // the window itself.
  const std::vector<Case> cases{
      {"every step passes",
       {interface, bridge, {{"step", "service"}, {"ok", true}, {"detail", "answered 401"}, {"status", 401}}},
       exit_ok,
       "verdict: passed (4 of 4 steps passed)\n",
       true},
      {"the service cannot be reached",
       {interface, bridge, {{"step", "service"}, {"ok", false}, {"detail", "the connection was refused"}}},
       exit_failed,
       "verdict: FAILED (3 of 4 steps passed)\n",
       true},
      {"the window closed before the page reported",
       {interface},
       exit_failed,
       "verdict: FAILED (2 of 4 steps passed)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    backend.window.closed = 0;
    // An ordinary start would hand over to the instance that runs; the self-test never asks.
    platform.role = InstanceRole::handed_over;
    backend.during_loop = [&c](HostApp& app) { self_test_page(app, c.reports); };
    EXPECT_EQ(run({"--self-test"}), c.status);
    const std::string report_file = path_to_utf8(root / "data" / "self-test.txt");
    EXPECT_NE(out.find(c.verdict), std::string::npos) << out;
    EXPECT_NE(out.find("report: " + report_file + "\n"), std::string::npos) << out;
    std::ifstream in(root / "data" / "self-test.txt");
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stdout starts with exactly what the file holds, so the printed report and the kept one are
    // the same.
    EXPECT_EQ(out.substr(0, kept.size()), kept) << "the file holds the report as printed";
    EXPECT_NE(kept.find("web engine: Test Engine 2.0\n"), std::string::npos) << kept;
    EXPECT_EQ(backend.window.closed, c.closed_by_test ? 1 : 0);
    // The self-test leaves no window-state file and nothing in the platform's store.
    EXPECT_FALSE(fs::exists(root / "config")) << "the staff member's window state is not touched";
    EXPECT_TRUE(platform.store.items.empty());
  }
}

TEST_F(StartRoutine, TheSelfTestsCommandExistsOnlyInASelfTest) {
  std::optional<Result<std::string>> answer;
  backend.during_loop = [&](HostApp& app) {
    const Json message{{"token", app.token()},
                       {"top", true},
                       {"command", "self_test_step"},
                       {"args", {{"step", "interface"}, {"ok", true}, {"detail", ""}}}};
    // Outside a self-test the command is unknown, so the page's callback gets an error naming it.
    app.on_message(message.dump(), "kelvor://app/index.html", [&](Result<std::string> a) { answer.emplace(a); });
  };
  EXPECT_EQ(run(), exit_ok);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error().message, "unknown command self_test_step");
}

}  // namespace
}  // namespace kelvor::host
