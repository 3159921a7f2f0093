// The updater service with the host's parts replaced: a scripted transfer, a recorded start.
#include "support.hpp"

#include "updater/service.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kelvor::host::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One fetch as the updater asked for it: the URL and the headers, kept in order so a test can
// check which request went out first and what it carried.
struct Request {
  std::string url;
  std::vector<Header> headers;
};

// Builds a real Updater whose fetch, start and quit hooks are lambdas over this fixture's fields.
// A test queues `replies`, calls `make`, drives the updater, then reads `requests`, `launches` and
// `quits`. Every hook answers before it returns, so `check` and `download` below can read their
// result straight away.
class UpdaterService : public ::testing::Test {
 protected:
  // One key pair set serves the whole suite, since making keys runs the signing tool. `settings()`
  // reads `kit_`, so it must exist before any test body runs.
  static void SetUpTestSuite() { kit_ = new testing::SigningKit(); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  // Installers written by `install` land in a folder named with the update prefix; only such
  // folders of recorded launches are removed, so a launch pointing anywhere else is never deleted.
  void TearDown() override {
    for (const auto& launch : launches)
      if (launch.program.parent_path().filename().string().starts_with("kelvor-manager-update-"))
        fs::remove_all(launch.program.parent_path());
  }

  // The default makeself kind gives a Linux build at 0.3.0, and nsis a Windows one. The URL checks
  // below show `{{current_version}}` and `{{target}}` filled from these facts. The two-word
  // argument lets launch tests see how arguments with spaces are passed, and `systemroot` is where
  // the msiexec path is taken from.
  UpdaterSettings settings(InstallerKind kind = InstallerKind::makeself) {
    UpdaterSettings s;
    s.endpoint = "https://s.example/manager/latest.json?v={{current_version}}&t={{target}}";
    // The kit's public key is passed in the same text form the updater is configured with, so a
    // package signed by the kit's trusted key verifies against it.
    s.key = *parse_public_key(kit_->public_key());
    s.build = kind == InstallerKind::makeself ? BuildFacts{"0.3.0", "linux", "x86_64", "run"}
                                              : BuildFacts{"0.3.0", "windows", "x86_64", "nsis"};
    s.installer = kind;
    s.app_arguments = {"--profile", "two words"};
    s.systemroot = "C:\\Windows";
    return s;
  }

  // The fetch hook takes replies front first, one per request, and answers "no network" once the
  // queue is empty. Progress is reported only for a successful reply, as one step from zero to the
  // full body size.
  Updater make(UpdaterSettings s, std::function<std::uint64_t()> new_id = nullptr) {
    UpdaterHooks hooks;
    hooks.new_id = std::move(new_id);
    hooks.fetch = [this](const std::string& url, const std::vector<Header>& headers, Progress progress,
                         std::function<void(Result<FetchReply>)> done) {
      requests.push_back({url, headers});
      if (replies.empty()) return done(fail("no network"));
      auto reply = std::move(replies.front());
      replies.erase(replies.begin());
      if (progress && reply) progress(reply->body.size(), reply->body.size());
      done(std::move(reply));
    };
    // The launch is recorded before the outcome is decided, so a failed start still appears in
    // `launches`. `on_start` runs in the middle of a start, which lets a test call back into the
    // updater from there.
    hooks.start = [this](const Launch& launch) -> Result<void> {
      launches.push_back(launch);
      if (on_start) on_start();
      if (!start_works) return fail("no such program");
      return {};
    };
    hooks.quit = [this] { ++quits; };
    return Updater(std::move(s), std::move(hooks));
  }

  // The feed has one platform entry under `target`, always with the same package URL. `check`
  // fails when no entry fits the build, as the "only Windows targets" case shows.
  static std::string feed(const std::string& version, const std::string& signature, const std::string& target) {
    return json{{"version", version},
                {"notes", "notes"},
                {"platforms", {{target, {{"url", "https://s.example/p"}, {"signature", signature}}}}}}
        .dump();
  }

  // `*out` is read right after `check` returns; this only works because this fixture's fetch hook
  // calls `done` before returning.
  static Result<json> check(Updater& u) {
    std::optional<Result<json>> out;
    u.check([&](Result<json> r) { out = std::move(r); });
    return std::move(*out);
  }
  // Same pattern as `check`, with no progress callback.
  static Result<std::uint64_t> download(Updater& u, std::uint64_t rid) {
    std::optional<Result<std::uint64_t>> out;
    u.download(rid, nullptr, [&](Result<std::uint64_t> r) { out = std::move(r); });
    return std::move(*out);
  }

  static inline testing::SigningKit* kit_ = nullptr;
  std::vector<Result<FetchReply>> replies;
  std::vector<Request> requests;
  std::vector<Launch> launches;
  bool start_works = true;
  std::function<void()> on_start;  // runs while an installer is being started
  int quits = 0;
};

// A shell script header followed by 2000 filler bytes, 2026 bytes in all. The same bytes are
// signed and served, unless a case changes them.
const std::string kPackage = "#!/bin/sh\necho installing\n" + std::string(2000, 'x');
// The trusted comment's version, 0.3.1, matches the feed's version. The "signed for 0.3.2" case
// shows the updater refuses a signature whose comment names another version.
const std::string kComment = "timestamp:1\tfile:KelvorManager_0.3.1_x86_64.run\tversion:0.3.1";

TEST_F(UpdaterService, CheckFollowsTheStatusTable) {
  struct Case {
    const char* what;
    std::optional<FetchReply> reply;  // none: the network failed
    bool ok;
    bool update;
  } cases[] = {
      {"204", FetchReply{204, ""}, true, false},
      {"same version", FetchReply{200, feed("0.3.0", "c2ln", "linux-x86_64")}, true, false},
      {"newer", FetchReply{200, feed("0.3.1", "c2ln", "linux-x86_64")}, true, true},
      {"404", FetchReply{404, "{}"}, false, false},
      {"500 with a feed", FetchReply{500, feed("0.3.1", "c2ln", "linux-x86_64")}, false, false},
      {"malformed", FetchReply{200, "not json"}, false, false},
      {"only Windows targets", FetchReply{200, feed("0.3.1", "c2ln", "windows-x86_64")}, false, false},
      {"network", std::nullopt, false, false},
  };
  // Each case starts from empty queues and a fresh updater, so a reply left over from one case
  // cannot answer the next.
  for (const auto& c : cases) {
    replies.clear();
    requests.clear();
    if (c.reply) replies.push_back(*c.reply);
    Updater u = make(settings());
    auto answer = check(u);
    ASSERT_EQ(answer.ok(), c.ok) << c.what;
    // For a failing case, only the failure itself is checked.
    if (!c.ok) continue;
    // A null answer means "no update": 204 and an equal version both give null, while only a newer
    // version gives an object.
    EXPECT_EQ(!answer->is_null(), c.update) << c.what;
    ASSERT_EQ(requests.size(), 1u);
    // The target placeholder takes the build's OS alone ("linux"), not the architecture or the
    // bundle kind.
    EXPECT_EQ(requests[0].url, "https://s.example/manager/latest.json?v=0.3.0&t=linux");
    EXPECT_EQ(requests[0].headers, feed_request_headers("0.3.0"));
  }
  // A platform key that also names the bundle kind ("linux-x86_64-run") is matched too. This
  // answer is checked field by field.
  replies = {FetchReply{200, feed("0.3.1", "c2ln", "linux-x86_64-run")}};
  Updater u = make(settings());
  auto answer = check(u);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["version"], "0.3.1");
  EXPECT_EQ((*answer)["currentVersion"], "0.3.0");
  EXPECT_EQ((*answer)["body"], "notes");
  // The feed has no date, so the answer carries null for it rather than leaving the field out.
  EXPECT_TRUE((*answer)["date"].is_null());
  EXPECT_EQ((*answer)["rawJson"]["platforms"]["linux-x86_64-run"]["url"], "https://s.example/p");
  // `rid` is the handle that `download`, `install` and `close` take later.
  EXPECT_TRUE((*answer)["rid"].is_number_unsigned());
}

