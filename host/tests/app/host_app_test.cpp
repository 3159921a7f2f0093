// HostApp over a fake platform and window: the start-up order, the page's path through the
// protocol and the router, and the window-state rules as a backend drives them.
#include "app/host_app.hpp"
#include "tests/app/fakes.hpp"

#include "app/file_save.hpp"
#include "base/identity.hpp"

#include "bridge/protocol.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace kelvor::host {
namespace {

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

  for (const int rid : {98, 99}) {
    EXPECT_EQ(*call(*app, "resource_close", {{"rid", rid}}), "null") << "closing what is gone succeeds: " << rid;
  }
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
  const auto saved =
      call(*app, "file_save", {{"name", "Alex-events-20250305-1407.csv"}, {"type", "text/csv"}, {"text", text}});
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

// Replacing a file the staff member made private keeps it private; a new file follows the umask.
TEST_F(HostAppTest, FileSaveKeepsTheModeOfTheFileItReplaces) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  fs::create_directories(root / "docs");
  const fs::path existing = root / "docs" / "private.csv";
  std::ofstream(existing) << "old";
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  window.choose = existing;
  ASSERT_EQ(*call(*app, "file_save", {{"name", "private.csv"}, {"type", "text/csv"}, {"text", "new"}}),
            R"({"saved":true})");
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  const mode_t mask = ::umask(022);
  window.choose = root / "docs" / "fresh.csv";
  ASSERT_EQ(*call(*app, "file_save", {{"name", "fresh.csv"}, {"type", "text/csv"}, {"text", "x"}}),
            R"({"saved":true})");
  ::umask(mask);
  EXPECT_EQ(fs::status(root / "docs" / "fresh.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A page asking again while the dialog is open is refused; once answered, the next one is asked.
TEST_F(HostAppTest, FileSaveOpensOneDialogAtATime) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  window.hold = true;
  const Json args{{"name", "a.csv"}, {"type", "text/csv"}, {"text", "x"}};
  std::optional<Result<std::string>> first;
  const Json message{{"token", app->token()}, {"top", true}, {"command", "file_save"}, {"args", args}};
  app->on_message(message.dump(), "kelvor://app/index.html",
                  [&](Result<std::string> a) { first.emplace(std::move(a)); });
  for (int i = 0; i < 3; ++i) {
    const auto again = call(*app, "file_save", args);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "file_save: a save dialog is already open");
  }
  ASSERT_EQ(window.held.size(), 1u);
  window.held[0](std::nullopt);
  platform.run_main(true);
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(**first, R"({"saved":false})");
  window.hold = false;
  EXPECT_EQ(*call(*app, "file_save", args), R"({"saved":false})") << "asked again once the first dialog closed";
  EXPECT_EQ(window.asked.size(), 2u);
}

// An export's text is moved from the message into the write, not copied on the way.
TEST(FileSave, TakesTheTextWithoutCopyingIt) {
  Json args{{"name", "big.csv"}, {"type", "text/csv"}, {"text", std::string(1 << 20, 'x')}};
  const char* const bytes = args["text"].get_ref<const std::string&>().data();
  auto request = read_file_save(std::move(args));
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->text.data(), bytes);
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
    EXPECT_FALSE(call(*app, "file_save", Json(args)).ok()) << args.dump().substr(0, 80);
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

// What the next start opens, whatever the file holds: the configured size centred (no record
// applied), or a remembered one that fits the screen and keeps the minimum.
TEST_F(HostAppTest, ACorruptOrAbsurdStateFileStillOpensASaneWindow) {
  const auto record = [](std::string_view size_and_place) {
    return R"({"main": {)" + std::string(size_and_place) +
           R"(, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  };
  const struct {
    const char* what;
    std::string text;
    std::optional<Rect> opens;  // none: the configured size, centred
  } cases[] = {
      {"not JSON",
       "\x7f"
       "ELF\x02\x01",
       std::nullopt},
      {"cut short", R"({"main": {"width": 1300, "height": 8)", std::nullopt},
      {"huge", record(R"("width": 32767, "height": 32767, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"), std::nullopt},
      {"negative size", record(R"("width": -1120, "height": 740, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
       std::nullopt},
      {"2^31 wide", record(R"("width": 2147483648, "height": 740, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
       std::nullopt},
      {"far off", record(R"("width": 1120, "height": 740, "x": -2147483648, "y": 0, "prev_x": 0, "prev_y": 0)"),
       std::nullopt},
      {"larger than the screen", record(R"("width": 4000, "height": 3000, "x": 10, "y": 20, "prev_x": 0, "prev_y": 0)"),
       Rect{10, 20, 1920, 1080}},
      {"under the minimum", record(R"("width": 300, "height": 200, "x": 10, "y": 20, "prev_x": 0, "prev_y": 0)"),
       Rect{10, 20, 900, 600}},
      {"on no screen", record(R"("width": 1000, "height": 700, "x": -9000, "y": 20, "prev_x": 0, "prev_y": 0)"),
       Rect{460, 190, 1000, 700}},
  };
  for (const auto& c : cases) {
    fs::create_directories(state_file().parent_path());
    {
      std::ofstream out(state_file(), std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    auto app = make();
    ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run) << c.what;
    FakeWindow next;
    EXPECT_TRUE(app->attach(next)) << c.what;
    if (c.opens) {
      ASSERT_EQ(next.applied.size(), 1u) << c.what;
      EXPECT_EQ(next.applied[0].normal, *c.opens) << c.what;
    } else {
      EXPECT_TRUE(next.applied.empty()) << c.what;
    }
    // What is written back at exit is what the window is now, not what the file said.
    app->window_shown();
    app->window_closing();
    app->detach();
    ASSERT_TRUE(app->finish().ok());
    std::ifstream in(state_file());
    const Json saved = Json::parse(in);
    EXPECT_LE(saved["main"]["width"].get<std::int64_t>(), 1920) << c.what;
  }
}

// A local service for the bridge: a body that comes slowly, in small pieces, and a cookie.
class LocalService {
 public:
  static constexpr std::size_t body_size = 48 * 1024;
  LocalService() {
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      wait_at_gate();
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body_size) {
          sink.done();
          return true;
        }
        wait_at_gate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string piece(4096, 'k');
        return sink.write(piece.data(), piece.size());
      });
    });
    server.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=kept; Max-Age=3600; Path=/");
      res.set_content("ok", "text/plain");
    });
    // Every request a connection of its own, and room for many at once.
    server.set_keep_alive_max_count(1);
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
  }
  ~LocalService() {
    let_go();
    server.stop();
    thread_.join();
  }
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Replies stop coming until let_go(): what is under way then stays under way.
  void hold_back() {
    std::lock_guard lock(gate_mutex_);
    held_back_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(gate_mutex_);
      held_back_ = false;
    }
    gate_.notify_all();
  }
  // The host's engine, held to this service instead of the compiled-in one.
  [[nodiscard]] TransferEngineFactory engines() const {
    return [base = base()](TransferOptions options) {
      options.scope_base = base;
      return make_transfer_engine(std::move(options));
    };
  }

 private:
  void wait_at_gate() {
    std::unique_lock lock(gate_mutex_);
    gate_.wait(lock, [this] { return !held_back_; });
  }

  httplib::Server server;
  int port_ = 0;
  std::thread thread_;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool held_back_ = false;
};

