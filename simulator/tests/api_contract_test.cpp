// Contract tests of the staff API over real HTTPS, against one simulator for the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "crypto.hpp"
#include "sim_process.hpp"
#include "warsaw_time.hpp"

namespace kelvor::sim::test {
namespace {

// Wall-clock milliseconds since the Unix epoch, the same unit as the server's `expiresAt`, `at`
// and `runAt` fields, so the tests can bracket server times with a reading taken just before a
// call.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One fixture for every test: the simulator process is shared through the static `sim`, so a test
// that switches a simulator setting must switch it back before it ends.
class StaffApi : public ::testing::Test {
 protected:
  // Starts a single simulator for the whole suite instead of one per test; every test talks to
  // this same process and sees the state earlier tests left.
  static void SetUpTestSuite() { sim = new SimProcess(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  // Failed sign-ins are counted per nickname, so without this reset the five deliberate failures
  // of one test could lock an account that a later test signs in with.
  void SetUp() override { sim->control("clear-rate-limits"); }
  static SimProcess* sim;

  // Checks status and the JSON `error` code together. The ASSERT leaves only this helper, not the
  // calling test, so the remaining cases of a table still run when one reply is not an object.
  static void expect_error(const Answer& a, int status, const std::string& code) {
    EXPECT_EQ(a.status, status) << code;
    ASSERT_TRUE(a.body.is_object()) << code;
    EXPECT_EQ(a.body.value("error", ""), code);
  }
  // A job polled until it is finished (the suite's jobs take 300 ms).
  static Json finished_job(const std::string& token, std::int64_t id) {
    // 50 polls spaced 100 ms apart give a job about five seconds. If it is still neither "done"
    // nor "failed" after that, a null Json comes back and the caller's status check fails.
    for (int i = 0; i < 50; ++i) {
      auto a = sim->post("job", {{"id", id}}, token);
      if (a.body.value("status", "") == "done" || a.body.value("status", "") == "failed") return a.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }
};
// Stays null until SetUpTestSuite runs and is reset to null after the suite is torn down.
SimProcess* StaffApi::sim = nullptr;

// Each row is one malformed request, sent raw through the HTTP client and not through `sim->post`,
// because the helper would always send a well-formed JSON POST.
TEST_F(StaffApi, FormErrorsAreJsonWithTheirStatus) {
  struct Case {
    const char* method;
    const char* path;
    const char* content_type;
    std::string body;
    int status;
    const char* code;
    // Chunked rows go through the content-provider overload of Post, so the body leaves with no
    // length. The size limit must therefore be enforced while the body is read, which the
    // 70000-byte rows check.
    bool chunked = false;  // sent without a length up front
    const char* range = nullptr;
  };
  // Row pairs mark boundaries: 70000 spaces give 413 while 40000 nested brackets give 400, so deep
  // nesting counts as a bad body and not an oversized one. The chunked 413 on "/elsewhere" shows
  // the size limit applies even to a path outside the staff API.
  const std::vector<Case> cases = {
      {"GET", "/api/staff/online", "application/json", "", 405, "method_not_allowed"},
      {"DELETE", "/api/staff/login", "application/json", "{}", 405, "method_not_allowed"},
      {"BREW", "/api/staff/login", "application/json", "{}", 405, "method_not_allowed"},
      {"POST", "/api/staff/nothing", "application/json", "{}", 404, "not_found"},
      {"POST", "/api/staff/login/more", "application/json", "{}", 404, "not_found"},
      {"POST", "/api/other", "application/json", "{}", 404, "not_found"},
      {"POST", "/api/staff/login", "text/plain", "{}", 415, "json_only"},
      {"POST", "/api/staff/login", "", "{}", 415, "json_only"},
      {"POST", "/api/staff/login", "application/json", "{\"name\":", 400, "bad_body"},
      {"POST", "/api/staff/login", "application/json", "[1,2]", 400, "bad_body"},
      {"POST", "/api/staff/login", "application/json", "", 400, "bad_body"},
      {"POST", "/api/staff/login", "application/json; charset=utf-8", "{\"name\":5,\"password\":\"x\"}", 400,
       "bad_body"},
      {"POST", "/api/staff/login", "application/json", std::string(70000, ' ') + "{}", 413, "too_large"},
      {"POST", "/api/staff/login", "application/json", std::string(40000, '['), 400, "bad_body"},
      {"POST", "/api/staff/login", "application/json", "{\"name\":\"DemoAdmin\"}", 400, "bad_body", true},
      {"POST", "/api/staff/login", "application/json", std::string(70000, ' ') + "{}", 413, "too_large", true},
      {"POST", "/elsewhere", "application/json", std::string(70000, ' ') + "{}", 413, "too_large", true},
      // A Range header never cuts a JSON reply.
      {"POST", "/api/staff/login", "application/json", "{}", 400, "bad_body", false, "bytes=0-5"},
      {"POST", "/api/staff/login", "application/json", "{}", 400, "bad_body", false, "bytes=1000-2000"},
      {"POST", "/api/staff/login", "application/json", "{}", 400, "bad_body", false, "bytes=0-1,3-4"},
      {"GET", "/api/staff/login", "", "", 405, "method_not_allowed", false, "bytes=0-5"},
      {"GET", "/api/staff/login", "", "", 416, "bad_body", false, "rows 1 to 5"},
  };
  // A fresh client per case keeps a connection that the server closed after a refused request from
  // leaking into the next row.
  for (const auto& c : cases) {
    auto client = sim->client();
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    // An empty `content_type` means the header is left off entirely, which is what the 415 row
    // with "" checks, as opposed to sending an empty header.
    if (*c.content_type) req.set_header("Content-Type", c.content_type);
    if (c.range) req.set_header("Range", c.range);
    // Writes the whole body in one call and closes the sink; the offset argument is ignored
    // because a single call already delivers everything.
    auto chunked = [&c](std::size_t, httplib::DataSink& sink) {
      sink.write(c.body.data(), c.body.size());
      sink.done();
      return true;
    };
    // Chunked rows always go out as POST whatever `method` says; every chunked row in the table is
    // a POST anyway.
    auto r = c.chunked ? client->Post(c.path, chunked, c.content_type) : client->send(req);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.code;
    // Parsed without exceptions: a reply that is not JSON yields a discarded value, so the next
    // assertion reports the first 80 bytes instead of the test aborting on a throw.
    auto body = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.path << ": " << r->body.substr(0, 80);
    EXPECT_EQ(body.value("error", ""), c.code) << c.method << " " << c.path;
  }
}

// Each refusal must carry its own code even though most share the status 401, because the client
// tells "wrong password" from "ask for the code" only by `error`.
TEST_F(StaffApi, SignInRefusalsCarryTheirCodes) {
  const std::string admin = sim->password("DemoAdmin");
  const std::string secret = sim->totp_secret("DemoAdmin");
  // Chooses a six-digit code that differs from the current one: if the current code is "000000"
  // the wrong one becomes "111111", otherwise "000000".
  const std::string wrong_code = current_code(secret) == "000000" ? "111111" : "000000";
  struct Case {
    Json body;
    int status;
    const char* code;
  };
  // An unknown nickname gets the same INVALID_LOGIN as a wrong password, and an unknown device
  // token of the right length falls back to CODE_REQUIRED. Wrong types, such as `remember` given
  // as a string, are body errors and not sign-in refusals.
  const std::vector<Case> cases = {
      {{{"name", "DemoAdmin"}, {"password", admin + "x"}}, 401, "INVALID_LOGIN"},
      {{{"name", "NobodyHere"}, {"password", admin}}, 401, "INVALID_LOGIN"},
      {{{"name", "DemoPlayer"}, {"password", sim->password("DemoPlayer")}}, 403, "NOT_STAFF"},
      {{{"name", "DemoAdmin"}, {"password", admin}}, 401, "CODE_REQUIRED"},
      {{{"name", "DemoAdmin"}, {"password", admin}, {"code", "  "}}, 401, "CODE_REQUIRED"},
      {{{"name", "DemoAdmin"}, {"password", admin}, {"code", wrong_code}}, 401, "WRONG_CODE"},
      {{{"name", "DemoAdmin"}, {"password", admin}, {"deviceToken", std::string(43, 'A')}}, 401, "CODE_REQUIRED"},
      {{{"name", "DemoAdmin"}}, 400, "bad_body"},
      {{{"name", "DemoAdmin"}, {"password", admin}, {"remember", "yes"}}, 400, "bad_body"},
  };
  // Refusals never create a session, so these rows can run in any order against the same account.
  for (const auto& c : cases) expect_error(sim->post("login", c.body), c.status, c.code);
}

// The nickname is sent padded and lower-cased, and the code padded with spaces, so the server must
// trim both and match the name without regard to case.
TEST_F(StaffApi, SignInWithCodeGivesSessionAndProfile) {
  const auto before = now_ms();
  auto a = sim->post("login", {{"name", " demoadmin "},
                               {"password", sim->password("DemoAdmin")},
                               {"code", " " + current_code(sim->totp_secret("DemoAdmin")) + " "}});
  ASSERT_EQ(a.status, 200) << a.raw.substr(0, 100);
  EXPECT_EQ(a.body["name"], "DemoAdmin");
  EXPECT_EQ(a.body["rank"], "admin");
  EXPECT_FALSE(a.body["uuid"].get<std::string>().empty());
  EXPECT_EQ(a.body["capabilities"]["resetProgress"], false);
  // Six lookup entries, matching the six categories an unrestricted lookup lists in
  // LookupPagesNewestFirstAndFilters.
  EXPECT_EQ(a.body["capabilities"]["lookup"].size(), 6u);
  EXPECT_GT(a.body["heartbeatMs"].get<std::int64_t>(), 0);
  EXPECT_EQ(a.body["idleMs"], 60000);
  // With `idleMs` at 60000, a session must last at least one idle window from the moment just
  // before the sign-in.
  EXPECT_GE(a.body["expiresAt"].get<std::int64_t>(), before + 60000);
  // A device token is issued only when `remember` is true, as
  // RememberedDeviceSkipsTheCodeUntilRevoked shows.
  EXPECT_FALSE(a.body.contains("deviceToken"));

  const std::string token = a.body["token"];
  auto beat = sim->post("heartbeat", Json::object(), token);
  ASSERT_EQ(beat.status, 200);
  EXPECT_EQ(beat.body["name"], "DemoAdmin");
  EXPECT_TRUE(beat.body["capabilities"].is_object());

  EXPECT_EQ(sim->post("logout", Json::object(), token).status, 200);
  // After logout the token is dead at once, and the server answers SESSION_ENDED, not a generic
  // 401.
  expect_error(sim->post("heartbeat", Json::object(), token), 401, "SESSION_ENDED");
}

TEST_F(StaffApi, CallsWithoutALiveSessionEnd) {
  // Each session-only endpoint is tried with no token and with a malformed one; both must give the
  // same SESSION_ENDED reply.
  for (const char* endpoint : {"heartbeat", "lookup", "online", "resetstatus", "logout"}) {
    expect_error(sim->post(endpoint, Json::object()), 401, "SESSION_ENDED");
    expect_error(sim->post(endpoint, Json::object(), "not-a-token"), 401, "SESSION_ENDED");
  }
}

TEST_F(StaffApi, RepeatedFailuresAreRateLimitedPerNickname) {
  // Five failures for the same nickname are enough to lock it, so the sixth attempt fails with 429
  // even though its password is right.
  for (int i = 0; i < 5; ++i)
    expect_error(sim->post("login", {{"name", "DemoManager"}, {"password", "wrong"}}), 401, "INVALID_LOGIN");
  // Even the right password is refused now; another nickname is not affected.
  expect_error(sim->post("login", {{"name", "DemoManager"}, {"password", sim->password("DemoManager")}}), 429,
               "RATE_LIMITED");
  // A second account signs in normally, which shows the counter is kept per nickname and not per
  // client.
  EXPECT_EQ(sim->post("login", {{"name", "DemoNoCode"}, {"password", sim->password("DemoNoCode")}}).status, 200);
}

TEST_F(StaffApi, TwoStepCanBeSwitchedUnavailable) {
  // Makes the simulated two-step service refuse. Only accounts that need a code are hit, so
  // DemoNoCode still signs in while DemoAdmin gets 503.
  sim->control("two-step", {{"unavailable", true}});
  expect_error(sim->post("login", {{"name", "DemoAdmin"},
                                   {"password", sim->password("DemoAdmin")},
                                   {"code", current_code(sim->totp_secret("DemoAdmin"))}}),
               503, "UNAVAILABLE");
  EXPECT_EQ(sim->post("login", {{"name", "DemoNoCode"}, {"password", sim->password("DemoNoCode")}}).status, 200);
  // Restores the service; the simulator is shared, and any later test that signs in with a code
  // would otherwise fail.
  sim->control("two-step", {{"unavailable", false}});
}

// A remembered device replaces the code but never the password, only for the account it was issued
// to, and only until a logout that names it.
TEST_F(StaffApi, RememberedDeviceSkipsTheCodeUntilRevoked) {
  const std::string pw = sim->password("DemoModerator");
  const auto before = now_ms();
  auto first = sim->post("login", {{"name", "DemoModerator"},
                                   {"password", pw},
                                   {"code", current_code(sim->totp_secret("DemoModerator"))},
                                   {"remember", true}});
  ASSERT_EQ(first.status, 200);
  const std::string device = first.body["deviceToken"];
  // 43 characters from the URL-safe base64 alphabet is the length of 32 random bytes encoded
  // without padding.
  ASSERT_EQ(device.size(), 43u);
  EXPECT_EQ(device.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
            std::string::npos);
  const auto expires = first.body["deviceExpiresAt"].get<std::int64_t>();
  // Fourteen days is 1,209,600,000 ms; the minute of slack absorbs the time between `before` and
  // the issue on the server.
  EXPECT_NEAR(static_cast<double>(expires - before), 14.0 * 86400000, 60000);

  auto again = sim->post("login", {{"name", "DemoModerator"}, {"password", pw}, {"deviceToken", device}});
  ASSERT_EQ(again.status, 200);
  // The token belongs to its account only.
  expect_error(
      sim->post("login",
                {{"name", "DemoManager"}, {"password", sim->password("DemoManager")}, {"deviceToken", device}}),
      401, "CODE_REQUIRED");
  // The password is still asked.
  expect_error(sim->post("login", {{"name", "DemoModerator"}, {"password", "nope"}, {"deviceToken", device}}), 401,
               "INVALID_LOGIN");

  // Logout with a `deviceToken` in its body revokes the remembered device as well as ending the
  // session, so the next sign-in asks for the code again.
  ASSERT_EQ(sim->post("logout", {{"deviceToken", device}}, again.body["token"]).status, 200);
  expect_error(sim->post("login", {{"name", "DemoModerator"}, {"password", pw}, {"deviceToken", device}}), 401,
               "CODE_REQUIRED");
}

TEST_F(StaffApi, RanksAreForbiddenOutsideTheirCapabilities) {
  const std::string moderator = sim->sign_in("DemoModerator");
  const std::string manager = sim->sign_in("DemoManager");
  // Whatever the variable's name, this token is DemoNoCode's session, which signs in without a
  // code; its rank still lacks the reset endpoints below.
  const std::string admin = sim->sign_in("DemoNoCode");
  struct Case {
    // The rows hold references to the three tokens above, which outlive the vector.
    const std::string& token;
    const char* endpoint;
    Json body;
  };
  const std::vector<Case> cases = {
      {moderator, "map", {{"world", "world"}, {"x", 0}, {"z", 0}, {"radius", 32}}},
      {moderator, "announce", {{"chat", "hi"}}},
      {moderator, "announcements", Json::object()},
      {moderator, "job", {{"id", 1}}},
      {manager, "passreset", {{"name", "DemoPlayer"}}},
      {admin, "reset", {{"atomicPassword", "x"}, {"phrase", "x"}, {"runAt", "2030-01-01T10:00"}, {"code", "123456"}}},
      {admin, "resetstatus", Json::object()},
      {admin, "resetcancel", {{"id", 1}}},
  };
  // Every row must give the same 403 FORBIDDEN, whatever the body, so the rank check runs before
  // the body's fields are judged.
  for (const auto& c : cases) expect_error(sim->post(c.endpoint, c.body, c.token), 403, "FORBIDDEN");
  // A refused call still counts as activity and leaves the session alive.
  EXPECT_EQ(sim->post("heartbeat", Json::object(), moderator).status, 200);
}

// Walks the first two pages of the busiest account: ordering across the page break, page
// arithmetic, and the category, kind and time filters.
TEST_F(StaffApi, LookupPagesNewestFirstAndFilters) {
  const std::string token = sim->sign_in("DemoNoCode");
  auto p1 = sim->post("lookup", {{"name", "democreator"}, {"page", 1}}, token);
  ASSERT_EQ(p1.status, 200) << p1.raw.substr(0, 100);
  EXPECT_EQ(p1.body["player"]["name"], "DemoCreator");
  EXPECT_TRUE(p1.body["player"].contains("lastLoginAt"));
  EXPECT_TRUE(p1.body["player"]["registeredAt"].is_number());
  EXPECT_EQ(p1.body["pageSize"], 50);
  EXPECT_EQ(p1.body["categories"], Json({"sessions", "chat", "commands", "economy", "blocks", "combat"}));
  const auto total = p1.body["total"].get<std::int64_t>();
  ASSERT_GT(total, 100) << "the busiest demo account needs several pages";
  // Pages are total divided by 50, rounded up: a total of 101 gives (101 + 49) / 50 = 3.
  EXPECT_EQ(p1.body["pages"], (total + 49) / 50);
  ASSERT_EQ(p1.body["events"].size(), 50u);
  EXPECT_FALSE(p1.body.contains("capped"));

  auto p2 = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 2}}, token);
  // `last` carries over from page 1 into page 2, so the newest-first order is checked across the
  // page break too.
  std::int64_t last = INT64_MAX;
  std::set<std::int64_t> ids;
  for (const auto* page : {&p1, &p2})
    for (const auto& e : page->body["events"]) {
      EXPECT_LE(e["at"].get<std::int64_t>(), last);
      last = e["at"];
      EXPECT_TRUE(e["data"].is_object());
      EXPECT_FALSE(e["data"].contains("address")) << "addresses are for the Creator only";
      ids.insert(e["id"].get<std::int64_t>());
    }
  // Since total is over 100, both pages are full; 100 distinct ids prove they do not overlap.
  EXPECT_EQ(ids.size(), 100u);

