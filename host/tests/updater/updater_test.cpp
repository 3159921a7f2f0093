// The updater service with the host's parts replaced: a scripted transfer, a recorded start.
#include "support.hpp"

#include "updater/updater.hpp"

#include <fstream>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kelvor::host::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One recorded fetch: the URL and headers the updater sent, in request order.
struct Request {
  std::string url;
  std::vector<Header> headers;
};

// The updater runs with scripted hooks. Fetches either answer at once from `replies` or, with
// `hold` set, wait until the test calls `held`. Every fetch's limits are recorded in `sinks`,
// starts in `launches`, and quits and cancels are counted.
class UpdaterService : public ::testing::Test {
 protected:
  // Creating the kit runs the signing tool to make key pairs, so it is done once for the suite;
  // `settings()` depends on it.
  static void SetUpTestSuite() { kit_ = new testing::SigningKit(); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  // Removes the folder of each recorded launch whose name starts with the update prefix; other
  // parent folders are left in place.
  void TearDown() override {
    for (const auto& launch : launches)
      if (path_to_utf8(launch.program.parent_path().filename()).starts_with("kelvor-manager-update-"))
        fs::remove_all(launch.program.parent_path());
  }

  // The makeself default describes a Linux 0.3.0 build, and nsis a Windows one. A two-word app
  // argument exercises quoting, and `systemroot` feeds the msiexec path.
  UpdaterSettings settings(InstallerKind kind = InstallerKind::makeself) {
    UpdaterSettings s;
    s.endpoint = "https://s.example/manager/latest.json?v={{current_version}}&t={{target}}";
    s.key = *parse_public_key(kit_->public_key());
    s.build = kind == InstallerKind::makeself ? BuildFacts{"0.3.0", "linux", "x86_64", "run"}
                                              : BuildFacts{"0.3.0", "windows", "x86_64", "nsis"};
    s.installer = kind;
    s.app_arguments = {"--profile", "two words"};
    s.systemroot = "C:\\Windows";
    return s;
  }

  // The fetch hook returns a cancel function only for a held fetch. An answered fetch returns
  // null, since by then there is nothing left to end.
  Updater make(UpdaterSettings s, std::function<std::uint64_t()> new_id = nullptr) {
    UpdaterHooks hooks;
    hooks.new_id = std::move(new_id);
    hooks.fetch = [this](const std::string& url, const std::vector<Header>& headers, FetchSink sink,
                         std::function<void(Result<FetchReply>)> done) -> FetchCancel {
      requests.push_back({url, headers});
      // The limits are copied before the sink may be moved into `held_sink`.
      sinks.push_back({sink.max_bytes, sink.min_rate, sink.stall_seconds});
      // A held fetch keeps both `done` and the sink, so the test can push bytes through
      // `held_sink.write` and finish or abandon the transfer later. Its cancel function only
      // counts calls.
      if (hold) {
        held = std::move(done);
        held_sink = std::move(sink);
        return [this] { ++cancels; };
      }
      // An empty queue stands for a failed network, and the fetch answers at once.
      if (replies.empty()) {
        done(fail("no network"));
        return nullptr;
      }
      auto reply = std::move(replies.front());
      replies.erase(replies.begin());
      // Progress is reported once, as the whole body at once, and only for a successful reply
      // result.
      if (reply && sink.progress) sink.progress(reply->body.size(), reply->body.size());
      // A writer takes a successful body in pieces, as the host's transfer hands it over.
      if (reply && sink.write && reply->status >= 200 && reply->status <= 299) {
        // The body is taken out and cleared, so the reply reaching `done` is empty and the updater
        // can only have the package through its writes. The 2026-byte package arrives as pieces of
        // 1000, 1000 and 26 bytes.
        const std::string body = std::move(reply->body);
        reply->body.clear();
        for (std::size_t at = 0; at < body.size(); at += 1000) {
          const std::string_view piece = std::string_view(body).substr(at, 1000);
          // An error from the updater's writer ends the fetch with that error, and no later piece
          // is offered.
          if (auto written = sink.write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
              !written) {
            done(written.error());
            return nullptr;
          }
        }
      }
      done(std::move(reply));
      return nullptr;
    };
    // The launch is recorded before success or failure is decided. `on_start` lets a test re-enter
    // the updater while a start is in progress.
    hooks.start = [this](const Launch& launch) -> Result<void> {
      launches.push_back(launch);
      if (on_start) on_start();
      if (!start_works) return fail("no such program");
      return {};
    };
    hooks.quit = [this] { ++quits; };
    return Updater(std::move(s), std::move(hooks));
  }

  // A feed with one platform entry under `target` and a fixed package URL; the signature goes in
  // unchanged.
  static std::string feed(const std::string& version, const std::string& signature, const std::string& target) {
    return json{{"version", version},
                {"notes", "notes"},
                {"platforms", {{target, {{"url", "https://s.example/p"}, {"signature", signature}}}}}}
        .dump();
  }

  // The update folders in the temporary folder made since the case began.
  std::vector<fs::path> update_folders() const {
    std::vector<fs::path> found;
    // Only new entries carrying the update prefix count. Entries listed at `SetUp` are skipped, so
    // leftovers from earlier runs or other processes do not break the size checks.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      if (path_to_utf8(entry.path().filename()).starts_with(update_folder_prefix) && !earlier_.contains(entry.path()))
        found.push_back(entry.path());
    return found;
  }
  void SetUp() override {
    // Takes the snapshot `update_folders` compares against, before each case does anything.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) earlier_.insert(entry.path());
  }
  std::set<fs::path> earlier_;

  // Reads `*out` straight after the call; this only works because an unheld fetch answers before
  // returning.
  static Result<json> check(Updater& u) {
    std::optional<Result<json>> out;
    u.check([&](Result<json> r) { out = std::move(r); });
    return std::move(*out);
  }
  // Same pattern; it must not be used while `hold` is set, since the answer would not have come
  // yet.
  static Result<std::uint64_t> download(Updater& u, std::uint64_t rid) {
    std::optional<Result<std::uint64_t>> out;
    u.download(rid, nullptr, [&](Result<std::uint64_t> r) { out = std::move(r); });
    return std::move(*out);
  }

  static inline testing::SigningKit* kit_ = nullptr;
  // The limits each fetch was given, one entry per fetch in call order.
  struct Limits {
    std::uint64_t max_bytes;
    std::uint32_t min_rate;
    std::uint32_t stall_seconds;
  };
  std::vector<Limits> sinks;
  bool hold = false;  // the next fetch waits for the test
  // The `done` of the held fetch; calling it answers the transfer late.
  std::function<void(Result<FetchReply>)> held;
  FetchSink held_sink;
  // How many times a held fetch's cancel function ran.
  int cancels = 0;
  std::vector<Result<FetchReply>> replies;
  std::vector<Request> requests;
  std::vector<Launch> launches;
  bool start_works = true;
  std::function<void()> on_start;  // runs while an installer is being started
  int quits = 0;
};

// 2026 bytes, enough to cross several 1000-byte pieces and the 1500-byte limit used below.
const std::string kPackage = "#!/bin/sh\necho installing\n" + std::string(2000, 'x');
// Its version matches the feed's 0.3.1; a comment naming another version makes the download fail.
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
  // Each case gets a fresh updater with only its own reply queued, or none for the network case.
  for (const auto& c : cases) {
    replies.clear();
    requests.clear();
    if (c.reply) replies.push_back(*c.reply);
    Updater u = make(settings());
    auto answer = check(u);
    ASSERT_EQ(answer.ok(), c.ok) << c.what;
    if (!c.ok) continue;
    // A null answer means "no update".
    EXPECT_EQ(!answer->is_null(), c.update) << c.what;
    ASSERT_EQ(requests.size(), 1u);
    // The placeholders are filled from the build: the current version, and the OS alone as the
    // target.
    EXPECT_EQ(requests[0].url, "https://s.example/manager/latest.json?v=0.3.0&t=linux");
    EXPECT_EQ(requests[0].headers, feed_request_headers("0.3.0"));
  }
  // A platform key naming the bundle kind as well is matched, and the full answer's shape is
  // checked.
  replies = {FetchReply{200, feed("0.3.1", "c2ln", "linux-x86_64-run")}};
  Updater u = make(settings());
  auto answer = check(u);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["version"], "0.3.1");
  EXPECT_EQ((*answer)["currentVersion"], "0.3.0");
  EXPECT_EQ((*answer)["body"], "notes");
  // The feed has no date, so the answer carries null in its place.
  EXPECT_TRUE((*answer)["date"].is_null());
  EXPECT_EQ((*answer)["rawJson"]["platforms"]["linux-x86_64-run"]["url"], "https://s.example/p");
  // `rid` is the handle the later calls take.
  EXPECT_TRUE((*answer)["rid"].is_number_unsigned());
}