// With updates disabled, `check` answers "no update" without any request, even though a newer feed
// is queued.
TEST_F(UpdaterService, WhereUpdatesBelongElsewhereEveryCheckIsNoUpdate) {
  auto s = settings();
  s.enabled = false;
  replies = {FetchReply{200, feed("0.3.1", "c2ln", "linux-x86_64")}};
  Updater u = make(s);
  auto answer = check(u);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(requests.empty());
}

TEST_F(UpdaterService, DownloadKeepsOnlyAVerifiedPackage) {
  struct Case {
    const char* what;
    std::string signature;
    FetchReply package;
    bool ok;
  } cases[] = {
      {"signed by the trusted key", kit_->sign(kPackage, kComment), {200, kPackage}, true},
      {"signed by another key", kit_->sign(kPackage, kComment, "other"), {200, kPackage}, false},
      {"signed for 0.3.2", kit_->sign(kPackage, "version:0.3.2"), {200, kPackage}, false},
      {"changed on the way", kit_->sign(kPackage, kComment), {200, kPackage + "!"}, false},
      {"404", kit_->sign(kPackage, kComment), {404, kPackage}, false},
  };
  for (const auto& c : cases) {
    // The feed comes first and the package second, so `requests[1]` is always the package fetch.
    replies = {FetchReply{200, feed("0.3.1", c.signature, "linux-x86_64-run")}, c.package};
    requests.clear();
    Updater u = make(settings());
    const std::uint64_t rid = (*check(u))["rid"];
    auto bytes = download(u, rid);
    EXPECT_EQ(bytes.ok(), c.ok) << c.what;
    // Every case, the 404 included, makes both requests: the package is fetched before it is
    // judged.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "https://s.example/p");
    EXPECT_EQ(requests[1].headers, package_request_headers("0.3.0"));
    // After a refused download, no id can be installed, so nothing from the failed transfer was
    // kept.
    if (!c.ok) EXPECT_FALSE(u.install(rid, rid + 1).ok()) << c.what << ": nothing to install";
  }
  Updater u = make(settings());
  // 42 was never handed out by this fresh updater.
  EXPECT_FALSE(download(u, 42).ok()) << "unknown update";
}

