// HostApp over a fake platform and window: the start-up order, the page's path through the
// protocol and the router, and the window-state rules as a backend drives them.
#include "tests/app/host_app_fixture.hpp"
#include "tests/http/local_service.hpp"

#include "app/file_save.hpp"
#include "base/identity.hpp"

#include "bridge/protocol.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace kelvor::host {
namespace {

// A first start runs the six steps in this order. The loop below then makes new apps on the same
// platform, whose role now reports another instance.
TEST_F(HostAppTest, StartsTheServicesInTheirOrderAndASecondStartEndsQuietly) {
  auto app = make();
  EXPECT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  EXPECT_EQ(app->startup_steps(), (std::vector<std::string>{"single instance", "window state", "http bridge", "updater",
                                                            "process", "commands"}));
  for (const auto role : {InstanceRole::handed_over, InstanceRole::gave_up}) {
    platform.role = role;
    auto second = make();
    const auto started = second->start({});
    EXPECT_EQ(started.outcome, HostApp::Outcome::ended_quietly);
    // device_get is registered by a step after the instance guard, so its absence shows the start
    // stopped at the guard.
    EXPECT_FALSE(second->router().has("device_get")) << "nothing after the instance guard is set up";
  }
}

// A name on the granted list with no handler would fail only when the page called it, so every
// granted name is checked after start.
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
  // An update check answers JSON null, meaning there is no update.
  EXPECT_EQ(Json::parse(*check), Json(nullptr));
  auto download = call(*app, "updater_download", {{"rid", 1}});
  EXPECT_FALSE(download.ok()) << "no update was offered";
  auto install = call(*app, "updater_install", {{"rid", 1}, {"bytesRid", 2}});
  ASSERT_FALSE(install.ok());
  // The install is refused because nothing was downloaded; the next call shows bytesRid is
  // required as well.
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
  // Answers are JSON text, so the file name arrives quoted.
  EXPECT_EQ(*file_name, R"(".window-state.json")");
  window.now.x = 50;
  // Saving reads the window's facts at the moment of the call, so the x of 50 set just before is
  // what lands in the file.
  ASSERT_EQ(*call(*app, "window_state_save"), "null");
  std::ifstream in(state_file());
  const Json saved = Json::parse(in);
  EXPECT_EQ(saved["main"]["x"], 50) << "saved from the window as it is now";

  // The window is moved to 700 before the restore; the single apply still carries 50, so restore
  // reads the file and not the window.
  window.now.x = 700;
  ASSERT_EQ(*call(*app, "window_state_restore"), "null");
  ASSERT_EQ(window.applied.size(), 1u);
  EXPECT_EQ(window.applied[0].normal.x, 50);

  // Neither rid was ever opened; closing one still answers null.
  for (const int rid : {98, 99}) {
    EXPECT_EQ(*call(*app, "resource_close", {{"rid", rid}}), "null") << "closing what is gone succeeds: " << rid;
  }
  // window_close is not registered, and the refusal names the command.
  const auto unknown = call(*app, "window_close");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("window_close"), std::string::npos);
}