// With updates disabled, `check` answers null and makes no request at all.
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
    // Feed first, then the package, so `requests[1]` is always the package fetch.
    replies = {FetchReply{200, feed("0.3.1", c.signature, "linux-x86_64-run")}, c.package};
    requests.clear();
    Updater u = make(settings());
    const std::uint64_t rid = (*check(u))["rid"];
    auto bytes = download(u, rid);
    EXPECT_EQ(bytes.ok(), c.ok) << c.what;
    // All cases make both requests; the judgement comes after the transfer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "https://s.example/p");
    EXPECT_EQ(requests[1].headers, package_request_headers("0.3.0"));
    // After a refusal, no id installs anything.
    if (!c.ok) EXPECT_FALSE(u.install(rid, rid + 1).ok()) << c.what << ": nothing to install";
  }
  Updater u = make(settings());
  // No id was handed out yet, so 42 is unknown.
  EXPECT_FALSE(download(u, 42).ok()) << "unknown update";
}

TEST_F(UpdaterService, InstallStartsTheWrittenInstallerFromAPrivateFolderThenEnds) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  // 999 names no download, so nothing starts and there is no quit.
  EXPECT_FALSE(u.install(rid, 999).ok()) << "nothing downloaded under that id";
  const std::uint64_t bytes = *download(u, rid);
  EXPECT_EQ(quits, 0);

  // A successful install starts the installer once and quits once.
  auto installed = u.install(rid, bytes);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(quits, 1);
  const Launch& launch = launches[0];
  EXPECT_EQ(testing::read_file(launch.program), kPackage);
  // Each argument stays a separate element. `--` splits the installer's options, the update flags
  // and the app's own arguments.
  EXPECT_EQ(launch.arguments,
            (std::vector<std::string>{"--quiet", "--", "--update", "--restart", "--", "--profile", "two words"}));