  auto chat = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 1}, {"categories", {"chat"}}}, token);
  ASSERT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body["kinds"], Json({"chat", "private_message"}));
  for (const auto& e : chat.body["events"]) EXPECT_EQ(e["category"], "chat");

  auto kind = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 1}, {"kind", "login"}}, token);
  for (const auto& e : kind.body["events"]) EXPECT_EQ(e["kind"], "login");
  EXPECT_LT(kind.body["total"].get<std::int64_t>(), total);

  // The timestamp of the 26th event. A range with `from` equal to `to` must find at least that
  // event, so both bounds are inclusive.
  const std::int64_t mid = p1.body["events"][25]["at"];
  auto ranged = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 1}, {"from", mid}, {"to", mid}}, token);
  ASSERT_GE(ranged.body["total"].get<std::int64_t>(), 1);
  for (const auto& e : ranged.body["events"]) EXPECT_EQ(e["at"], mid);

  // A page far past the end is not an error: 200 with no events.
  auto beyond = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 10000}}, token);
  EXPECT_EQ(beyond.status, 200);
  EXPECT_TRUE(beyond.body["events"].empty());
}

// Replies are compressed with gzip when the client takes it, never with brotli: the library's
// brotli runs at its slowest quality, which costs more than a whole small exchange.
TEST_F(StaffApi, RepliesAreCompressedWithGzipNeverBrotli) {
  // Same lookup body for every case; only the Accept-Encoding header changes.
  const std::string token = sim->sign_in("DemoNoCode");
  const std::string page = Json{{"name", "DemoCreator"}, {"page", 1}}.dump();
  struct Case {
    const char* accepted;
    const char* encoding;
  };
  // Brotli is declined even when written in capitals or listed first with the highest weight; gzip
  // is chosen whenever it is offered, ahead of deflate and zstd.
  const Case cases[] = {
      {"br", ""},
      {"BR;q=1.0", ""},
      {"br, gzip", "gzip"},
      {"gzip;q=0.5, br;q=1", "gzip"},
      {"deflate, gzip, br, zstd", "gzip"},
      {"identity", ""},
  };
  for (const auto& c : cases) {
    auto client = sim->client();
    // Without this the client would inflate the body and hide the header that the test inspects.
    client->set_decompress(false);
    httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Accept-Encoding", c.accepted}};
    auto r = client->Post("/api/staff/lookup", headers, page, "application/json");
    ASSERT_TRUE(r) << c.accepted;
    ASSERT_EQ(r->status, 200) << c.accepted;
    EXPECT_EQ(r->get_header_value("Content-Encoding"), c.encoding) << c.accepted;
    // Only uncompressed replies are parsed, as a check that the body is still the full lookup
    // page.
    if (!*c.encoding) EXPECT_EQ(Json::parse(r->body)["pageSize"], 50) << c.accepted;
  }
}

