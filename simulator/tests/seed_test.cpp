// First-start content: the same seed gives the same data, with what the tools need in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "crypto.hpp"
#include "seed.hpp"

namespace kelvor::sim {
namespace {

namespace fs = std::filesystem;

std::string digest_of(Database& db) {
  auto st = db.prepare("SELECT a.name, a.uuid, a.rank, e.at, e.kind, e.data, coalesce(e.address, '') "
                       "FROM events e JOIN accounts a ON a.id = e.player_id ORDER BY e.id");
  std::string all;
  while (st.step())
    for (int i = 0; i < 7; ++i) all += st.text(i) + "|";
  return sha1_hex(all);
}

class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvor-seed-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::unique_ptr<Database> seeded(const std::string& file, std::uint64_t seed, std::int64_t now) {
    auto db = std::make_unique<Database>((dir / file).string());
    create_schema(*db);
    seed_database(*db, SeedOptions{seed, 80, 6000}, now);
    return db;
  }
  fs::path dir;
};

TEST_F(Seeding, IsDeterministicForASeed) {
  const std::int64_t now = 1760000000000;
  auto a = seeded("a.db", 7, now), b = seeded("b.db", 7, now), c = seeded("c.db", 8, now);
  EXPECT_EQ(digest_of(*a), digest_of(*b));
  EXPECT_NE(digest_of(*a), digest_of(*c));
  EXPECT_TRUE(is_seeded(*a));
}

TEST_F(Seeding, HoldsWhatTheToolsRelyOn) {
  const std::int64_t now = 1760000000000;
  auto db = seeded("d.db", 20250301, now);
  auto count = [&](const std::string& sql) {
    auto st = db->prepare(sql);
    st.step();
    return st.integer(0);
  };
  EXPECT_EQ(count("SELECT count(*) FROM events"), 6000);
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 80);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE at > " + std::to_string(now) + " OR at <= " +
                  std::to_string(now - 90LL * 86400000)), 0);
  EXPECT_EQ(count("SELECT count(DISTINCT kind) FROM events"), 13);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'login' AND address IS NULL"), 0);
  EXPECT_GT(count("SELECT count(*) FROM events WHERE data LIKE '%\"location\"%'"), 0);
  EXPECT_GT(count("SELECT count(*) FROM events WHERE data NOT LIKE '%\"location\"%'"), 0);
  EXPECT_GT(count("SELECT count(*) FROM accounts WHERE last_login_at IS NULL"), 0);
  for (const auto& role : demo_roster())
    EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE name = '" + std::string(role.name) + "' AND rank = '" +
                    role.rank + "'"), 1) << role.name;
  // Nicknames follow the game's rule.
  auto names = db->prepare("SELECT name FROM accounts");
  while (names.step()) {
    const std::string n = names.text(0);
    EXPECT_TRUE(n.size() >= 3 && n.size() <= 16 &&
                n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                    std::string::npos) << n;
  }
}

TEST_F(Seeding, DemoPasswordsAreStoredHashedAndReissuedOnRequest) {
  crypto_init();
  auto db = seeded("e.db", 1, 1760000000000);
  const DemoDetails first = issue_demo(*db, false);
  ASSERT_EQ(first.accounts.size(), demo_roster().size());
  EXPECT_FALSE(first.atomic_password.empty());
  auto st = db->prepare("SELECT password_hash, totp_secret FROM accounts WHERE name = 'DemoAdmin'");
  ASSERT_TRUE(st.step());
  const std::string hash = st.text(0);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find(first.accounts[1].password), std::string::npos);
  EXPECT_TRUE(verify_password(hash, first.accounts[1].password));

  EXPECT_TRUE(issue_demo(*db, false).accounts.empty()) << "shown once";
  const DemoDetails again = issue_demo(*db, true);
  ASSERT_EQ(again.accounts.size(), demo_roster().size());
  EXPECT_NE(again.accounts[1].password, first.accounts[1].password);
  EXPECT_EQ(again.accounts[1].totp_secret, first.accounts[1].totp_secret) << "authenticators keep working";
  EXPECT_TRUE(again.accounts[4].totp_secret.empty()) << "DemoNoCode has no two-step sign-in";
}

}  // namespace
}  // namespace kelvor::sim