#ifndef _WIN32  // Windows: the per-user temporary folder is the user's alone
  struct stat folder {
  }, file{};
  ASSERT_EQ(stat(launch.program.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(launch.program.c_str(), &file), 0);
  // The installer and its folder are kept to owner-only permissions.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0700u);
#endif
  // The trailing "" evens out a separator on the temp path; the installer's folder must be a
  // direct child of it.
  EXPECT_EQ(launch.program.parent_path().parent_path(), (fs::temp_directory_path() / "").parent_path());
}

TEST_F(UpdaterService, AnInstallerThatWillNotStartLeavesTheProgramRunning) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, rid);
  // The start hook now fails after recording the launch.
  start_works = false;
  auto installed = u.install(rid, bytes);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "no such program");
  EXPECT_EQ(quits, 0);
  start_works = true;
  // A failed start leaves the same update and bytes ids usable.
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
  // Runs inside the first press's start, making a second install call before the first has
  // returned.
  on_start = [&] { during = u.install(rid, bytes); };  // pressed again while the first starts
  for (int press = 1; press <= 3; ++press) {
    auto installed = u.install(rid, bytes);
    EXPECT_TRUE(installed.ok()) << "press " << press << ": " << installed.error().message;
  }
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->ok());
  // However many calls succeed, only the first starts an installer and quits.
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(u.close(bytes)) << "the download was used up";
}