// A moderator's limits: asking for a forbidden category, even mixed with an allowed one or an
// unknown name, gives 403, and so does any unknown or forbidden kind. Shape errors stay 400.
TEST_F(StaffApi, LookupRefusals) {
  const std::string moderator = sim->sign_in("DemoModerator");
  struct Case {
    Json body;
    int status;
    const char* code;
  };
  // The `q` row sets the search text at 101 characters, one over the length the server accepts.
  const std::vector<Case> cases = {
      {{{"name", "DemoPlayer"}, {"page", 1}, {"categories", {"economy"}}}, 403, "CATEGORY_FORBIDDEN"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"categories", {"chat", "nonsense"}}}, 403, "CATEGORY_FORBIDDEN"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"kind", "private_message"}}, 403, "KIND_FORBIDDEN"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"kind", "shop_buy"}}, 403, "KIND_FORBIDDEN"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"kind", "no_such_kind"}}, 403, "KIND_FORBIDDEN"},
      {{{"name", "NoSuchPlayer1"}, {"page", 1}}, 404, "NO_ACCOUNT"},
      {{{"page", 1}}, 400, "bad_body"},
      {{{"name", "DemoPlayer"}, {"page", 0}}, 400, "bad_body"},
      {{{"name", "DemoPlayer"}, {"page", 1.5}}, 400, "bad_body"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"categories", "chat"}}, 400, "bad_body"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"q", std::string(101, 'a')}}, 400, "bad_body"},
      {{{"name", "DemoPlayer"}, {"page", 1}, {"from", "yesterday"}}, 400, "bad_body"},
  };
  for (const auto& c : cases) expect_error(sim->post("lookup", c.body, moderator), c.status, c.code);
  // What the moderator may read: no economy or blocks tab, no private messages.
  auto ok = sim->post("lookup", {{"name", "DemoPlayer"}, {"page", 1}}, moderator);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["categories"], Json({"sessions", "chat", "commands", "combat"}));
  for (const auto& e : ok.body["events"]) EXPECT_NE(e["kind"], "private_message");
}