TEST_F(HostAppTest, FileSaveWritesTheTextWhereTheDialogSays) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  // The dialog's answer is this target. A ".tmp" file of the staff member's own is placed beside
  // it and must survive untouched.
  const fs::path target = root / "chosen" / "mine.csv";
  window.choose = target;
  // The staff member's own files beside it, one named as a temporary file would once have been.
  fs::create_directories(target.parent_path());
  std::ofstream(fs::path(target).concat(".tmp"), std::ios::binary) << "their own";
  // Read and written back in binary, so the leading bytes, CRLF line ends and the quoted comma
  // must come back byte for byte.
  const std::string text = "\xEF\xBB\xBFtime,kind\r\n2025,\"a,b\"\r\n";
  const auto saved =
      call(*app, "file_save", {{"name", "Alex-events-20250305-1407.csv"}, {"type", "text/csv"}, {"text", text}});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(*saved, R"({"saved":true})");
  ASSERT_EQ(window.asked.size(), 1u);
  EXPECT_EQ(window.asked[0].file_name, "Alex-events-20250305-1407.csv");
  // The dialog gets the suggested name and a pattern taken from its extension.
  EXPECT_EQ(window.asked[0].pattern, "*.csv");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  std::ifstream theirs(fs::path(target).concat(".tmp"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "their own") << "a file of theirs was touched";
  // Exactly two entries, the target and the staff member's ".tmp" file, so no temporary file is
  // left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 2)
      << "a temporary file was left";

  // With no choice the dialog counts as cancelled, and the answer is saved:false as a success, not
  // an error.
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
  // Sets the existing file to 0600 so the test can check that a replacement keeps that mode.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  window.choose = existing;
  ASSERT_EQ(*call(*app, "file_save", {{"name", "private.csv"}, {"type", "text/csv"}, {"text", "new"}}),
            R"({"saved":true})");
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  // Under umask 022 a new file gets 0666 & ~022 = 0644, owner read and write plus group and others
  // read. The old mask is put back straight after the save so later tests see no change.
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
  // With hold set, the fake window keeps the first dialog's answer callback and does not answer.
  window.hold = true;
  const Json args{{"name", "a.csv"}, {"type", "text/csv"}, {"text", "x"}};
  std::optional<Result<std::string>> first;
  const Json message{{"token", app->token()}, {"top", true}, {"command", "file_save"}, {"args", args}};
  // This first save gets no answer until held[0] is called, so its dialog stays open through the
  // loop below.
  app->on_message(message.dump(), "kelvor://app/index.html",
                  [&](Result<std::string> a) { first.emplace(std::move(a)); });
  for (int i = 0; i < 3; ++i) {
    const auto again = call(*app, "file_save", args);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "file_save: a save dialog is already open");
  }
  // Only one callback is held, so none of the three refused calls reached the dialog.
  ASSERT_EQ(window.held.size(), 1u);
  // Answering with no path cancels the save. The reply is posted to the main thread, so the queue
  // must run before first holds it.
  window.held[0](std::nullopt);
  platform.run_main(true);
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(**first, R"({"saved":false})");
  window.hold = false;
  EXPECT_EQ(*call(*app, "file_save", args), R"({"saved":false})") << "asked again once the first dialog closed";
  // Two dialogs in all: the held first one and the one asked after it closed.
  EXPECT_EQ(window.asked.size(), 2u);
}

// An export's text is moved from the message into the write, not copied on the way.
TEST(FileSave, TakesTheTextWithoutCopyingIt) {
  // At 1 << 20 = 1,048,576 bytes the string is on the heap, so a move keeps its buffer and the
  // data pointer stays the same; only a copy would change it.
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
  // In order: a parent segment, an absolute path, a backslash, a leading dot, a name whose
  // extension is not the type's, a refused type, missing text, and text one byte over
  // file_save_max_bytes.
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
    // Json(args) copies because call takes its arguments by value and the list is const.
    EXPECT_FALSE(call(*app, "file_save", Json(args)).ok()) << args.dump().substr(0, 80);
  }
  // Every refusal comes before the dialog: it is never asked and nothing is written.
  EXPECT_TRUE(window.asked.empty());
  EXPECT_FALSE(fs::exists(root / "never.csv"));
}

TEST_F(HostAppTest, RefusesMessagesFromAnotherOriginOrWithoutTheToken) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  EXPECT_TRUE(call(*app, "app_name").ok());
  // The same command fails when the message comes from any URI other than the app's own origin.
  EXPECT_FALSE(call(*app, "app_name", Json::object(), "https://127.0.0.1:8443/").ok());

  std::optional<Result<std::string>> answer;
  app->on_message(R"({"token": "guess", "top": true, "command": "app_name"})", "kelvor://app/",
                  [&](Result<std::string> a) { answer.emplace(std::move(a)); });
  // The refusal is answered through the main thread too; no wait is needed, since it is already
  // queued when on_message returns.
  platform.run_main();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok());
}

TEST_F(HostAppTest, AStoredSecretThatIsNotUtf8IsAnErrorThroughTheWholePath) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  platform.store.items["steve.zare.didozazod.ozivude"] = "caf\xe9";
  // The stored value is not valid UTF-8, so device_get must fail with this message rather than
  // pass the bytes on to the page.
  const auto got = call(*app, "device_get", {{"name", "steve"}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "the stored credential is not valid UTF-8");
}

TEST_F(HostAppTest, AnotherStartBringsTheWindowForwardAndRestartClosesIt) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  // Another start before any window is attached is ignored and does not fail.
  app->another_start({});  // before there is a window: nothing to do
  app->attach(window);
  app->another_start({.working_directory = "/", .arguments = {"--x"}});
  EXPECT_EQ(window.forward, 1);
  // process_restart answers null, marks the restart as requested and closes the window once.
  EXPECT_EQ(*call(*app, "process_restart"), "null");
  EXPECT_TRUE(app->restart_requested());
  EXPECT_EQ(window.closed, 1);
}

