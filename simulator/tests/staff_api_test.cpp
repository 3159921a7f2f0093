// The sign-in and reset rules of the staff API, in process: what a caller can learn or repeat.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "crypto.hpp"
#include "seed.hpp"
#include "staff_api.hpp"
#include "totp.hpp"

namespace kelvor::sim {
namespace {

namespace fs = std::filesystem;

// Returns the current Unix time in seconds.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "$argon2id$v=19$m=...,t=...,p=...$": the algorithm and its costs, without salt and hash.
std::string cost_part(const std::string& stored) {
  // The result is the prefix up to, but not including, the third '$' after the first character.
  // With fewer '$' signs, at becomes npos and the whole string is returned.
  std::size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = stored.find('$', at + 1);
  return stored.substr(0, at);
}

// Each test gets a fresh database seeded with seed 3, 40 accounts and 2000 events as of now.
// issue_demo supplies the demo accounts' plaintext passwords and secrets.
class StaffApiRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto_init());
    char tmpl[] = "/tmp/kelvor-service-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    db = std::make_unique<Database>((dir / "simulator.db").string());
    create_schema(*db);
    seed_database(*db, SeedOptions{3, 40, 2000}, now_s() * 1000);
    demo = issue_demo(*db, false);
    StaffApiConfig config;
    config.data_dir = dir.string();
    // Counts every password check, and lets a test act while one runs.
    config.check_password = [this](const std::string& stored, std::string_view password) {
      checked.push_back(stored);
      if (during_check) during_check();
      return verify_password(stored, password);
    };
    api = std::make_unique<StaffApi>(*db, config);
  }
  void TearDown() override {
    // The API is released before the database it was built on, and both before the folder is
    // removed.
    api.reset();
    db.reset();
    fs::remove_all(dir);
  }

  const DemoAccount& account(const std::string& name) const {
    for (const auto& a : demo.accounts)
      if (a.name == name) return a;
    throw std::runtime_error("no demo account " + name);
  }
  std::string code_at(const std::string& secret, std::int64_t step) const {
    // A step is a 30-second slot, so step 10 gives the code for second 300.
    return totp_code(base32_decode(secret).value(), step * 30);
  }
  Reply login(const std::string& name, const std::string& password, const std::string& code = {}) {
    Json body{{"name", name}, {"password", password}};
    // The code field is sent only when non-empty.
    if (!code.empty()) body["code"] = code;
    return api->call("login", body, "", "127.0.0.1");
  }
  std::string stored_hash(const std::string& name) {
    auto st = db->prepare("SELECT password_hash FROM accounts WHERE name = ?");
    st.bind(1, name);
    EXPECT_TRUE(st.step());
    return st.text(0);
  }

  fs::path dir;
  std::unique_ptr<Database> db;
  DemoDetails demo;
  std::unique_ptr<StaffApi> api;
  std::vector<std::string> checked;
  std::function<void()> during_check;
};

// Unknown, password-less and wrong-password sign-ins must all return the same 401 INVALID_LOGIN.
// Each must do exactly one password check at DemoAdmin's argon2id cost.
TEST_F(StaffApiRules, EveryRefusedNicknameCostsOnePasswordHashLikeARealOne) {
  auto st = db->prepare("SELECT name FROM accounts WHERE password_hash IS NULL LIMIT 1");
  ASSERT_TRUE(st.step());
  const std::string player_without_password = st.text(0);
  const std::string real_costs = cost_part(stored_hash("DemoAdmin"));
  ASSERT_EQ(real_costs.rfind("$argon2id$", 0), 0u);

  struct Case {
    const char* what;
    std::string name;
  };
  for (const Case& c :
       {Case{"unknown nickname", "NoSuchStaffer"}, Case{"a player without a password", player_without_password},
        Case{"a staff member with a wrong password", "DemoAdmin"}}) {
    checked.clear();
    const Reply r = login(c.name, "not the password");
    EXPECT_EQ(r.status, 401) << c.what;
    EXPECT_EQ(r.body["error"], "INVALID_LOGIN") << c.what;
    ASSERT_EQ(checked.size(), 1u) << c.what << ": one hash, as for a real nickname";
    EXPECT_EQ(cost_part(checked[0]), real_costs) << c.what << ": a hash as costly as a real one";
  }
}