TEST_F(UpdaterService, InstallStartsTheWrittenInstallerFromAPrivateFolderThenEnds) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  // Install before any download fails, and the process does not quit.
  EXPECT_FALSE(u.install(rid, 999).ok()) << "nothing downloaded under that id";
  const std::uint64_t bytes = *download(u, rid);
  EXPECT_EQ(quits, 0);

  // A successful install starts the installer once and then calls quit once.
  auto installed = u.install(rid, bytes);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(quits, 1);
  const Launch& launch = launches[0];
  EXPECT_EQ(testing::read_file(launch.program), kPackage);
  // Each argument stays a separate element, so "two words" needs no quoting. `--` separates the
  // installer's options from the update flags, and the update flags from the app's arguments.
  EXPECT_EQ(launch.arguments,
            (std::vector<std::string>{"--quiet", "--", "--update", "--restart", "--", "--profile", "two words"}));
#ifndef _WIN32  // Windows: the per-user temporary folder is the user's alone
  struct stat folder {
  }, file{};
  ASSERT_EQ(stat(launch.program.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(launch.program.c_str(), &file), 0);
  // Both the folder and the installer file are readable, writable and runnable by the owner only.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0700u);
#endif
  // Appending "" and taking `parent_path` evens out a trailing separator on the temp path. The
  // installer's folder must sit directly in it.
  EXPECT_EQ(launch.program.parent_path().parent_path(), (fs::temp_directory_path() / "").parent_path());
}

TEST_F(UpdaterService, AnInstallerThatWillNotStartLeavesTheProgramRunning) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, rid);
  // From here the start hook fails after recording the launch.
  start_works = false;
  auto installed = u.install(rid, bytes);
  ASSERT_FALSE(installed.ok());
  // The start hook's error reaches the caller unchanged.
  EXPECT_EQ(installed.error().message, "no such program");
  EXPECT_EQ(quits, 0);
  start_works = true;
  // After a failed start, the same `rid` and `bytes` stay usable for a retry.
  EXPECT_TRUE(u.install(rid, bytes).ok()) << "the update stays offered";
  EXPECT_EQ(quits, 1);
}