// A phrase search reads at most the newest 500 events, a cap the suite seeds, and reports whether
// it stopped early.
TEST_F(StaffApi, PhraseSearchIsCappedToTheNewestEvents) {
  const std::string token = sim->sign_in("DemoNoCode");
  const auto all = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 1}}, token);
  ASSERT_GT(all.body["total"].get<std::int64_t>(), 500) << "the suite seeds a scan cap of 500";
  // The phrase is trimmed and matched without regard to case: "  MINECRAFT:  " must find events
  // whose kind or data holds "minecraft:".
  auto found = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 1}, {"q", "  MINECRAFT:  "}}, token);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.body["capped"], true);
  EXPECT_EQ(found.body["scanned"], 500);
  EXPECT_GT(found.body["total"].get<std::int64_t>(), 0);
  EXPECT_LE(found.body["total"].get<std::int64_t>(), 500);
  for (const auto& e : found.body["events"])
    EXPECT_NE((e["kind"].get<std::string>() + e["data"].dump()).find("minecraft:"), std::string::npos);

  // Filtering by kind first leaves fewer than 500 events to scan, so the same search is not
  // capped.
  auto small = sim->post("lookup", {{"name", "DemoCreator"}, {"page", 1}, {"kind", "death"}, {"q", "the"}}, token);
  EXPECT_EQ(small.body["capped"], false);
  EXPECT_LT(small.body["scanned"].get<std::int64_t>(), 500);
}