// The page's side of the bridge, answered through the fake main thread.
void post(HostApp& app, const std::string& command, Json message, std::function<void(Result<std::string>)> then) {
  message["token"] = app.token();
  message["top"] = true;
  message["command"] = command;
  app.on_message(message.dump(), "kelvor://app/index.html", std::move(then));
}

Json open_message(const std::string& url) {
  return Json{
      {"body", ""},
      {"headers", {{"x-kelvor-request", Json{{"method", "GET"}, {"url", url}, {"headers", Json::array()}}.dump()}}}};
}

TEST_F(HostAppTest, EverythingTheProgramKeepsIsTheUsersAloneUnderACommonUmask) {
  const mode_t old = ::umask(022);
  LocalService service;
  {
    auto app = make(service.engines());
    ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
    app->attach(window);
    app->window_shown();
    // A cookie, so the jar has something in it.
    std::optional<Result<std::string>> sent;
    post(*app, "http_open", open_message(service.base() + "/cookie"), [&](Result<std::string> rid) {
      ASSERT_TRUE(rid.ok()) << rid.error().message;
      post(*app, "http_send", Json{{"args", {{"rid", Json::parse(*rid)}}}},
           [&](Result<std::string> answer) { sent.emplace(std::move(answer)); });
    });
    while (!sent) platform.run_main(true);
    ASSERT_TRUE(sent->ok()) << sent->error().message;
    app->window_closing();
    app->detach();
    ASSERT_TRUE(app->finish().ok());
  }
  ::umask(old);

  ASSERT_TRUE(fs::exists(state_file()));
  ASSERT_TRUE(fs::exists(root / "data" / ".cookies"));
  std::ifstream jar(root / "data" / ".cookies");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(jar), {}).find("session"), std::string::npos);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  using enum fs::perms;
  EXPECT_EQ(mode(root / "config"), owner_all);
  EXPECT_EQ(mode(root / "data"), owner_all);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ++checked;
    const auto expected = entry.is_directory() ? owner_all : owner_read | owner_write;
    EXPECT_EQ(mode(entry.path()), expected) << entry.path();
  }
  EXPECT_GE(checked, 4);
}

