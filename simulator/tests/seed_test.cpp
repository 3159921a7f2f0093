// First-start content: the same seed gives the same data, with what the tools need in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "crypto.hpp"
#include "seed.hpp"
#include "terrain.hpp"

namespace kelvor::sim {
namespace {

namespace fs = std::filesystem;

// Joins every event to its account in event-id order and appends all seven columns, each followed
// by '|', before taking the SHA-1. coalesce makes a NULL address read as an empty string. Equal
// contents therefore give equal digests.
std::string digest_of(Database& db) {
  auto st = db.prepare(
      "SELECT a.name, a.uuid, a.rank, e.at, e.kind, e.data, coalesce(e.address, '') "
      "FROM events e JOIN accounts a ON a.id = e.player_id ORDER BY e.id");
  std::string all;
  while (st.step())
    for (int i = 0; i < 7; ++i) all += st.text(i) + "|";
  return sha1_hex(all);
}

// Each test works in its own mkdtemp folder, which TearDown deletes with every database file in
// it.
class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvor-seed-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The 80 and 6000 match the account and event counts that HoldsWhatTheToolsRelyOn checks.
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
  // a and b use the same seed and clock in separate files; c changes only the seed.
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
  // No event may lie after now or 90 days or more before it: 90 × 86400000 = 7776000000 ms.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE at > " + std::to_string(now) +
                  " OR at <= " + std::to_string(now - 90LL * 86400000)),
            0);
  EXPECT_EQ(count("SELECT count(DISTINCT kind) FROM events"), 13);
  // Every login event carries an address.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'login' AND address IS NULL"), 0);
  // Some event data has a location and some has none, so both shapes are present.
  EXPECT_GT(count("SELECT count(*) FROM events WHERE data LIKE '%\"location\"%'"), 0);
  EXPECT_GT(count("SELECT count(*) FROM events WHERE data NOT LIKE '%\"location\"%'"), 0);
  EXPECT_GT(count("SELECT count(*) FROM accounts WHERE last_login_at IS NULL"), 0);
  // Each demo role exists exactly once under its name, with its rank.
  for (const auto& role : demo_roster())
    EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE name = '" + std::string(role.name) + "' AND rank = '" +
                    role.rank + "'"),
              1)
        << role.name;
  // Nicknames follow the game's rule.
  auto names = db->prepare("SELECT name FROM accounts");
  while (names.step()) {
    const std::string n = names.text(0);
    // Nicknames must be 3 to 16 characters of ASCII letters, digits and underscore.
    EXPECT_TRUE(n.size() >= 3 && n.size() <= 16 &&
                n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                    std::string::npos)
        << n;
  }
}