// Addresses appear in login events only for DemoCreator's session, and only that session can find
// an event by its address.
TEST_F(StaffApi, AddressesAreShownAndSearchedForTheCreatorOnly) {
  const std::string creator = sim->sign_in("DemoCreator");
  const std::string admin = sim->sign_in("DemoNoCode");
  const Json q{{"name", "DemoCreator"}, {"page", 1}, {"kind", "login"}};
  auto seen = sim->post("lookup", q, creator);
  ASSERT_EQ(seen.status, 200);
  ASSERT_FALSE(seen.body["events"].empty());
  const std::string address = seen.body["events"][0]["data"]["address"];
  // Checks that `address` is the first key of the event's data.
  EXPECT_EQ(seen.body["events"][0]["data"].begin().key(), "address");
  auto hidden = sim->post("lookup", q, admin);
  for (const auto& e : hidden.body["events"]) EXPECT_FALSE(e["data"].contains("address"));

  Json by_address = q;
  by_address["q"] = address;
  EXPECT_GE(sim->post("lookup", by_address, creator).body["total"].get<int>(), 1);
  // For the admin the address is not just hidden but unsearchable: the same query matches nothing.
  EXPECT_EQ(sim->post("lookup", by_address, admin).body["total"], 0);
}

TEST_F(StaffApi, PlayersSearchAndRecentlySeen) {
  const std::string token = sim->sign_in("DemoNoCode");
  // An empty query lists recently seen players, newest login first.
  auto recent = sim->post("players", {{"query", ""}, {"limit", 20}}, token);
  ASSERT_EQ(recent.status, 200);
  ASSERT_EQ(recent.body["players"].size(), 20u);
  std::int64_t last = INT64_MAX;
  for (const auto& p : recent.body["players"]) {
    ASSERT_TRUE(p["lastLoginAt"].is_number()) << "recently seen players come first";
    EXPECT_LE(p["lastLoginAt"].get<std::int64_t>(), last);
    last = p["lastLoginAt"];
  }
  auto limited = sim->post("players", {{"query", "demo"}, {"limit", 3}}, token);
  ASSERT_EQ(limited.body["players"].size(), 3u);
  auto demo = sim->post("players", {{"query", " DEMO "}, {"limit", 20}}, token);
  // " DEMO " is trimmed and matched case-insensitively as a prefix; six results match the six Demo
  // accounts this file signs in with.
  EXPECT_EQ(demo.body["players"].size(), 6u);
  for (const auto& p : demo.body["players"]) EXPECT_EQ(p["name"].get<std::string>().rfind("Demo", 0), 0u);
  // Some seeded players were never seen and carry null, not a missing field.
  auto all = sim->post("players", {{"query", ""}, {"limit", 100}}, token);
  bool never_seen = false;
  // Single-letter queries reach players beyond the recent list, where the never-seen ones are
  // found; such a player must carry `lastLoginAt` as null, not leave it out.
  for (const char* letter : {"a", "e", "i", "o", "u", "r", "l"}) {
    const Answer some = sim->post("players", {{"query", letter}, {"limit", 100}}, token);
    for (const auto& p : some.body["players"]) never_seen |= p.contains("lastLoginAt") && p["lastLoginAt"].is_null();
  }
  EXPECT_EQ(all.body["players"].size(), 100u);
  EXPECT_TRUE(never_seen);
  // A request with no `query` field at all is a body error, unlike an empty query.
  expect_error(sim->post("players", {{"limit", 20}}, token), 400, "bad_body");
}