TEST_F(StaffApiRules, ASignInCodeIsGoodOnce) {
  const DemoAccount& admin = account("DemoAdmin");
  const std::int64_t step = now_s() / 30;
  // This first sign-in uses up the current step's code.
  ASSERT_EQ(login("DemoAdmin", admin.password, code_at(admin.totp_secret, step)).status, 200);

  struct Case {
    const char* what;
    std::int64_t step;
  };
  // The same code, or the previous step's code, is refused with WRONG_CODE.
  for (const Case& c : {Case{"the same code again", step}, Case{"an older code still in the window", step - 1}}) {
    const Reply r = login("DemoAdmin", admin.password, code_at(admin.totp_secret, c.step));
    EXPECT_EQ(r.status, 401) << c.what;
    EXPECT_EQ(r.body["error"], "WRONG_CODE") << c.what;
  }
  // The next step is still good, and only once.
  EXPECT_EQ(login("DemoAdmin", admin.password, code_at(admin.totp_secret, step + 1)).status, 200);
  EXPECT_EQ(login("DemoAdmin", admin.password, code_at(admin.totp_secret, step + 1)).body["error"], "WRONG_CODE");
  // Each account keeps its own record.
  const DemoAccount& manager = account("DemoManager");
  EXPECT_EQ(login("DemoManager", manager.password, code_at(manager.totp_secret, step)).status, 200);
  // Once forgotten (a test's control), the code is good again.
  api->forget_used_codes();
  EXPECT_EQ(login("DemoAdmin", admin.password, code_at(admin.totp_secret, step + 1)).status, 200);
}

// Five wrong atomic passwords are followed by the right one. That attempt must get 429 without any
// password check. The session itself stays usable.
TEST_F(StaffApiRules, WrongResetConfirmationsAreRateLimited) {
  const DemoAccount& creator = account("DemoCreator");
  const Reply in = login("DemoCreator", creator.password, code_at(creator.totp_secret, now_s() / 30));
  ASSERT_EQ(in.status, 200);
  const std::string token = in.body["token"];
  // The reset confirmation uses the separate reset secret, not the account's own.
  const std::string code = code_at(demo.reset_totp_secret, now_s() / 30);
  auto order = [&](const std::string& password) {
    return api->call(
        "reset",
        Json{
            {"atomicPassword", password}, {"phrase", demo.reset_phrase}, {"runAt", "2099-01-01T10:00"}, {"code", code}},
        token, "127.0.0.1");
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(order("wrong").body["error"], "CONFIRMATION_FAILED") << i;
  checked.clear();
  const Reply limited = order(demo.atomic_password);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "RATE_LIMITED");
  EXPECT_TRUE(checked.empty()) << "refused before hashing";
  // Other calls of the same session go on.
  EXPECT_EQ(api->call("resetstatus", Json::object(), token, "127.0.0.1").status, 200);
}

TEST_F(StaffApiRules, PasswordsAreHashedOutsideTheServiceLock) {
  const Reply in = login("DemoNoCode", account("DemoNoCode").password);
  ASSERT_EQ(in.status, 200);
  const std::string token = in.body["token"];
  const DemoAccount& creator = account("DemoCreator");
  const Reply creator_in = login("DemoCreator", creator.password, code_at(creator.totp_secret, now_s() / 30));
  ASSERT_EQ(creator_in.status, 200);

  // While a hash runs, another caller's call gets through; under the lock it would wait for it.
  bool answered = false;
  std::vector<std::thread> callers;
  // during_check runs inside the password check on the caller's thread. It starts a heartbeat on
  // another thread and waits up to 10 s for it to answer 200. If the service held its lock while
  // hashing, the heartbeat would block and answered would stay false.
  during_check = [&] {
    // The promise is shared with the thread, so it outlives this lambda.
    auto beat = std::make_shared<std::promise<int>>();
    auto done = beat->get_future();
    callers.emplace_back(
        [this, beat, token] { beat->set_value(api->call("heartbeat", Json::object(), token, "127.0.0.1").status); });
    answered = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get() == 200;
  };
  struct Case {
    const char* what;
    std::function<Reply()> call;
  };
  const Case cases[] = {
      {"sign-in", [&] { return login("DemoAdmin", "wrong"); }},
      {"reset order",
       [&] {
         return api->call(
             "reset", Json{{"atomicPassword", "wrong"}, {"phrase", "x"}, {"runAt", "2099-01-01T10:00"}, {"code", "1"}},
             creator_in.body["token"].get<std::string>(), "127.0.0.1");
       }},
  };
  for (const Case& c : cases) {
    answered = false;
    checked.clear();
    c.call();
    EXPECT_EQ(checked.size(), 1u) << c.what;
    EXPECT_TRUE(answered) << c.what;
  }
  // Heartbeat threads are joined here because they use api, which TearDown destroys.
  for (auto& t : callers) t.join();
}

}  // namespace
}  // namespace kelvor::sim