TEST_F(Seeding, HistoriesFitTheDimensionTheHeightAndTheStack) {
  auto db = seeded("f.db", 20250301, 1760000000000);
  auto count = [&](const std::string& where) {
    auto st = db->prepare("SELECT count(*) FROM events WHERE " + where);
    st.step();
    return st.integer(0);
  };
  // These json_extract expressions are SQL fragments pasted into the WHERE clauses below.
  const std::string world = "json_extract(data, '$.location.world')", y = "json_extract(data, '$.location.y')";
  const std::string block = "json_extract(data, '$.block')", item = "json_extract(data, '$.item')";
  const std::string amount = "json_extract(data, '$.amount')", victim = "json_extract(data, '$.victim')";
  // Each rule is stated as the condition that a breaking event would match, so every rule expects
  // a count of 0.
  struct Rule {
    const char* what;
    std::string wrong;  // events that break the rule
  };
  const Rule rules[] = {
      {"Nether blocks are broken in the Nether",
       "kind = 'block_break' AND " + block +
           " IN ('minecraft:netherrack', 'minecraft:ancient_debris', "
           "'minecraft:nether_quartz_ore', 'minecraft:soul_soil', 'minecraft:basalt', 'minecraft:crimson_stem', "
           "'minecraft:warped_stem', 'minecraft:nether_gold_ore') AND " +
           world + " <> 'world_nether'"},
      {"Overworld ores and ground are broken in the Overworld",
       "kind = 'block_break' AND " + block +
           " IN ('minecraft:diamond_ore', 'minecraft:deepslate_diamond_ore', "
           "'minecraft:deepslate', 'minecraft:grass_block', 'minecraft:iron_ore', 'minecraft:coal_ore') AND " +
           world + " <> 'world'"},
      {"End blocks are broken in the End", "kind = 'block_break' AND " + block +
                                               " IN ('minecraft:end_stone', 'minecraft:chorus_plant', "
                                               "'minecraft:purpur_block') AND " +
                                               world + " <> 'world_the_end'"},
      {"diamond ore lies at 16 and below, its deepslate form below 0",
       "(" + block + " = 'minecraft:diamond_ore' AND " + y + " > 16) OR (" + block +
           " = 'minecraft:deepslate_diamond_ore' AND " + y + " > 0)"},
      {"ancient debris lies between 8 and 22",
       block + " = 'minecraft:ancient_debris' AND (" + y + " < 8 OR " + y + " > 22)"},
      {"unstackable items come one at a time",
       item +
           " IN ('minecraft:elytra', 'minecraft:totem_of_undying', 'minecraft:diamond_sword', "
           "'minecraft:diamond_pickaxe', 'minecraft:shulker_box', 'minecraft:saddle', 'minecraft:enchanted_book') "
           "AND " +
           amount + " <> 1"},
      {"pearls, snowballs and eggs stack to 16",
       item + " IN ('minecraft:ender_pearl', 'minecraft:snowball', 'minecraft:egg') AND " + amount + " > 16"},
      {"nothing stacks past 64", "kind IN ('container_take', 'shop_buy', 'shop_sell') AND " + amount + " > 64"},
      {"Nether mobs are met in the Nether",
       "kind = 'kill' AND " + victim +
           " IN ('Blaze', 'Ghast', 'Piglin', 'Wither Skeleton', 'Magma Cube', 'Hoglin') AND " + world +
           " <> 'world_nether'"},
      {"shulkers are met in the End",
       "kind = 'kill' AND " + victim + " = 'Shulker' AND " + world + " <> 'world_the_end'"},
  };
  for (const auto& r : rules) EXPECT_EQ(count(r.wrong), 0) << r.what;
  // These two checks make sure the Nether and End rules actually have events to test, so they
  // cannot pass on no data.
  EXPECT_GT(count("kind = 'block_break' AND " + world + " = 'world_nether'"), 0);
  EXPECT_GT(count("kind = 'block_break' AND " + world + " = 'world_the_end'"), 0);

  // Every base stands on land, and most of a player's building happens around it.
  auto homes = db->prepare("SELECT id, home_x, home_z FROM accounts");
  while (homes.step()) {
    // Each account's home x and z must be land in the overworld.
    const Ground g = ground_at("world", static_cast<int>(homes.integer(1)), static_cast<int>(homes.integer(2)));
    EXPECT_EQ(g.surface, Surface::land) << "account " << homes.integer(0);
  }
  // sum() over the boolean comparison counts overworld placements within 80 blocks of home on both
  // x and z, next to the total count.
  auto near_home = db->prepare(
      "SELECT sum(abs(json_extract(e.data, '$.location.x') - a.home_x) < 80 AND "
      "abs(json_extract(e.data, '$.location.z') - a.home_z) < 80), count(*) FROM events e JOIN accounts a "
      "ON a.id = e.player_id WHERE e.kind = 'block_place' AND json_extract(e.data, '$.location.world') = 'world'");
  ASSERT_TRUE(near_home.step());
  // More than 90% must be near home, compared without division. For example, 1000 placements need
  // at least 901 near home.
  EXPECT_GT(near_home.integer(0) * 10, near_home.integer(1) * 9);
}

TEST_F(Seeding, DemoPasswordsAreStoredHashedAndReissuedOnRequest) {
  crypto_init();
  auto db = seeded("e.db", 1, 1760000000000);
  // The first issue returns plaintext passwords and the atomic password. The stored hash for
  // DemoAdmin is then checked against accounts[1].
  const DemoDetails first = issue_demo(*db, false);
  ASSERT_EQ(first.accounts.size(), demo_roster().size());
  EXPECT_FALSE(first.atomic_password.empty());
  auto st = db->prepare("SELECT password_hash, totp_secret FROM accounts WHERE name = 'DemoAdmin'");
  ASSERT_TRUE(st.step());
  const std::string hash = st.text(0);
  // The stored value starts with the argon2id prefix, does not contain the plaintext, and still
  // verifies.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find(first.accounts[1].password), std::string::npos);
  EXPECT_TRUE(verify_password(hash, first.accounts[1].password));

  // Without the flag, a second issue returns no accounts. With true, it creates new passwords but
  // keeps the TOTP secrets.
  EXPECT_TRUE(issue_demo(*db, false).accounts.empty()) << "shown once";
  const DemoDetails again = issue_demo(*db, true);
  ASSERT_EQ(again.accounts.size(), demo_roster().size());
  EXPECT_NE(again.accounts[1].password, first.accounts[1].password);
  EXPECT_EQ(again.accounts[1].totp_secret, first.accounts[1].totp_secret) << "authenticators keep working";
  EXPECT_TRUE(again.accounts[4].totp_secret.empty()) << "DemoNoCode has no two-step sign-in";
}

}  // namespace
}  // namespace kelvor::sim