TEST_F(HostAppTest, FirstStartKeepsTheConfiguredSizeAndWritesItAtExit) {
  auto app = make();
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  EXPECT_TRUE(app->attach(window)) << "shown";
  // attach returns true and applies nothing when there is no state file.
  EXPECT_TRUE(window.applied.empty()) << "no record: the backend's centred default stands";
  // The exit order a backend follows: shown, closing, detach, then finish, which writes the
  // FakeWindow's default 1120 by 740.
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
    // While the window is not maximized, each change records the normal size and place: 1000 by
    // 700 at 300, 200.
    app->window_changed();
    // Maximizing moves the window to the corner, in two steps on some desktops.
    window.now = WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 0, .maximized = true};
    app->window_changed();
    // The two maximized changes, at y 0 and y 30, must not overwrite that recorded normal place.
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
  // The second run applies once, with the pre-maximize normal rectangle and the maximized flag.
  EXPECT_EQ(again.applied[0], (WindowPlacement{.normal = {300, 200, 1000, 700}, .maximized = true}));
}

// What the next start opens, whatever the file holds: the configured size centred (no record
// applied), or a remembered one that fits the screen and keeps the minimum.
TEST_F(HostAppTest, ACorruptOrAbsurdStateFileStillOpensASaneWindow) {
  // Builds a full state record around the given size and place fields.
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
  // Unreadable and out-of-range records fall back to no apply. 4000 by 3000 is clamped to the 1920
  // by 1080 work area, and 300 by 200 is raised to 900 by 600. A window on no screen is centred:
  // (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 = 190.
  for (const auto& c : cases) {
    fs::create_directories(state_file().parent_path());
    {
      // trunc replaces the previous case's text, so each case reads only its own file.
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
    // The fake window takes whatever size it is given, so a saved width at or under 1920 shows the
    // file's absurd values were never written back.
    EXPECT_LE(saved["main"]["width"].get<std::int64_t>(), 1920) << c.what;
  }
}

// The page script's first message in a new document drops what the document before held: a
// request it opened is not sent and a body it left unread is not read by what comes after.
TEST_F(HostAppTest, ANewDocumentFindsNothingTheOneBeforeHeld) {
  LocalService service;
  // The local service's engines make the HTTP bridge reach a test server on this machine.
  auto app = make(service.engines());
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  const auto message = [&](const std::string& command, Json content) {
    std::optional<Result<std::string>> answer;
    post(*app, command, std::move(content), [&](Result<std::string> a) { answer.emplace(std::move(a)); });
    while (!answer) platform.run_main(true);
    return std::move(*answer);
  };
  // Two requests are opened and only the second is sent, leaving one request unsent and one reply
  // body unread.
  const auto unsent = message("http_open", open_message(service.base() + "/cookie"));
  ASSERT_TRUE(unsent.ok()) << unsent.error().message;
  const auto opened = message("http_open", open_message(service.base() + "/cookie"));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const auto sent = message("http_send", Json{{"args", {{"rid", Json::parse(*opened)}}}});
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  // The send answers an object whose rid names the reply body.
  const Json body = Json::parse(*sent)["rid"];

  // page_opened marks a new document; after it, both of the old document's rids must fail.
  ASSERT_EQ(*call(*app, "page_opened"), "null");
  const auto late_send = call(*app, "http_send", {{"rid", Json::parse(*unsent)}});
  ASSERT_FALSE(late_send.ok()) << "the old document's request was sent by the new one";
  const auto late_read = call(*app, "http_read_body", {{"rid", body}});
  ASSERT_FALSE(late_read.ok()) << "the old document's reply was read by the new one";
  app->detach();
}

TEST_F(HostAppTest, EverythingTheProgramKeepsIsTheUsersAloneUnderACommonUmask) {
  // Under umask 022 new files would be 0644. The checks below expect 0600 files and 0700 folders,
  // which is only true if the program sets the modes itself.
  const mode_t old = ::umask(022);
  LocalService service;
  {
    auto app = make(service.engines());
    ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
    app->attach(window);
    app->window_shown();
    // A cookie, so the jar has something in it.
    std::optional<Result<std::string>> sent;
    // The send is posted from inside the open's answer, because only then is the request's rid
    // known.
    post(*app, "http_open", open_message(service.base() + "/cookie"), [&](Result<std::string> rid) {
      ASSERT_TRUE(rid.ok()) << rid.error().message;
      post(*app, "http_send", Json{{"args", {{"rid", Json::parse(*rid)}}}},
           [&](Result<std::string> answer) { sent.emplace(std::move(answer)); });
    });
    while (!sent) platform.run_main(true);
    ASSERT_TRUE(sent->ok()) << sent->error().message;
    app->window_closing();
    app->detach();
    // finish writes the window state and the cookie jar, so they exist for the checks below.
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
  // At least four entries: the two folders, the state file and the cookie jar.
  EXPECT_GE(checked, 4);
}

}  // namespace
}  // namespace kelvor::host
