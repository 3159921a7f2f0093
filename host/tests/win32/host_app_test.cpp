// HostApp as the Windows program wires it, run as a Windows program, over a recording platform
// and a table of service replies: the updater with the build's own key, the installer kind and
// the system folder from the environment; the main window at the end of a session.
#include "app/host_app.hpp"
#include "base/identity.hpp"
#include "base/utf8.hpp"
#include "http/url.hpp"
#include "main_window.hpp"
#include "tests/updater/support.hpp"
#include "wide.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <kelvor/config.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;
using updater::testing::base64_encode;
using updater::testing::read_file;
using updater::testing::run;
using updater::testing::TempDir;
using updater::testing::tool_path;
using updater::testing::write_file;

// A credential store that keeps nothing: every read finds no value under any target, and writes
// and removals succeed without storing, so HostApp runs without touching the system's credential
// store.
class NoStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view) override { return std::optional<std::string>{}; }
  Result<void> write(const Credential&) override { return {}; }
  Result<void> remove(std::string_view) override { return {}; }
};

// An installed copy whose installers are recorded, not started.
class RecordingPlatform : public Platform {
 public:
  // The config and data folders are "config" and "data" under the given root, so each test's files
  // stay inside its own temporary folder.
  explicit RecordingPlatform(fs::path root) : root_(std::move(root)) {}
  [[nodiscard]] fs::path config_dir() const override { return root_ / "config"; }
  [[nodiscard]] fs::path data_dir() const override { return root_ / "data"; }
  CredentialStore& credentials() override { return store_; }
  // Always the first instance, so a start here never hands its arguments elsewhere and exits.
  InstanceRole claim_instance(const Handover&) override { return InstanceRole::first; }
  // Queued, not run: tasks run only inside run_main_until, on the test's thread, and the notify
  // wakes that loop.
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    main_thread_.push_back(std::move(task));
    changed_.notify_all();
  }
  // Records the launch and reports success without starting anything; the notify wakes
  // run_main_until, whose wait also counts launches, because an installer started from the
  // transfer worker posts nothing to the main queue.
  Result<void> start_installer(const updater::Launch& launch) override {
    std::lock_guard lock(mutex_);
    launches_.push_back(launch);
    changed_.notify_all();
    return {};
  }
  void restart() override {}
  [[nodiscard]] TlsTrust tls_trust() const override { return {}; }
  // Reports that updates apply with no check of where this copy was installed.
  [[nodiscard]] Result<void> updates_apply() const override { return {}; }

  // Runs what was posted to the main thread until `done` holds, for at most ten seconds; an
  // installer started on another thread wakes it too.
  bool run_main_until(const std::function<bool()>& done) {
    // Taken once, so ten seconds bound the whole loop, not each wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Checked before every wait, so an answer delivered by the previous batch ends the loop at
      // once.
      if (done()) return true;
      std::deque<std::function<void()>> tasks;
      {
        std::unique_lock lock(mutex_);
        // The count before waiting: a launch added by another thread while this one waits changes
        // it and ends the wait even with an empty queue.
        const std::size_t launched = launches_.size();
        // On timeout, done() is asked once more, so a condition met right at the deadline still
        // counts as success.
        if (!changed_.wait_until(lock, deadline, [&] { return !main_thread_.empty() || launches_.size() != launched; }))
          return done();
        // Takes the whole batch under the lock and runs it after unlocking, so a task that posts
        // again does not block on mutex_.
        tasks.swap(main_thread_);
      }
      for (auto& task : tasks) task();
    }
  }
  std::vector<updater::Launch> launches() {
    std::lock_guard lock(mutex_);
    // A copy under the lock, since the transfer worker may append while the test reads.
    return launches_;
  }

 private:
  fs::path root_;
  NoStore store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> main_thread_;
  std::vector<updater::Launch> launches_;
};

