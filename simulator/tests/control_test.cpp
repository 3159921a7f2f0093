// The control interface, and what the service serves besides the staff API: the interface, the
// pack and the update feed. Each test runs its own small simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "crypto.hpp"
#include "hit_counter.hpp"
#include "kelvor/config.hpp"
#include "sim_process.hpp"

namespace kelvor::sim::test {
namespace {

namespace fs = std::filesystem;
const std::vector<std::string> small_world = {"--players", "20", "--events", "500"};

std::vector<std::string> small(std::vector<std::string> more = {}) {
  auto args = small_world;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The token file must be readable and writable by its owner alone (permission bits exactly 0600),
// and the token must be at least 43 characters long. Three bad Authorization values are then each
// refused with 401. The third is the right token with one extra character, so a call matching only
// a prefix of the token is refused too.
TEST(Control, NeedsTheTokenFromAnOwnerOnlyFile) {
  SimProcess sim(small());
  struct stat st {};
  ASSERT_EQ(stat((fs::path(sim.data_dir()) / "control-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_GE(sim.control_token().size(), 43u);

  httplib::Client c("127.0.0.1", sim.control_port());
  // An empty string stands for sending no Authorization header at all, because the emplace below
  // is skipped for it.
  for (const std::string& auth : {std::string(), std::string("Bearer wrong"), "Bearer " + sim.control_token() + "x"}) {
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    // If this call were accepted it would set the stale flag. The online call further down reads
    // that flag back as false.
    auto r = c.Post("/control/stale", h, R"({"stale":true})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // Nothing was switched by the refused calls.
  const std::string token = sim.sign_in("DemoNoCode");
  EXPECT_EQ(sim.post("online", Json::object(), token).body["stale"], false);
}

// Each kind of fault is set and then cleared. A status with an error code can be limited by times.
// A drop leaves the caller with no reply. The endpoint "*" applies a fault to every endpoint.
// delayMs slows a call down.
TEST(Control, FaultsMakeCallsFailSlowOrDropped) {
  SimProcess sim(small());
  const std::string token = sim.sign_in("DemoNoCode");
  sim.control("fault", {{"endpoint", "online"}, {"status", 502}, {"code", "UPSTREAM"}, {"times", 1}});
  auto failed = sim.post("online", Json::object(), token);
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["error"], "UPSTREAM");
  EXPECT_EQ(sim.post("online", Json::object(), token).status, 200) << "the fault was for one call";

  // This fault has no times, so the drop stays in place until the clear below removes it.
  sim.control("fault", {{"endpoint", "heartbeat"}, {"drop", true}});
  auto dropped = sim.post("heartbeat", Json::object(), token);
  EXPECT_EQ(dropped.status, 0) << "no complete reply";
  sim.control("fault", {{"endpoint", "heartbeat"}, {"clear", true}});
  EXPECT_EQ(sim.post("heartbeat", Json::object(), token).status, 200);

  // resetstatus was never named in a fault, so its ALL_DOWN error can only come from the "*"
  // fault.
  sim.control("fault", {{"endpoint", "*"}, {"status", 500}, {"code", "ALL_DOWN"}});
  EXPECT_EQ(sim.post("resetstatus", Json::object(), token).body["error"], "ALL_DOWN");
  // The wildcard is cleared before the delay is set, so the players call below fails only if the
  // delay is wrong, not because of ALL_DOWN.
  sim.control("fault", {{"endpoint", "*"}, {"clear", true}});

  sim.control("fault", {{"endpoint", "players"}, {"delayMs", 400}});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.post("players", {{"query", ""}, {"limit", 1}}, token).status, 200);
  // steady_clock is used so a wall-clock change cannot shorten the measurement. The call must take
  // at least the 400 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
  sim.control("fault", {{"endpoint", "*"}, {"clear", true}});
}

// end-sessions is given "demonocode" in lower case, yet it ends the session made for DemoNoCode
// and reports one ended. The manager's session is untouched. After a restart, sessions are gone
// but stored data is kept.
TEST(Control, EndsSessionsAndRestartsKeepingTheData) {
  SimProcess sim(small());
  const std::string admin = sim.sign_in("DemoNoCode");
  const std::string manager = sim.sign_in("DemoManager");
  EXPECT_EQ(sim.control("end-sessions", {{"name", "demonocode"}})["ended"], 1);
  EXPECT_EQ(sim.post("heartbeat", Json::object(), admin).body["error"], "SESSION_ENDED");
  EXPECT_EQ(sim.post("heartbeat", Json::object(), manager).status, 200);

  // The announcement is stored before the restart so the test can check afterwards that it
  // survived.
  auto said = sim.post("announce", {{"chat", "before the restart"}}, manager);
  ASSERT_EQ(said.status, 200);
  EXPECT_EQ(sim.control("restart")["restarting"], true);
  // No further call is made until wait_ready reports the restarted process ready; the test stops
  // here if it does not.
  ASSERT_TRUE(sim.wait_ready(2, 20000));
  // A restart ends every session but keeps what was stored, the demo passwords included.
  EXPECT_EQ(sim.post("heartbeat", Json::object(), manager).body["error"], "SESSION_ENDED");
  const std::string again = sim.sign_in("DemoManager");
  auto items = sim.post("announcements", Json::object(), again).body["items"];
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0]["chat"], "before the restart");
}

// A rank change made through the control interface reaches a session that is already signed in.
// The next heartbeat reports the new rank and its capabilities. passreset is forbidden to
// cmanager. Moving to the player rank ends the session, and an unknown name answers ok false.
TEST(Control, RankChangesReachLiveSessions) {
  SimProcess sim(small());
  const std::string token = sim.sign_in("DemoNoCode");
  EXPECT_EQ(sim.post("online", Json::object(), token).status, 200);
  EXPECT_EQ(sim.control("rank", {{"name", "DemoNoCode"}, {"rank", "cmanager"}})["ok"], true);
  auto beat = sim.post("heartbeat", Json::object(), token);
  EXPECT_EQ(beat.body["rank"], "cmanager");
  EXPECT_EQ(beat.body["capabilities"]["passReset"], false);
  EXPECT_EQ(sim.post("passreset", {{"name", "DemoPlayer"}}, token).body["error"], "FORBIDDEN");
  // Down to a rank outside the staff, the session ends.
  sim.control("rank", {{"name", "DemoNoCode"}, {"rank", "player"}});
  EXPECT_EQ(sim.post("heartbeat", Json::object(), token).body["error"], "SESSION_ENDED");
  EXPECT_EQ(sim.control("rank", {{"name", "Nobody_Here"}, {"rank", "admin"}})["ok"], false);
}

// HitCounter counts calls by method and path, but the memory it uses for paths is bounded. A flood
// of new paths must not push out a path it already counts, and must not make the table grow past
// the limit.
TEST(Control, HitsKeepABoundedTableOfPaths) {
  HitCounter hits;
  hits.note("GET", "/manager/latest.json");
  hits.note("GET", "/manager/latest.json");
  // A client asking for ever new long paths.
  const std::string filler(4096, 'a');
  // Each path is about 4.1 KB, so 30000 of them add up to roughly 123 MB of text. That is the "120
  // MB" named in the message below.
  for (int i = 0; i < 30000; ++i) hits.note("GET", "/" + std::to_string(i) + filler);
  hits.note("GET", "/manager/latest.json");
  EXPECT_EQ(hits.count("GET", "/manager/latest.json"), 3) << "a path counted before the flood goes on counting";
  // The method is part of the key, so the same path under POST has no hits.
  EXPECT_EQ(hits.count("POST", "/manager/latest.json"), 0);
  // 1u << 20 is 1,048,576 bytes.
  EXPECT_LE(hits.held(), 1u << 20) << "the table holds at most a mebibyte of paths, not 120 MB";
}

// The idle limit is 1200 ms. Three heartbeats 600 ms apart keep the session alive for 1800 ms in
// total, which shows that each call restarts the idle clock. A silence of 1500 ms then passes the
// limit, and the next call is refused, even though it is a lookup and not a heartbeat.
TEST(Sessions, EndAfterTheIdleLimitWithoutACall) {
  SimProcess sim(small({"--idle-ms", "1200"}));
  const std::string token = sim.sign_in("DemoNoCode");
  for (int i = 0; i < 3; ++i) {  // calls keep it alive past the limit
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(sim.post("heartbeat", Json::object(), token).status, 200);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto ended = sim.post("lookup", {{"name", "DemoPlayer"}, {"page", 1}}, token);
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body["error"], "SESSION_ENDED");
}

// mkdtemp replaces the XXXXXX with a unique name and creates the folder, so a test run gets its
// own interface folder.
TEST(Serving, TheInterfaceWithItsRoutesFallingBackToThePage) {
  char tmpl[] = "/tmp/kelvor-ui-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path ui = tmpl;
  fs::create_directories(ui / "assets");
  std::ofstream(ui / "index.html") << "<!doctype html><title>Kelvor Manager</title>";
  std::ofstream(ui / "assets" / "app.js") << "console.log(1)";
  {
    SimProcess sim(small({"--ui-dir", ui.string()}));
    auto page = sim.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.raw.find("Kelvor Manager"), std::string::npos);
    auto script = sim.get("/assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.raw, "console.log(1)");
    // An unknown path outside the API returns index.html itself, byte for byte, so routes inside
    // the page can be loaded directly.
    auto route = sim.get("/player-data/someone");
    EXPECT_EQ(route.status, 200);
    EXPECT_EQ(route.raw, page.raw);
    // API paths never fall back to the page. A GET on a staff route gives 405, and an unknown API
    // path gives a not_found error.
    auto api = sim.get("/api/staff/unknown");
    EXPECT_EQ(api.status, 405);
    EXPECT_EQ(sim.get("/api/nothing").body["error"], "not_found");
  }
  fs::remove_all(ui);
}

// ZIP entries by name: method, stored size and the uncompressed bytes.
struct ZipEntry {
  // The ZIP compression method: 0 means stored and 8 means deflate.
  int method;
  // The entry's bytes after any inflation.
  std::string data;
};
// Reads a ZIP archive through its end-of-central-directory record. It takes the entry count from
// offset 10 and the start of the central directory from offset 16, then walks each central header.
// It follows each header's local-header offset to the entry's data, inflates deflated entries, and
// checks the CRC-32 with EXPECT. An archive without the record gives an empty map.
std::map<std::string, ZipEntry> read_zip(const std::string& z) {
  // ZIP integers are little-endian, so the byte at p is the low byte. For example, bytes 0x2E 0x00
  // read as 46.
  auto u16 = [&](std::size_t p) {
    return static_cast<unsigned>(static_cast<unsigned char>(z[p]) | static_cast<unsigned char>(z[p + 1]) << 8);
  };
  auto u32 = [&](std::size_t p) { return u16(p) | (u16(p + 2) << 16); };
  std::map<std::string, ZipEntry> out;
  // rfind finds the last occurrence of the signature, because the record sits at the end of the
  // archive.
  const std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  std::size_t p = u32(eocd + 16);
  for (unsigned i = 0; i < u16(eocd + 10); ++i) {
    const int method = static_cast<int>(u16(p + 10));
    const unsigned csize = u32(p + 20), usize = u32(p + 24), crc = u32(p + 16);
    const std::string name = z.substr(p + 46, u16(p + 28));
    const std::size_t local = u32(p + 42);
    // A local header has 30 fixed bytes, then the name (its length at +26) and the extra field
    // (its length at +28). With a 10-byte name and no extra field, the data starts at local + 40.
    const std::size_t data_at = local + 30 + u16(local + 26) + u16(local + 28);
    std::string data = z.substr(data_at, csize);
    if (method == 8) {
      // The output buffer is sized to the uncompressed size given in the central header.
      std::string inflated(usize, '\0');
      z_stream zs{};
      // A window-bits value of -15 selects raw deflate with no zlib header, which is how ZIP
      // stores method 8.
      inflateInit2(&zs, -15);
      zs.next_in = reinterpret_cast<Bytef*>(data.data());
      zs.avail_in = csize;
      zs.next_out = reinterpret_cast<Bytef*>(inflated.data());
      zs.avail_out = usize;
      inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
      data = inflated;
    }
    // The CRC is computed over the uncompressed bytes for both methods, because that is what ZIP
    // records.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), crc) << name;
    out[name] = {method, data};
    // The next central header follows the fixed 46 bytes plus the lengths of the name (+28), the
    // extra field (+30) and the comment (+32).
    p += 46 + u16(p + 28) + u16(p + 30) + u16(p + 32);
  }
  return out;
}

// The pack feed points to an archive on the simulator's own origin. The archive is at most 2 MiB
// and its SHA-1 matches the feed. It contains both stored and deflated entries, and an icon for
// each of the eleven ranks. Publishing again without one rank replaces the archive.
TEST(Serving, PackFeedNamesARealArchiveWithRankIcons) {
  SimProcess sim(small());
  auto feed = sim.get("/kelvorpackage/latest.json");
  ASSERT_EQ(feed.status, 200);
  const std::string url = feed.body["url"];
  const std::string origin = "https://127.0.0.1:" + std::to_string(sim.port());
  // Calling rfind with a position of 0 only matches at the start, so this is a prefix test.
  ASSERT_EQ(url.rfind(origin + "/", 0), 0u) << "the archive is on the feed's own origin";
  auto zip = sim.get(url.substr(origin.size()));
  ASSERT_EQ(zip.status, 200);
  EXPECT_LE(zip.raw.size(), 2097152u);
  EXPECT_EQ(sha1_hex(zip.raw), feed.body["sha1"]);

  const auto entries = read_zip(zip.raw);
  std::set<int> methods;
  for (const auto& [name, e] : entries) methods.insert(e.method);
  EXPECT_EQ(methods, (std::set<int>{0, 8}));
  for (const char* rank : {"player", "ember", "blaze", "inferno", "volcano", "kelvor", "media", "moderator", "cmanager",
                           "admin", "creator"}) {
    auto it = entries.find(std::string("assets/kelvor/textures/font/rank/") + rank + ".png");
    ASSERT_NE(it, entries.end()) << rank;
    const std::string& png = it->second.data;
    ASSERT_GT(png.size(), 24u);
    // A PNG holds its height as a big-endian 32-bit value in bytes 20 to 23, so byte 23 is the low
    // byte. The size check above keeps this index inside the data.
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 9u) << rank << " is 9 pixels high";
  }

  const Json published = sim.control("publish-pack", {{"without", {"admin"}}});
  auto newer = sim.get("/kelvorpackage/latest.json");
  EXPECT_NE(newer.body["sha1"], feed.body["sha1"]);
  EXPECT_EQ(newer.body["sha1"], published["sha1"]);
  // Publishing a new pack removes the old archive, so the old URL now gives 404.
  EXPECT_EQ(sim.get(url.substr(origin.size())).status, 404) << "the old archive is gone";
  const std::string newer_url = newer.body["url"];
  const auto thinner = read_zip(sim.get(newer_url.substr(origin.size())).raw);
  EXPECT_FALSE(thinner.count("assets/kelvor/textures/font/rank/admin.png"));
  EXPECT_TRUE(thinner.count("assets/kelvor/textures/font/rank/creator.png"));
}

// The update feed only has content after a publish, so an update is published before both feeds
// are read. Every URL in either feed must use the --public-url origin and never 127.0.0.1.
TEST(Serving, FeedsNameTheConfiguredPublicOrigin) {
  SimProcess sim(small({"--public-url", "https://staff.example.test:9443"}));
  sim.control("publish-update", {{"version", "0.3.1"}});
  for (const char* feed : {"/kelvorpackage/latest.json", "/manager/latest.json"}) {
    const std::string text = sim.get(feed).body.dump();
    EXPECT_NE(text.find("https://staff.example.test:9443/"), std::string::npos) << feed;
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << feed;
  }
}

// The update feed answers 204 until something is published. After that it lists a signed package
// for each platform. The signature is a base64 minisign file with the version in its trusted
// comment. The minisign tool accepts the unchanged package and refuses it once altered. The flat
// form moves url and signature to the top level, and withdrawing the update brings back the 204.
TEST(Serving, UpdateFeedWithMinisignSignedPackages) {
  SimProcess sim(small());
  auto none = sim.get("/manager/latest.json");
  EXPECT_EQ(none.status, 204);

  const Json published = sim.control("publish-update", {{"version", "0.3.1"}, {"notes", "Faster maps."}});
  auto feed = sim.get("/manager/latest.json");
  ASSERT_EQ(feed.status, 200);
  EXPECT_EQ(feed.body["version"], "0.3.1");
  EXPECT_EQ(feed.body["notes"], "Faster maps.");
  EXPECT_TRUE(feed.body["pub_date"].is_string());
  const Json& target = feed.body["platforms"]["windows-x86_64-nsis"];
  const std::string origin = "https://127.0.0.1:" + std::to_string(sim.port());
  const std::string url = target["url"];
  ASSERT_EQ(url.rfind(origin + "/manager/", 0), 0u);
  auto package = sim.get(url.substr(origin.size()));
  ASSERT_EQ(package.status, 200);
  auto signature = base64_decode(target["signature"].get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_NE(signature->find("trusted comment: "), std::string::npos);
  EXPECT_NE(signature->find("\tversion:0.3.1"), std::string::npos);

  // The minisign tool itself accepts the package with the published public key.
  const fs::path dir = sim.data_dir();
  std::ofstream(dir / "pkg.exe", std::ios::binary) << package.raw;
  std::ofstream(dir / "pkg.exe.minisig", std::ios::binary) << *signature;
  const std::string pub = published["publicKey"];
  // config::update_pubkey decodes to a public key file. The published key must appear in it on a
  // line of its own.
  const auto trusted_file = base64_decode(std::string(kelvor::config::update_pubkey));
  ASSERT_TRUE(trusted_file);
  EXPECT_NE(trusted_file->find("\n" + pub + "\n"), std::string::npos)
      << "signed with the key the development host trusts";
  // std::system returns 0 only when minisign exits with 0. The tool's output is discarded.
  const std::string verify = "minisign -Vq -P " + pub + " -m " + (dir / "pkg.exe").string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);
  // Appending bytes changes the package, so the same signature no longer matches it.
  std::ofstream(dir / "pkg.exe", std::ios::binary | std::ios::app) << "tampered";
  EXPECT_NE(std::system(verify.c_str()), 0);

  sim.control("publish-update", {{"version", "0.3.2"}, {"flat", true}, {"targets", {"linux-x86_64"}}});
  auto flat = sim.get("/manager/latest.json");
  EXPECT_TRUE(flat.body.contains("url"));
  EXPECT_TRUE(flat.body.contains("signature"));
  EXPECT_FALSE(flat.body.contains("platforms"));
  sim.control("withdraw-update");
  EXPECT_EQ(sim.get("/manager/latest.json").status, 204);
}

// A given installer file is published under a name made from the version, here
// KelvorManager_0.3.1_x86_64.run. Both listed targets share one entry, and the bytes served are
// exactly the file's bytes. Naming a missing file throws and leaves the feed as it was.
TEST(Serving, PublishesAGivenInstallerFileForLinux) {
  SimProcess sim(small());
  fs::create_directories(fs::path(sim.data_dir()) / "updates");
  const fs::path installer = fs::path(sim.data_dir()) / "updates" / "KelvorManager.run";
  const std::string bytes = "#!/bin/sh\necho installing\n" + std::string(3000, '\x7f');
  std::ofstream(installer, std::ios::binary) << bytes;
  const Json published = sim.control(
      "publish-update",
      {{"version", "0.3.1"}, {"targets", {"linux-x86_64-run", "linux-x86_64"}}, {"packageFile", installer.string()}});
  EXPECT_EQ(published["file"], "KelvorManager_0.3.1_x86_64.run");
  auto feed = sim.get("/manager/latest.json");
  ASSERT_EQ(feed.status, 200);
  const Json& target = feed.body["platforms"]["linux-x86_64-run"];
  EXPECT_EQ(target, feed.body["platforms"]["linux-x86_64"]);
  const std::string origin = "https://127.0.0.1:" + std::to_string(sim.port());
  auto package = sim.get(target["url"].get<std::string>().substr(origin.size()));
  ASSERT_EQ(package.status, 200);
  EXPECT_EQ(package.raw, bytes);

  const fs::path dir = sim.data_dir();
  std::ofstream(dir / "got.run", std::ios::binary) << package.raw;
  std::ofstream(dir / "got.run.minisig", std::ios::binary) << *base64_decode(target["signature"].get<std::string>());
  const std::string verify = "minisign -Vq -P " + published["publicKey"].get<std::string>() + " -m " +
                             (dir / "got.run").string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0);

  EXPECT_THROW(sim.control("publish-update", {{"version", "0.3.2"}, {"packageFile", (dir / "missing.run").string()}}),
               std::runtime_error);
  EXPECT_EQ(sim.get("/manager/latest.json").body["version"], "0.3.1") << "a failed publish changes nothing";
}

TEST(Serving, PublishesAndServesOnlyFilesOfItsUpdatesOrAGivenReleaseFolder) {
  // The process id in the folder name keeps test runs in progress at the same time from writing to
  // the same folder.
  const fs::path outside = fs::temp_directory_path() / ("kelvor-outside-" + std::to_string(::getpid()));
  const fs::path releases = outside / "releases";
  fs::create_directories(releases);
  const std::string secret = "not for publishing\n";
  std::ofstream(outside / "secret.run", std::ios::binary) << secret;
  const std::string release = "#!/bin/sh\necho a release\n";
  std::ofstream(releases / "kelvor.run", std::ios::binary) << release;
  {
    SimProcess sim(small({"--releases", releases.string()}));
    const fs::path data = sim.data_dir();
    fs::create_symlink(outside / "secret.run", data / "link.run");
    fs::create_directories(data / "sub");
    // Every path here is refused: a file elsewhere, a link, a path leading out with "..", a
    // folder, a relative name, and the key and token files that sit in the data folder.
    const std::vector<std::pair<std::string, fs::path>> refused = {
        {"a file elsewhere", outside / "secret.run"},
        {"a link in the data folder to a file elsewhere", data / "link.run"},
        {"a way out of the data folder", data / "sub" / ".." / ".." / outside.filename() / "secret.run"},
        {"the data folder itself", data},
        {"a relative path", fs::path("secret.run")},
        {"the simulator's update key", data / "update.key"},
        {"the control token", data / "control-token"},
    };
    for (const auto& [what, file] : refused) {
      EXPECT_THROW(sim.control("publish-update", {{"version", "0.3.1"}, {"packageFile", file.string()}}),
                   std::runtime_error)
          << what;
      // After each refusal the feed still answers 204, so a refused publish changes nothing.
      EXPECT_EQ(sim.get("/manager/latest.json").status, 204) << what;
    }

    const Json published =
        sim.control("publish-update", {{"version", "0.3.2"}, {"packageFile", (releases / "kelvor.run").string()}});
    auto served = sim.get("/manager/" + published["file"].get<std::string>());
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.raw, release);

    // A folder with a feed is served whole, so only a release folder may be named.
    std::ofstream(outside / "latest.json", std::ios::binary) << "{\"version\": \"9.0.0\"}";
    std::ofstream(data / "latest.json", std::ios::binary) << "{\"version\": \"9.0.0\"}";
    for (const fs::path& folder : {outside, data}) {
      EXPECT_THROW(sim.control("serve-release", {{"folder", folder.string()}}), std::runtime_error) << folder;
      // After each refused folder, the outside file secret.run is still not served.
      EXPECT_EQ(sim.get("/manager/secret.run").status, 404) << folder;
    }
    std::ofstream(releases / "latest.json", std::ios::binary) << "{\"version\": \"0.3.3\"}";
    // The reply must be exactly {"serving": true}, with no other fields.
    EXPECT_EQ(sim.control("serve-release", {{"folder", releases.string()}}), (Json{{"serving", true}}));
    EXPECT_EQ(sim.get("/manager/kelvor.run").raw, release);
  }
  fs::remove_all(outside);
}

}  // namespace
}  // namespace kelvor::sim::test