TEST_F(UpdaterService, IdsComeFromTheHostsCounterAndCloseDropsWhatTheyName) {
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  std::uint64_t counter = 40;
  // Ids are drawn from the host function in call order: `check` gets 40, `download` gets 41.
  Updater u = make(settings(), [&counter] { return counter++; });
  const std::uint64_t rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, rid);
  EXPECT_EQ(rid, 40u);
  EXPECT_EQ(bytes, 41u);
  // `close` is true only for an id this updater holds.
  EXPECT_FALSE(u.close(7)) << "not the updater's: left to the other resources";
  EXPECT_TRUE(u.close(bytes));
  EXPECT_FALSE(u.close(bytes)) << "already closed";
  // With its bytes closed, the update cannot be installed.
  EXPECT_FALSE(u.install(rid, bytes).ok()) << "the bytes are gone";
  EXPECT_TRUE(u.close(rid));
  // Closing the update id ends the offer itself.
  EXPECT_FALSE(download(u, rid).ok()) << "the update is gone";
  EXPECT_EQ(quits, 0);
}

// Every fetch is bounded: a feed and a package have a largest size and give up when they stall.
// A package goes to a file in a private folder as it comes; a larger one than allowed is ended
// at the limit, and leaves nothing behind.
TEST_F(UpdaterService, DownloadsGoToDiskWithinTheirLimits) {
  // The feed's fetch comes first and the package's second, so `sinks[0]` and `sinks[1]` are in
  // that order.
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, rid);
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[0].max_bytes, feed_max_bytes);
  EXPECT_EQ(sinks[1].max_bytes, package_max_bytes);
  for (const auto& limits : sinks) {
    EXPECT_EQ(limits.stall_seconds, fetch_stall_seconds);
    EXPECT_EQ(limits.min_rate, fetch_min_rate);
  }
  // The package is on disk, in a folder of its own that closing it removes.
  const auto held_folders = update_folders();
  ASSERT_EQ(held_folders.size(), 1u);
  EXPECT_EQ(testing::read_file(held_folders[0] / "package"), kPackage);
  EXPECT_TRUE(u.close(bytes));
  EXPECT_TRUE(update_folders().empty());

  auto small = settings();
  // 1500 is less than the 2026-byte package, so the second 1000-byte piece takes the total past
  // the limit.
  small.max_package_bytes = 1500;
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage}};
  Updater limited = make(small);
  const std::uint64_t limited_rid = (*check(limited))["rid"];
  auto refused = download(limited, limited_rid);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the update package is too large");
  // The smaller limit is handed to the transfer itself, not only checked once the bytes are in.
  EXPECT_EQ(sinks.back().max_bytes, 1500u) << "the transfer itself is held to the limit";
  EXPECT_TRUE(update_folders().empty()) << "a refused package leaves nothing";
}