// Where each delivery of an answer ran and was let go of, and how many are still held.
struct DeliveryLedger {
  std::thread::id main = std::this_thread::get_id();
  std::atomic<int> held = 0;
  std::atomic<int> off_main = 0;
  std::atomic<int> twice = 0;
};

class LedgerEntry {
 public:
  explicit LedgerEntry(DeliveryLedger& ledger) : ledger_(ledger) { ++ledger_.held; }
  ~LedgerEntry() {
    if (std::this_thread::get_id() != ledger_.main) ++ledger_.off_main;
    --ledger_.held;
  }
  void ran() {
    if (std::this_thread::get_id() != ledger_.main) ++ledger_.off_main;
    if (ran_) ++ledger_.twice;
    ran_ = true;
  }

 private:
  DeliveryLedger& ledger_;
  bool ran_ = false;
};

// Many requests on the bridge, some given up on at every stage, and the window closed while
// bodies are still coming: every answer reaches the backend on the main thread at most once,
// every delivery is let go of there, and none is still held once the window is gone, though
// the service never finishes the replies under way.
TEST_F(HostAppTest, ManyRequestsCancelledAtRandomAndTheWindowClosedAmongThem) {
  LocalService service;
  auto app = make(service.engines());
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  app->window_shown();

  DeliveryLedger ledger;
  std::mt19937 random(20261213);
  enum class GiveUp { never, after_open, while_sending, after_send, while_reading };
  struct Flow {
    GiveUp give_up = GiveUp::never;
    std::size_t received = 0;
    bool ended = false;
    bool complete = false;
  };
  constexpr int flows = 200;
  std::vector<Flow> flow(flows);
  int ended = 0;
  bool closed = false;

  std::function<void(const std::string&, Json, std::function<void(Result<std::string>)>)> send;
  send = [&](const std::string& command, Json message, std::function<void(Result<std::string>)> then) {
    if (closed) return;  // the page went with the window
    auto entry = std::make_shared<LedgerEntry>(ledger);
    post(*app, command, std::move(message), [entry, then = std::move(then)](Result<std::string> answer) {
      entry->ran();
      then(std::move(answer));
    });
  };
  const auto end = [&](Flow& f, bool complete) {
    if (f.ended) return;
    f.ended = true;
    f.complete = complete;
    ++ended;
  };
  const auto with_rid = [](std::uint64_t rid) { return Json{{"args", {{"rid", rid}}}}; };
  const auto ignore = [](Result<std::string>) {};

  std::function<void(Flow*, std::uint64_t)> read;
  read = [&](Flow* f, std::uint64_t body) {
    send("http_read_body", with_rid(body), [&, f, body](Result<std::string> chunk) {
      if (!chunk) return end(*f, false);
      const Json value = Json::parse(*chunk);
      if (value.is_null()) return end(*f, true);
      // A chunk that is text crosses as text, any other in base64.
      f->received += value.contains("$text") ? value["$text"].get_ref<const std::string&>().size()
                                             : base64_decode(value["$bytes"].get<std::string>())->size();
      read(f, body);
    });
    if (f->give_up == GiveUp::while_reading && f->received > 0) {
      f->give_up = GiveUp::never;
      send(random() % 2 ? "http_cancel_body" : "resource_close", with_rid(body), ignore);
    }
  };

  for (Flow& each : flow) {
    Flow* f = &each;
    f->give_up = std::array{GiveUp::never,         GiveUp::never,      GiveUp::after_open,
                            GiveUp::while_sending, GiveUp::after_send, GiveUp::while_reading}[random() % 6];
    send("http_open", open_message(service.base() + "/slow"), [&, f](Result<std::string> opened) {
      if (!opened) return end(*f, false);
      const auto rid = Json::parse(*opened).get<std::uint64_t>();
      if (f->give_up == GiveUp::after_open) {
        send(random() % 2 ? "http_cancel_request" : "resource_close", with_rid(rid), ignore);
        return end(*f, false);
      }
      send("http_send", with_rid(rid), [&, f](Result<std::string> sent) {
        if (!sent) return end(*f, false);
        const auto body = Json::parse(*sent)["rid"].get<std::uint64_t>();
        if (f->give_up == GiveUp::after_send) {
          send("http_cancel_body", with_rid(body), ignore);
          return end(*f, false);
        }
        read(f, body);
      });
      if (f->give_up == GiveUp::while_sending) send("http_cancel_request", with_rid(rid), ignore);
    });
  }

  // The window goes while about half the requests are still under way.
  while (!closed) {
    {
      std::unique_lock lock(platform.mutex);
      if (!platform.posted.wait_for(lock, std::chrono::seconds(10), [&] { return !platform.main_thread.empty(); }))
        break;  // the bridge has stopped answering
    }
    platform.run_main();
    if (ended >= flows / 2) {
      // What is still under way when the window goes stays so: only the bridge can end it.
      service.hold_back();
      app->window_closing();
      app->detach();
      closed = true;
    }
  }
  ASSERT_TRUE(closed) << "the bridge stopped answering after " << ended << " requests";
  // What was answered or let go of as the bridge stopped is queued for the main thread; once
  // that has run, nothing is held any more.
  for (;;) {
    {
      std::lock_guard lock(platform.mutex);
      if (platform.main_thread.empty()) break;
    }
    platform.run_main();
  }
  EXPECT_EQ(ledger.held, 0) << "deliveries still held after the window closed";
  EXPECT_EQ(ledger.off_main, 0) << "deliveries run or let go of off the main thread";
  EXPECT_EQ(ledger.twice, 0);
  int complete = 0;
  for (const Flow& f : flow) {
    if (!f.complete) continue;
    ++complete;
    EXPECT_EQ(f.received, LocalService::body_size);
  }
  EXPECT_GT(complete, 0);
  const auto refused = call(*app, "app_name");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the host is closing");
  ASSERT_TRUE(app->finish().ok());
  service.let_go();
}

}  // namespace
}  // namespace kelvor::host