TEST_F(StaffApi, OnlinePlayersMoveAndCanGoStale) {
  const std::string token = sim->sign_in("DemoNoCode");
  auto a = sim->post("online", Json::object(), token);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["stale"], false);
  ASSERT_TRUE(a.body["updatedAt"].is_number());
  ASSERT_FALSE(a.body["players"].empty());
  for (const auto& p : a.body["players"])
    for (const char* key : {"name", "uuid", "rank", "world", "x", "y", "z", "gamemode"})
      EXPECT_TRUE(p.contains(key)) << key;

  // A stale feed must not show old positions: the list is empty, while `updatedAt` still says when
  // the feed was last fresh.
  sim->control("stale", {{"stale", true}});
  auto stale = sim->post("online", Json::object(), token);
  EXPECT_EQ(stale.body["stale"], true);
  EXPECT_TRUE(stale.body["players"].empty());
  EXPECT_TRUE(stale.body["updatedAt"].is_number());
  // Switched back for the tests that follow on the shared simulator.
  sim->control("stale", {{"stale", false}});
  EXPECT_EQ(sim->post("online", Json::object(), token).body["stale"], false);
}

// Radius 50 is refused while 32 and 64 are accepted, and a fractional centre is refused.
// DemoManager may order maps, which the moderator may not.
TEST_F(StaffApi, MapJobDrawsTerrainWithThePlayersOnIt) {
  const std::string token = sim->sign_in("DemoManager");
  expect_error(sim->post("map", {{"world", "world"}, {"x", 0}, {"z", 0}, {"radius", 50}}, token), 400, "bad_body");
  expect_error(sim->post("map", {{"world", "world"}, {"x", 0.5}, {"z", 0}, {"radius", 32}}, token), 400, "bad_body");
  expect_error(sim->post("job", {{"id", 987654}}, token), 404, "NOT_FOUND");

  // Radius 64 around (10, -20) gives a 128-block square starting at x0 = 10 - 64 = -54 and z0 =
  // -20 - 64 = -84.
  auto order = sim->post("map", {{"world", "world"}, {"x", 10}, {"z", -20}, {"radius", 64}}, token);
  ASSERT_EQ(order.status, 200);
  const std::int64_t id = order.body["id"];
  auto early = sim->post("job", {{"id", id}}, token);
  // The order only queues the job; the first poll must not already find it done.
  EXPECT_NE(early.body["status"], "done") << "a job takes a while";
  const Json job = finished_job(token, id);
  ASSERT_EQ(job.value("status", ""), "done");
  const Json& pic = job["result"];
  EXPECT_EQ(pic["size"], 128);
  EXPECT_EQ(pic["x0"], 10 - 64);
  EXPECT_EQ(pic["z0"], -20 - 64);
  EXPECT_EQ(pic["world"], "world");
  EXPECT_TRUE(pic["renderedAt"].is_number());
  auto png = base64_decode(pic["png"].get<std::string>());
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  // The eight-byte PNG signature.
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>((*png)[at]) << 24) | (static_cast<unsigned char>((*png)[at + 1]) << 16) |
           (static_cast<unsigned char>((*png)[at + 2]) << 8) | static_cast<unsigned char>((*png)[at + 3]);
  };
  // After the signature, the 4-byte length and the "IHDR" tag, the width sits at byte 16 and the
  // height at byte 20, both big-endian; each must be 128.
  EXPECT_EQ(be32(16), 128);
  EXPECT_EQ(be32(20), 128);
  for (const auto& p : pic["players"]) {
    // Players drawn on the map lie inside the picture: from x0 = -54 to x0 + 128 = 74, excluding
    // 74.
    EXPECT_GE(p["x"].get<double>(), -54.0);
    EXPECT_LT(p["x"].get<double>(), 74.0);
  }

  // The order for this world is accepted; its failure shows up only in the job, as "failed" with
  // an error text.
  auto nowhere = sim->post("map", {{"world", "resource"}, {"x", 0}, {"z", 0}, {"radius", 32}}, token);
  const Json failed = finished_job(token, nowhere.body["id"]);
  EXPECT_EQ(failed.value("status", ""), "failed");
  EXPECT_FALSE(failed.value("error", "").empty());
}