// Closing an update while its package is still coming ends the transfer; the caller hears it was
// cancelled, and what arrives later is not written.
TEST_F(UpdaterService, ClosingAnUpdateEndsItsDownload) {
  // Only the feed is queued; the package fetch will be held.
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")}};
  Updater u = make(settings());
  const std::uint64_t rid = (*check(u))["rid"];
  hold = true;
  std::optional<Result<std::uint64_t>> outcome;
  // With `hold` set, the fetch neither answers nor writes until the test acts.
  u.download(rid, nullptr, [&](Result<std::uint64_t> r) { outcome = std::move(r); });
  ASSERT_TRUE(held_sink.write);
  // Part of the package is written before the close, so an update folder already exists.
  ASSERT_TRUE(held_sink.write({reinterpret_cast<const std::uint8_t*>(kPackage.data()), 100}).ok());
  EXPECT_FALSE(outcome.has_value());

  // `close` on the update id ends its held transfer. The download's callback gets the cancellation
  // before `close` returns.
  EXPECT_TRUE(u.close(rid));
  EXPECT_EQ(cancels, 1) << "the transfer is ended, not only forgotten";
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().message, "the download was cancelled");
  // After the close the writer refuses bytes, so nothing more is stored.
  EXPECT_FALSE(held_sink.write({reinterpret_cast<const std::uint8_t*>(kPackage.data()), 100}).ok());
  // The held `done` may still be called; the outcome stays the cancellation.
  held(FetchReply{200, ""});  // a late end changes nothing
  EXPECT_FALSE(outcome->ok());
  EXPECT_TRUE(update_folders().empty());
}

// A new document of the page holds nothing of the one before: every update and package goes, a
// download under way ends without an answer to the page that is gone, and a package's folder
// is removed.
TEST_F(UpdaterService, DropAllLeavesNothingForTheNextPage) {
  // Two checks and one download: the third reply is the second check's feed, and that update's
  // package fetch is held.
  replies = {FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")},
             FetchReply{200, kPackage},
             FetchReply{200, feed("0.3.1", kit_->sign(kPackage, kComment), "linux-x86_64-run")}};
  Updater u = make(settings());
  const std::uint64_t done_rid = (*check(u))["rid"];
  const std::uint64_t bytes = *download(u, done_rid);
  const std::uint64_t coming_rid = (*check(u))["rid"];
  hold = true;
  std::optional<Result<std::uint64_t>> outcome;
  u.download(coming_rid, nullptr, [&](Result<std::uint64_t> r) { outcome = std::move(r); });
  ASSERT_TRUE(held_sink.write);
  // Both updates have a folder even though no bytes were written for the held one; the folder
  // exists as soon as the download starts.
  ASSERT_EQ(update_folders().size(), 2u);

  // `drop_all` ends the held transfer through its cancel function without calling the download's
  // callback. It also removes both folders and forgets every id.
  u.drop_all();
  EXPECT_EQ(cancels, 1) << "the download under way is ended";
  EXPECT_FALSE(outcome.has_value()) << "its caller was the page that is gone";
  EXPECT_TRUE(update_folders().empty());
  EXPECT_FALSE(u.install(done_rid, bytes).ok()) << "the package is gone";
  // None of the dropped ids can be closed again.
  for (const std::uint64_t rid : {done_rid, coming_rid, bytes}) EXPECT_FALSE(u.close(rid)) << rid;
}

#ifndef _WIN32
// What earlier runs left in the temporary folder goes at the next start: this program's folders
// only, a link as it is and never what it leads to.
TEST(StaleUpdateFolders, AreRemovedWithoutFollowingLinks) {
  testing::TempDir dir;
  const std::string prefix(update_folder_prefix);
  fs::create_directories(dir / (prefix + "a1") / "inner");
  std::ofstream(dir / (prefix + "a1") / "KelvorManager.run") << "installer";
  fs::create_directories(dir / "keep" / "photos");
  fs::create_directory_symlink(dir / "keep", dir / (prefix + "link"));
  fs::create_directories(dir / "other-folder");
  // Only entries with the update prefix are removed. A prefixed link is left as a link, and the
  // folder it leads to keeps its contents.
  remove_stale_update_folders(dir.path());
  EXPECT_FALSE(fs::exists(dir / (prefix + "a1")));
  EXPECT_TRUE(fs::is_symlink(dir / (prefix + "link")));
  EXPECT_TRUE(fs::exists(dir / "keep" / "photos"));
  EXPECT_TRUE(fs::exists(dir / "other-folder"));
}
#endif