// Answers GETs from a table, on a worker thread of its own as a real engine does.
class TableEngine : public TransferEngine {
 public:
  // worker_ is declared last, so it is constructed after the table, mutex, queue and flag it uses
  // are ready.
  TableEngine(std::string scope, std::map<std::string, std::string> replies)
      : scope_(scope), replies_(std::move(replies)), worker_([this] { work(); }) {}
  // Sets stopping_ under the lock, then joins; work returns only once the queue is empty, so
  // replies already posted still run.
  ~TableEngine() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  // The URL is copied out before the request goes away, and the reply runs on the worker, so
  // callbacks never fire inside start. A URL in the table gets 200 and its body in one on_data
  // call; any other gets 404 and no data; on_done always follows.
  TransferId start(HttpRequest request, TransferEvents events) override {
    const std::string url = request.url.text();
    post([this, url, events = std::move(events)] {
      const auto reply = replies_.find(url);
      TransferHead head;
      head.status = reply == replies_.end() ? 404 : 200;
      head.url = url;
      if (events.on_head) events.on_head(head);
      if (reply != replies_.end() && events.on_data) {
        // Views the string's characters as bytes; the string lives in replies_ for as long as the
        // engine.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->second.data());
        events.on_data(std::span<const std::uint8_t>(bytes, reply->second.size()));
      }
      if (events.on_done) events.on_done({});
    });
    // Ids start at 1, since the counter begins at 0 and is pre-incremented; atomic so concurrent
    // starts get distinct ids.
    return ++next_id_;
  }
  // Nothing to cancel or resume: each transfer completes within one posted task.
  void cancel(TransferId) override {}
  void resume(TransferId) override {}
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  [[nodiscard]] const UrlScope& scope() const override { return scope_; }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Reached with an empty queue only when stopping_ is set, so a stop never drops queued
        // tasks.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run outside the lock, so a task that calls post does not block on mutex_.
      task();
    }
  }

  UrlScope scope_;
  std::map<std::string, std::string> replies_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::atomic<TransferId> next_id_{0};
  std::thread worker_;
};

// The build's own update key signs, as a release would.
std::string sign(const TempDir& dir, const std::string& bytes, const std::string& comment) {
  // Signs with minisign and the build's update key, adding the given trusted comment, then returns
  // the signature file as base64 for the feed's "signature" field; the same file names are reused,
  // so each call overwrites the last.
  write_file(dir / "package", bytes);
  const fs::path signature = dir / "package.minisig";
  if (run({KELVOR_TEST_MINISIGN, "-S", "-s", std::string(KELVOR_TEST_PKI) + "/update.key", "-m",
           tool_path(dir / "package"), "-x", tool_path(signature), "-t", comment}) != 0)
    throw std::runtime_error("minisign could not sign");
  return base64_encode(read_file(signature));
}

TEST(WindowsUpdate, AWindowsInstallerPackageIsStartedThroughMsiexecFromTheSystemFolder) {
  // The expected msiexec path is built from this variable, so the test cannot run without it.
  const auto root = environment_utf8("SystemRoot");
  ASSERT_TRUE(root) << "Windows names its system folder in SystemRoot";
  TempDir dir;
  // Replies are keyed by full URL, so they must match exactly what the updater requests under the
  // service URL.
  const std::string base = std::string(kelvor::config::service_url);
  // A Windows Installer package: the compound-file signature, then anything.
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, 'm');
  const nlohmann::json feed{{"version", "9.9.9"},
                            {"notes", "A later version."},
                            {"pub_date", "2026-12-14T10:00:00Z"},
                            {"platforms",
                             {{"windows-x86_64",
                               {{"url", base + "/packages/KelvorManager-9.9.9.msi"},
                                {"signature", sign(dir, msi, "file:KelvorManager-9.9.9.msi version:9.9.9")}}}}}};
  // Only the feed and the package answer; any other URL the updater asks for gets 404.
  const std::map<std::string, std::string> replies{{base + "/manager/latest.json", feed.dump()},
                                                   {base + "/packages/KelvorManager-9.9.9.msi", msi}};

  RecordingPlatform platform(dir.path());
  auto context = build_app_context(embedded_assets());
  ASSERT_TRUE(context.ok()) << context.error().message;
  // Every engine HostApp makes shares the same table and takes options.scope_base as its scope.
  HostApp app(std::move(context.value()), platform, [&replies](TransferOptions options) {
    return std::make_unique<TableEngine>(options.scope_base, replies);
  });
  // An argument with a space, to check how the restart arguments are quoted into the installer's
  // command line.
  const std::vector<std::string> arguments{"--from", "two words"};
  ASSERT_EQ(app.start({.working_directory = "C:\\", .arguments = arguments}).outcome, HostApp::Outcome::run);

  // Posts as the injected script would; waits for the answer on the main thread.
  const auto call = [&](const std::string& command, nlohmann::json args) -> std::optional<Result<std::string>> {
    std::optional<Result<std::string>> answer;
    const nlohmann::json message{
        {"token", app.token()}, {"top", true}, {"command", command}, {"args", std::move(args)}};
    app.on_message(message.dump(), "kelvor://app/index.html",
                   [&](Result<std::string> a) { answer.emplace(std::move(a)); });
    platform.run_main_until([&] { return answer.has_value() || !platform.launches().empty(); });
    return answer;
  };
  const auto checked = call("updater_check", nlohmann::json::object());
  ASSERT_TRUE(checked && checked->ok()) << (checked ? checked->error().message : "no answer");
  // The answer is JSON text; the offer carries the version and the rid used to ask for the
  // install.
  const auto offer = nlohmann::json::parse(**checked);
  ASSERT_TRUE(offer.is_object()) << offer.dump();
  EXPECT_EQ(offer["version"], "9.9.9");

  const auto installed = call("updater_download_and_install", {{"rid", offer["rid"]}});
  EXPECT_FALSE(installed.has_value()) << "an install that started answers nothing: the program ends";
  const auto launches = platform.launches();
  ASSERT_EQ(launches.size(), 1u);
  const updater::Launch& launch = launches[0];
  // The full path under the system folder named by SystemRoot.
  EXPECT_EQ(launch.program, path_from_utf8(*root) / "System32" / "msiexec.exe");
  EXPECT_TRUE(launch.windows_line.starts_with("/i ")) << launch.windows_line;
  // Each argument is quoted and inner quotes doubled: --from and "two words" become "--from ""two
  // words""" inside LAUNCHAPPARGS.
  EXPECT_TRUE(launch.windows_line.ends_with(
      " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--from \"\"two words\"\"\""))
      << launch.windows_line;
  // The package as msiexec reads it from its command line: quoted when the user's folder has a space.
  int argc = 0;
  // A program name is prefixed so that argv[1] is "/i" and argv[2] the package, parsed as Windows
  // parses a command line; the array is freed with LocalFree.
  wchar_t** argv = CommandLineToArgvW((L"msiexec.exe " + win32::widen(launch.windows_line)).c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // An empty path when fewer arguments came back, which then fails the filename check.
  const fs::path package = argc > 2 ? fs::path(argv[2]) : fs::path();
  LocalFree(argv);
  EXPECT_EQ(package.filename(), "KelvorManager.msi") << launch.windows_line;
  EXPECT_EQ(read_file(package), msi) << "the verified package is what msiexec is given";
  app.detach();
}