TEST_F(StaffApi, AnnouncementsAreCheckedSaidAndListed) {
  const std::string token = sim->sign_in("DemoManager");
  // Four UTF-8 bytes that count as two UTF-16 units, so 128 of them are 256 units and 129 are 258.
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string chat_128_emoji, chat_129_emoji;
  for (int i = 0; i < 128; ++i) chat_128_emoji += emoji;
  chat_129_emoji = chat_128_emoji + emoji;
  // Limits of the announcement: chat of at most 256 UTF-16 units, no subtitle without a title, a
  // subtitle of at most 96 characters, and a boss bar of whole seconds from 5 to 600 with text
  // that is not blank.
  const std::vector<Json> refused = {
      Json::object(),
      {{"chat", "   "}},
      {{"chat", std::string(257, 'a')}},
      {{"chat", chat_129_emoji}},
      {{"subtitle", "alone"}},
      {{"title", "t"}, {"subtitle", std::string(97, 's')}},
      {{"boss", {{"text", "bar"}, {"seconds", 4}}}},
      {{"boss", {{"text", "bar"}, {"seconds", 601}}}},
      {{"boss", {{"text", "bar"}, {"seconds", 7.5}}}},
      {{"boss", {{"text", " "}, {"seconds", 60}}}},
  };
  for (const auto& body : refused) expect_error(sim->post("announce", body, token), 400, "BAD_ANNOUNCEMENT");
  // A chat value of the wrong type is a body error, not BAD_ANNOUNCEMENT.
  expect_error(sim->post("announce", {{"chat", 5}}, token), 400, "bad_body");

  // The padding is trimmed before the length is counted, so 256 letters with spaces on either side
  // pass.
  EXPECT_EQ(sim->post("announce", {{"chat", "  " + std::string(256, 'a') + "  "}}, token).status, 200);
  auto said = sim->post("announce",
                        {{"chat", chat_128_emoji},
                         {"title", "Restart"},
                         {"subtitle", "soon"},
                         {"boss", {{"text", "Restart in"}, {"seconds", 300}}}},
                        token);
  ASSERT_EQ(said.status, 200);
  // The announcement id is also the id of its job, polled below.
  const std::int64_t id = said.body["id"];
  auto listed = sim->post("announcements", Json::object(), token);
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["items"][0]["id"], id);
  // `sent` stays null until delivery finishes, then equals the count reported by the job.
  EXPECT_TRUE(listed.body["items"][0]["sent"].is_null()) << "the count is open while it waits";

  const Json job = finished_job(token, id);
  ASSERT_EQ(job.value("status", ""), "done");
  EXPECT_TRUE(job["result"]["sent"].is_number());
  const Json item = sim->post("announcements", Json::object(), token).body["items"][0];
  EXPECT_EQ(item["by"], "DemoManager");
  EXPECT_EQ(item["title"], "Restart");
  EXPECT_EQ(item["subtitle"], "soon");
  EXPECT_EQ(item["bossText"], "Restart in");
  EXPECT_EQ(item["bossSeconds"], 300);
  EXPECT_EQ(item["sent"], job["result"]["sent"]);
  EXPECT_EQ(item["status"], "sent");
}

// Staff accounts cannot have their passwords reset, and a malformed name is simply not found.
TEST_F(StaffApi, PassResetGivesThirtyMinutesAndProtectsStaff) {
  const std::string admin = sim->sign_in("DemoNoCode");
  expect_error(sim->post("passreset", {{"name", "NoSuchPlayer1"}}, admin), 404, "NO_ACCOUNT");
  expect_error(sim->post("passreset", {{"name", "x-y"}}, admin), 404, "NO_ACCOUNT");
  expect_error(sim->post("passreset", {{"name", "DemoModerator"}}, admin), 403, "PROTECTED_TARGET");
  auto players = sim->post("players", {{"query", ""}, {"limit", 50}}, admin);
  std::string target;
  // Takes the last ordinary player in the list whose name does not start with "Demo", so a staff
  // account is never picked as the target.
  for (const auto& p : players.body["players"])
    if (p["rank"] == "player" && p["name"].get<std::string>().rfind("Demo", 0) != 0) target = p["name"];
  ASSERT_FALSE(target.empty());
  const auto before = now_ms();
  auto pass = sim->post("passreset", {{"name", " " + target + " "}}, admin);
  ASSERT_EQ(pass.status, 200);
  EXPECT_EQ(pass.body["name"], target);
  // Thirty minutes is 1,800,000 ms, with a minute of slack.
  EXPECT_NEAR(static_cast<double>(pass.body["expiresAt"].get<std::int64_t>() - before), 1800000.0, 60000.0);
}

// "YYYY-MM-DDTHH:MM" in Warsaw of a moment `ahead_ms` from now, found by asking the parser.
std::string warsaw_text(std::int64_t ahead_ms) {
  // Rounds down to a whole minute, since the text form has no seconds: 1000123456 ms becomes
  // 1000080000.
  const std::int64_t target = (now_ms() + ahead_ms) / 60000 * 60000;
  // Warsaw is one or two hours ahead of UTC. gmtime of the moment shifted by each offset gives the
  // wall clock under that offset, and only the offset the parser maps back to the same moment is
  // kept; if neither does, an empty string comes back.
  for (std::int64_t offset : {3600000LL, 7200000LL}) {
    const std::time_t local = static_cast<std::time_t>((target + offset) / 1000);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M", std::gmtime(&local));
    if (parse_warsaw_local(buf) == target) return buf;
  }
  return {};
}