TEST_F(UpdaterService, RestartNowTwiceStartsOneInstaller) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, rid);
  std::optional<Result<void>> during;
  // This nested install runs inside the first press's start hook, while that start is still under
  // way.
  on_start = [&] { during = u.install(rid, bytes); };  // pressed again while the first starts
  for (int press = 1; press <= 3; ++press) {
    auto installed = u.install(rid, bytes);
    EXPECT_TRUE(installed.ok()) << "press " << press << ": " << installed.error().message;
  }
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->ok());
  // Four calls in all (three presses and the nested one) each report success, yet only one
  // installer is started and one quit is made.
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(u.close(bytes)) << "the download was used up";
}

TEST_F(UpdaterService, IdsComeFromTheHostsCounterAndCloseDropsWhatTheyName) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  std::uint64_t counter = 40;
  // Ids come from the given function in call order: `check` takes 40, `download` takes 41.
  Updater u = make(settings(), [&counter] { return counter++; });
  const std::uint64_t rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, rid);
  EXPECT_EQ(rid, 40u);
  EXPECT_EQ(bytes, 41u);
  // `close` answers true only for an id this updater handed out and still holds; 7 was never one
  // of its ids.
  EXPECT_FALSE(u.close(7)) << "not the updater's: left to the other resources";
  EXPECT_TRUE(u.close(bytes));
  EXPECT_FALSE(u.close(bytes)) << "already closed";
  // After its bytes are closed, the update can no longer be installed.
  EXPECT_FALSE(u.install(rid, bytes).ok()) << "the bytes are gone";
  EXPECT_TRUE(u.close(rid));
  // Closing the update id removes the offer too, so `download` fails afterwards.
  EXPECT_FALSE(download(u, rid).ok()) << "the update is gone";
  EXPECT_EQ(quits, 0);
}

TEST_F(UpdaterService, WindowsStartsNsisOrMsiexec) {
  const auto windows = settings(InstallerKind::nsis);
  // `launch_for` builds the command without starting anything. The app arguments follow `/ARGS`,
  // joined into one Windows command line.
  const auto nsis = Updater::launch_for(windows, "MZ...", "C:\\T\\k\\KelvorManager-setup.exe");
  ASSERT_TRUE(nsis.ok());
  EXPECT_EQ(nsis->windows_line, "/P /UPDATE /R /ARGS --profile \"two words\"");
  // These eight bytes are taken as an MSI package, unlike the "MZ" bodies, and switch the program
  // to msiexec.
  const std::string msi_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const auto msi = Updater::launch_for(windows, msi_bytes, "C:\\T\\k\\KelvorManager.msi");
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ(msi->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi->windows_line,
            "/i C:\\T\\k\\KelvorManager.msi /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--profile \"\"two words\"\"\"");
  auto no_restart = windows;
  no_restart.restart_after_install = false;
  // Without a restart, `/R` and the app's arguments are both left out.
  EXPECT_EQ(Updater::launch_for(no_restart, "MZ", "C:\\k.exe")->windows_line, "/P /UPDATE");
}

#ifndef _WIN32  // Windows: the installer always installs per user, so updates always apply
// An update applies only when the program sits under `data/versions/<version>`, reached directly
// or through the `current` link.
TEST(UpdatesApply, OnlyToAPerUserInstall) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "versions" / "0.3.0");
  fs::create_directories(dir / "elsewhere");
  // `current` points at the version folder, as the link switched between installed versions.
  fs::create_symlink(data / "versions" / "0.3.0", data / "current");
  struct Case {
    fs::path program;
    bool applies;
  } cases[] = {
      {data / "versions" / "0.3.0" / "kelvor-manager", true},
      {data / "current" / "kelvor-manager", true},  // through the switch link
      {dir / "elsewhere" / "kelvor-manager", false},
      {"/usr/bin/kelvor-manager", false},
      {data / "versions", false},
      {data / "versions" / ".." / "kelvor-manager", false},
      {data / "versions-old" / "kelvor-manager", false},
  };
  // The failing cases are: outside the data folder, a system path, the versions folder itself, a
  // `..` climbing back out, and a sibling whose name only starts with "versions".
  for (const auto& c : cases) EXPECT_EQ(updates_apply(data, c.program).ok(), c.applies) << c.program;
}
#endif

}  // namespace
}  // namespace kelvor::host::updater