// Signing out or shutting down may end the process as soon as WM_ENDSESSION is answered, long
// before the message loop would return: the window state must be on disk by then.
TEST(WindowsWindow, TheWindowStateIsWrittenBeforeTheEndOfASessionIsAnswered) {
  TempDir dir;
  RecordingPlatform platform(dir.path());
  auto context = build_app_context(embedded_assets());
  ASSERT_TRUE(context.ok()) << context.error().message;
  HostApp app(std::move(context.value()), platform, [](TransferOptions options) {
    return std::make_unique<TableEngine>(options.scope_base, std::map<std::string, std::string>{});
  });
  ASSERT_EQ(app.start({}).outcome, HostApp::Outcome::run);
  win32::Win32MainWindow window(app);
  const auto made = window.create(GetModuleHandleW(nullptr));
  ASSERT_TRUE(made) << made.error().message;
  window.show(SW_SHOWNOACTIVATE);
  // 1000 by 700 is the outer size; the saved state is compared with the client area measured next,
  // not with these numbers.
  ASSERT_TRUE(MoveWindow(window.hwnd, 40, 30, 1000, 700, FALSE));
  RECT inner{};
  GetClientRect(window.hwnd, &inner);

  const fs::path state = dir / "config" / std::string(window_state_file);
  // Absent beforehand, so the file found afterwards was written during the session end.
  ASSERT_FALSE(fs::exists(state));
  // Sent in the order Windows sends them; SendMessageW returns only after the handler, so the next
  // check proves the write came before the answer.
  SendMessageW(window.hwnd, WM_QUERYENDSESSION, 0, 0);
  SendMessageW(window.hwnd, WM_ENDSESSION, TRUE, 0);
  ASSERT_TRUE(fs::exists(state)) << "written while the message was handled";
  // Parsed without exceptions: bad text yields a discarded value, which fails the is_object check
  // and prints the file.
  const auto saved = nlohmann::json::parse(read_file(state), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_file(state);
  // Width and height are the client area's, e.g. inner.right minus inner.left.
  EXPECT_EQ(saved["main"]["width"], inner.right - inner.left);
  EXPECT_EQ(saved["main"]["height"], inner.bottom - inner.top);
  EXPECT_EQ(window.hwnd, nullptr) << "the window is closed as the staff member would close it";
}

}  // namespace
}  // namespace kelvor::host