TEST_F(StaffApi, ResetOrdersNeedEveryConfirmationAndAGoodDate) {
  const std::string creator = sim->sign_in("DemoCreator");
  // The simulator's demo settings give the reset's atomic password and confirmation phrase.
  const Json reset = sim->demo()["reset"];
  auto order = [&](const std::string& run_at, const std::string& code, const std::string& phrase) {
    return sim->post(
        "reset", {{"atomicPassword", reset["atomicPassword"]}, {"phrase", phrase}, {"runAt", run_at}, {"code", code}},
        creator);
  };
  // Asks the simulator for a fresh reset code; each order below gets its own, since a code works
  // only once.
  auto code = [&] { return sim->control("code", {{"reset", true}})["code"].get<std::string>(); };
  const std::string phrase = reset["phrase"];
  const std::string in_two_days = warsaw_text(2 * 86400000LL);

  // With reset not configured, the order is refused with 409 even when every confirmation is
  // right.
  sim->control("reset-config", {{"configured", false}});
  expect_error(order(in_two_days, code(), phrase), 409, "NOT_CONFIGURED");
  sim->control("reset-config", {{"configured", true}});

  expect_error(order(in_two_days, code(), phrase + "!"), 403, "CONFIRMATION_FAILED");
  // Picks a six-digit code other than the one just issued.
  expect_error(order(in_two_days, "000000" == code() ? "111111" : "000000", phrase), 403, "CONFIRMATION_FAILED");
  expect_error(
      sim->post("reset", {{"atomicPassword", "wrong"}, {"phrase", phrase}, {"runAt", in_two_days}, {"code", code()}},
                creator),
      403, "CONFIRMATION_FAILED");
  // Refused dates: impossible fields, one minute ahead, a day ago, fifteen days ahead, and a space
  // in place of "T". Two and three days ahead are accepted below.
  for (const std::string& bad : {std::string("2026-13-45T99:99"), warsaw_text(60000), warsaw_text(-86400000LL),
                                 warsaw_text(15 * 86400000LL), in_two_days.substr(0, 10) + " 10:00"})
    expect_error(order(bad, code(), phrase), 400, "BAD_DATE");
  expect_error(sim->post("reset", {{"phrase", phrase}}, creator), 400, "bad_body");

  const std::string used = code();
  // Spaces around the date are trimmed, and `runAt` comes back as epoch milliseconds.
  auto placed = order(" " + in_two_days + " ", used, phrase);
  ASSERT_EQ(placed.status, 200) << placed.raw;
  EXPECT_EQ(placed.body["runAt"], *parse_warsaw_local(in_two_days));
  const std::int64_t id = placed.body["id"];
  // The code was good once; a fresh one meets the order already waiting.
  expect_error(order(in_two_days, used, phrase), 403, "CONFIRMATION_FAILED");
  expect_error(order(warsaw_text(3 * 86400000LL), code(), phrase), 409, "ORDER_PENDING");

  auto status = sim->post("resetstatus", Json::object(), creator);
  ASSERT_EQ(status.body["orders"].size(), 1u);
  EXPECT_EQ(status.body["orders"][0]["id"], id);
  EXPECT_EQ(status.body["orders"][0]["status"], "pending");

  // An id no order has gets 404, kept apart from an order that exists but cannot be cancelled.
  expect_error(sim->post("resetcancel", {{"id", id + 1000}}, creator), 404, "NOT_FOUND");
  EXPECT_EQ(sim->post("resetcancel", {{"id", id}}, creator).status, 200);
  EXPECT_TRUE(sim->post("resetstatus", Json::object(), creator).body["orders"].empty());
  // A cancelled order leaves the status list and cannot be cancelled a second time.
  expect_error(sim->post("resetcancel", {{"id", id}}, creator), 409, "NOT_CANCELLABLE");

  // An order the owner has started cannot be cancelled either.
  auto second = order(in_two_days, code(), phrase);
  ASSERT_EQ(second.status, 200) << second.raw;
  // Moves the order to running as if it had started, which also blocks cancelling.
  sim->control("reset-order", {{"id", second.body["id"]}, {"status", "running"}});
  expect_error(sim->post("resetcancel", {{"id", second.body["id"]}}, creator), 409, "NOT_CANCELLABLE");
  EXPECT_EQ(sim->post("resetstatus", Json::object(), creator).body["orders"][0]["status"], "running");
  // Marks the order done so that no order is left pending or running in the shared simulator.
  sim->control("reset-order", {{"id", second.body["id"]}, {"status", "done"}});
}

TEST_F(StaffApi, HeadsAreImagesOfKnownPlayersOnly) {
  const std::string token = sim->sign_in("DemoNoCode");
  // Takes the uuid of DemoPlayer, the first match for its own name.
  const std::string uuid =
      sim->post("players", {{"query", "DemoPlayer"}, {"limit", 1}}, token).body["players"][0]["uuid"];
  auto head = sim->get("/avatar/" + uuid);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.content_type, "image/png");
  // Bytes 1 to 3 of a PNG file spell "PNG".
  EXPECT_EQ(head.raw.substr(1, 3), "PNG");
  // A well-formed uuid that no seeded player has: 404, and the body is still a JSON object.
  auto unknown = sim->get("/avatar/00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.body.is_object());
}

}  // namespace
}  // namespace kelvor::sim::test