TEST_F(UpdaterService, WindowsStartsNsisOrMsiexec) {
  const auto windows = settings(InstallerKind::nsis);
  const auto nsis = Updater::launch_for(windows, "MZ...", "C:\\T\\k\\KelvorManager-setup.exe");
  ASSERT_TRUE(nsis.ok());
  // NSIS takes the app's arguments after `/ARGS` in a `hex:` form, unlike the quoted MSI value
  // below.
  EXPECT_EQ(nsis->windows_line, "/P /UPDATE /R /ARGS hex:2d2d70726f66696c65202274776f20776f72647322");
  // These eight bytes make `launch_for` treat the package as MSI and start msiexec.
  const std::string msi_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const auto msi = Updater::launch_for(windows, msi_bytes, "C:\\T\\k\\KelvorManager.msi");
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ(msi->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi->windows_line,
            "/i C:\\T\\k\\KelvorManager.msi /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--profile \"\"two words\"\"\"");
  auto no_restart = windows;
  no_restart.restart_after_install = false;
  // Without a restart, `/R` and the arguments are both dropped.
  EXPECT_EQ(Updater::launch_for(no_restart, "MZ", "C:\\k.exe")->windows_line, "/P /UPDATE");
  auto too_long = windows;
  too_long.app_arguments = {std::string(400, 'a')};
  // A 400-character argument makes `launch_for` fail instead of passing a cut-short line.
  EXPECT_FALSE(Updater::launch_for(too_long, "MZ", "C:\\k.exe").ok()) << "nothing starts with arguments cut short";
}

#ifndef _WIN32  // the Linux rule reads links
// An update applies only under `data/versions/<version>`, reached directly or through the
// `current` link.
TEST(UpdatesApply, OnlyToAPerUserInstall) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "versions" / "0.3.0");
  fs::create_directories(dir / "elsewhere");
  // `current` links to the installed version folder.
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
  // The refused cases are: outside the data folder, a system path, the versions folder itself, a
  // `..` climbing out, and a sibling whose name only starts with "versions".
  for (const auto& c : cases) EXPECT_EQ(updates_apply(data, c.program).ok(), c.applies) << c.program;
}
#endif

// `installed_by_setup` accepts a program directly inside the recorded install location, ignoring
// case, forward slashes and a trailing backslash on the location.
TEST(UpdatesApply, OnWindowsOnlyToTheCopyTheSetupInstalled) {
  const std::string_view folder = "C:\\Users\\ann\\AppData\\Local\\Programs\\Kelvor Manager";
  struct Case {
    std::string_view install_location;
    std::string_view program;
    bool applies;
  } cases[] = {
      {folder, "C:\\Users\\ann\\AppData\\Local\\Programs\\Kelvor Manager\\kelvor-manager.exe", true},
      {folder, "c:\\users\\ANN\\appdata\\local\\programs\\kelvor manager\\KELVOR-MANAGER.EXE", true},
      {"C:\\Users\\ann\\AppData\\Local\\Programs\\Kelvor Manager\\",
       "C:/Users/ann/AppData/Local/Programs/Kelvor Manager/kelvor-manager.exe", true},
      // A build tree, a copy beside the installed one, one in a folder below it, no entry at all.
      {folder, "C:\\src\\kelvor\\build\\win64-release\\kelvor-manager.exe", false},
      {folder, "C:\\Users\\ann\\AppData\\Local\\Programs\\Kelvor Manager-old\\kelvor-manager.exe", false},
      {folder, "C:\\Users\\ann\\AppData\\Local\\Programs\\Kelvor Manager\\old\\kelvor-manager.exe", false},
      {"", "C:\\Users\\ann\\AppData\\Local\\Programs\\Kelvor Manager\\kelvor-manager.exe", false},
  };
  // The refused cases are: a build tree, a sibling folder with a longer name, a subfolder, and an
  // empty install location.
  for (const auto& c : cases) EXPECT_EQ(installed_by_setup(c.install_location, c.program).ok(), c.applies) << c.program;
}

}  // namespace
}  // namespace kelvor::host::updater
