#include "seed.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "catalogue.hpp"
#include "crypto.hpp"
#include "pictures.hpp"
#include "rng.hpp"

namespace kelvor::sim {

namespace {
constexpr std::int64_t kDayMs = 86400000;
using ojson = nlohmann::ordered_json;

const char* const kSyllables[] = {"ka", "zo", "ri", "mel", "dor", "vin", "ta", "lu", "shi", "gar",
                                  "no", "bel", "qui", "ren", "sa", "tor", "ul", "ve", "xa", "yo",
                                  "bra", "cel", "dun", "fi", "gro", "hal", "ix", "jun", "kor", "lim"};
const char* const kSuffixes[] = {"", "", "", "_", "x", "MC", "Pro", "YT", "_pl", "TV"};
const char* const kItems[] = {"minecraft:diamond", "minecraft:emerald", "minecraft:iron_ingot",
                              "minecraft:oak_log", "minecraft:golden_apple", "minecraft:netherite_scrap",
                              "minecraft:elytra", "minecraft:bread", "minecraft:obsidian"};
const char* const kBlocks[] = {"minecraft:stone", "minecraft:dirt", "minecraft:oak_log", "minecraft:diamond_ore",
                               "minecraft:deepslate", "minecraft:spawner", "minecraft:chest",
                               "minecraft:netherrack", "minecraft:ancient_debris", "minecraft:glass"};
const char* const kCommands[] = {"/home base", "/spawn", "/tpa ", "/msg ", "/sethome farm", "/ah sell 64",
                                 "/warp shop", "/rtp", "/kit daily", "/back", "/pay ", "/trade "};
const char* const kChats[] = {"anyone selling emerald blocks?", "gg", "who griefed my farm at spawn",
                              "lag again?", "selling diamonds cheap, msg me", "how do I claim land",
                              "thanks for the help!", "meet at the nether hub", "is the end reset soon",
                              "brb dinner", "nice build", "can someone tp me", "lol", "where is the shop warp",
                              "need iron for a beacon", "the server restarts in 5 minutes?"};
const char* const kCauses[] = {"fell from a high place", "was slain by Zombie", "drowned", "tried to swim in lava",
                               "was blown up by Creeper", "was shot by Skeleton", "starved to death"};
const char* const kWeapons[] = {"minecraft:iron_sword", "minecraft:diamond_sword", "minecraft:bow",
                                "minecraft:netherite_axe", "minecraft:trident"};
const char* const kMobs[] = {"Zombie", "Skeleton", "Creeper", "Enderman", "Blaze", "Piglin"};

struct KindWeight {
  const char* kind;
  int weight;
};
const KindWeight kKindWeights[] = {{"block_break", 25}, {"block_place", 20}, {"chat", 15}, {"command", 10},
                                   {"login", 5},        {"logout", 5},       {"container_take", 6},
                                   {"shop_buy", 3},     {"shop_sell", 2},    {"pay", 2},
                                   {"private_message", 3}, {"death", 2},     {"kill", 2}};

template <class T, std::size_t N>
const T& pick(Rng& rng, const T (&arr)[N]) {
  return arr[rng.below(N)];
}

double round1(double v) { return std::round(v * 10) / 10; }

std::string make_uuid(Rng& rng) {
  std::uint64_t a = rng.next(), b = rng.next();
  a = (a & ~0xF000ULL) | 0x4000ULL;                        // version 4
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

struct SeedPlayer {
  std::string name;
  std::string uuid;
  std::string rank;
  double weight;
  int home_x, home_z;
  std::int64_t registered_at;
  std::int64_t last_login = 0;
};

ojson location(Rng& rng, const SeedPlayer& p) {
  const std::uint64_t w = rng.below(20);
  std::string world = w < 16 ? "world" : w < 19 ? "world_nether" : "world_the_end";
  double x, z, y;
  if (world == "world") {
    x = p.home_x + static_cast<double>(rng.between(-300, 300)) + rng.unit();
    z = p.home_z + static_cast<double>(rng.between(-300, 300)) + rng.unit();
    y = ground_at(world, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(z))).height + 1;
  } else if (world == "world_nether") {
    x = p.home_x / 8.0 + static_cast<double>(rng.between(-100, 100)) + rng.unit();
    z = p.home_z / 8.0 + static_cast<double>(rng.between(-100, 100)) + rng.unit();
    y = static_cast<double>(rng.between(32, 110));
  } else {
    x = static_cast<double>(rng.between(-120, 120)) + rng.unit();
    z = static_cast<double>(rng.between(-120, 120)) + rng.unit();
    y = static_cast<double>(rng.between(50, 70));
  }
  return ojson{{"world", world}, {"x", round1(x)}, {"y", std::round(y)}, {"z", round1(z)}};
}

}  // namespace

const std::vector<DemoRole>& demo_roster() {
  static const std::vector<DemoRole> roles = {
      {"DemoCreator", "creator", true, "every tool, addresses in the log, Reset Progress"},
      {"DemoAdmin", "admin", true, "every tool but Reset Progress"},
      {"DemoManager", "cmanager", true, "Online Now, Map, Announcements; Player Data without blocks and combat"},
      {"DemoModerator", "moderator", true, "Online Now, Player Pass Reset; Player Data without economy and blocks"},
      {"DemoNoCode", "admin", false, "an admin without two-step sign-in"},
      {"DemoPlayer", "player", false, "not staff: sign-in is refused with NOT_STAFF"}};
  return roles;
}

void create_schema(Database& db) {
  db.exec(R"sql(
    CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS accounts(
      id INTEGER PRIMARY KEY,
      name TEXT NOT NULL UNIQUE COLLATE NOCASE,
      uuid TEXT NOT NULL UNIQUE,
      rank TEXT NOT NULL,
      registered_at INTEGER NOT NULL,
      last_login_at INTEGER,
      home_x INTEGER NOT NULL DEFAULT 0,
      home_z INTEGER NOT NULL DEFAULT 0,
      password_hash TEXT,
      totp_secret TEXT);
    CREATE TABLE IF NOT EXISTS events(
      id INTEGER PRIMARY KEY,
      player_id INTEGER NOT NULL REFERENCES accounts(id),
      at INTEGER NOT NULL,
      category TEXT NOT NULL,
      kind TEXT NOT NULL,
      data TEXT NOT NULL,
      address TEXT);
    CREATE TABLE IF NOT EXISTS devices(
      digest TEXT PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id),
      expires_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS jobs(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      kind TEXT NOT NULL,
      by_name TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      due_at INTEGER NOT NULL,
      request TEXT NOT NULL,
      status TEXT NOT NULL,
      result TEXT,
      error TEXT);
    CREATE TABLE IF NOT EXISTS passes(
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id),
      by_name TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      expires_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS reset_orders(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      by_name TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      run_at INTEGER NOT NULL,
      status TEXT NOT NULL);
  )sql");
}

std::string meta_get(Database& db, const std::string& key, const std::string& fallback) {
  auto st = db.prepare("SELECT value FROM meta WHERE key = ?");
  st.bind(1, key);
  return st.step() ? st.text(0) : fallback;
}

void meta_set(Database& db, const std::string& key, const std::string& value) {
  db.prepare("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

bool is_seeded(Database& db) { return !meta_get(db, "seeded_at").empty(); }

void seed_database(Database& db, const SeedOptions& options, std::int64_t now_ms) {
  Rng rng(options.seed);
  std::vector<SeedPlayer> players;
  std::set<std::string> taken;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& d : demo_roster()) {
    players.push_back({d.name, make_uuid(rng), d.rank, 0, 0, 0, 0});
    taken.insert(lower(d.name));
  }
  // Staff besides the demo accounts, then the community by rank, most of them plain players.
  const char* const ladder[] = {"player", "player", "player", "player", "player", "player", "player",
                                "player", "ember",  "ember",  "blaze",  "inferno", "volcano", "kelvor",
                                "media"};
  const int wanted = std::max(options.players, static_cast<int>(players.size()));
  while (static_cast<int>(players.size()) < wanted) {
    std::string name;
    const int parts = 2 + static_cast<int>(rng.below(2));
    for (int i = 0; i < parts; ++i) name += pick(rng, kSyllables);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    name += pick(rng, kSuffixes);
    if (rng.below(3) == 0) name += std::to_string(rng.below(100));
    if (name.size() < 3 || name.size() > 16 || !taken.insert(lower(name)).second) continue;
    const std::size_t i = players.size();
    std::string rank = i % 97 == 7 ? "moderator" : i % 151 == 11 ? "cmanager" : i % 211 == 13 ? "admin"
                                                                                 : pick(rng, ladder);
    players.push_back({name, make_uuid(rng), rank, 0, 0, 0, 0});
  }
  // A few players are very busy and most are not; one in twenty was never seen at all.
  for (std::size_t i = 0; i < players.size(); ++i) {
    auto& p = players[i];
    const double r = static_cast<double>(i < demo_roster().size() ? 3 + i : 6 + rng.below(players.size()));
    p.weight = (i >= demo_roster().size() && rng.below(20) == 0) ? 0.0 : 1.0 / std::pow(r, 0.9);
    p.home_x = static_cast<int>(rng.between(-2500, 2500));
    p.home_z = static_cast<int>(rng.between(-2500, 2500));
    p.registered_at = now_ms - 90 * kDayMs - static_cast<std::int64_t>(rng.below(300)) * kDayMs;
    if (p.weight == 0.0) p.registered_at = now_ms - static_cast<std::int64_t>(rng.below(80)) * kDayMs;
  }
  std::vector<double> cumulative;
  double total_weight = 0;
  for (const auto& p : players) cumulative.push_back(total_weight += p.weight);
  int kind_total = 0;
  for (const auto& k : kKindWeights) kind_total += k.weight;

  Transaction tx(db);
  db.exec("DROP INDEX IF EXISTS events_player_at");
  auto insert_account = db.prepare(
      "INSERT INTO accounts(id, name, uuid, rank, registered_at, last_login_at, home_x, home_z) "
      "VALUES(?, ?, ?, ?, ?, NULL, ?, ?)");
  for (std::size_t i = 0; i < players.size(); ++i) {
    const auto& p = players[i];
    insert_account.bind(1, static_cast<std::int64_t>(i + 1)).bind(2, p.name).bind(3, p.uuid).bind(4, p.rank)
        .bind(5, p.registered_at).bind(6, p.home_x).bind(7, p.home_z).run();
  }
  // Generated first and stored by player and time, so that one player's events share pages.
  struct Row {
    std::int64_t player, at;
    std::string kind, data;
    std::optional<std::string> address;
  };
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(std::max(options.events, 0)));
  const std::int64_t span = 90 * kDayMs;
  for (int n = 0; n < options.events && total_weight > 0; ++n) {
    const double r = rng.unit() * total_weight;
    const auto idx = static_cast<std::size_t>(
        std::upper_bound(cumulative.begin(), cumulative.end(), r) - cumulative.begin());
    auto& p = players[std::min(idx, players.size() - 1)];
    const std::int64_t at = now_ms - static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(span)));
    int roll = static_cast<int>(rng.below(static_cast<std::uint64_t>(kind_total)));
    std::string kind;
    for (const auto& k : kKindWeights) {
      if (roll < k.weight) { kind = k.kind; break; }
      roll -= k.weight;
    }
    const auto& other = players[rng.below(players.size())].name;
    ojson data;
    std::optional<std::string> address;
    if (kind == "login") {
      data = {{"client", rng.below(4) == 0 ? "1.20.6" : "1.21.4"}, {"location", location(rng, p)}};
      address = (rng.below(2) ? "203.0.113." : "198.51.100.") + std::to_string(1 + rng.below(254));
      p.last_login = std::max(p.last_login, at);
    } else if (kind == "logout") {
      data = {{"playedMinutes", rng.between(1, 300)}, {"location", location(rng, p)}};
    } else if (kind == "chat") {
      data = {{"message", pick(rng, kChats)}};
    } else if (kind == "private_message") {
      data = {{"to", other}, {"message", pick(rng, kChats)}};
    } else if (kind == "command") {
      std::string cmd = pick(rng, kCommands);
      if (cmd.back() == ' ') cmd += other;
      data = {{"command", cmd}};
      if (rng.below(2)) data["location"] = location(rng, p);
    } else if (kind == "pay") {
      data = {{"to", other}, {"amount", rng.between(1, 5000)}};
    } else if (kind == "shop_buy" || kind == "shop_sell") {
      data = {{"item", pick(rng, kItems)}, {"amount", rng.between(1, 64)}, {"price", rng.between(5, 900)},
              {"location", location(rng, p)}};
    } else if (kind == "block_break" || kind == "block_place") {
      data = {{"block", pick(rng, kBlocks)}, {"location", location(rng, p)}};
    } else if (kind == "container_take") {
      data = {{"container", "minecraft:chest"}, {"item", pick(rng, kItems)}, {"amount", rng.between(1, 64)},
              {"location", location(rng, p)}};
    } else if (kind == "death") {
      data = {{"cause", pick(rng, kCauses)}, {"location", location(rng, p)}};
    } else {
      data = {{"victim", rng.below(3) ? std::string(pick(rng, kMobs)) : other},
              {"weapon", pick(rng, kWeapons)}, {"location", location(rng, p)}};
    }
    rows.push_back({static_cast<std::int64_t>(idx + 1), at, kind, data.dump(), std::move(address)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.player != b.player ? a.player < b.player : a.at < b.at;
  });
  auto insert_event = db.prepare(
      "INSERT INTO events(player_id, at, category, kind, data, address) VALUES(?, ?, ?, ?, ?, ?)");
  for (const auto& r : rows)
    insert_event.bind(1, r.player).bind(2, r.at).bind(3, find_kind(r.kind)->category).bind(4, r.kind)
        .bind(5, r.data).bind(6, r.address).run();
  auto set_login = db.prepare("UPDATE accounts SET last_login_at = ? WHERE id = ?");
  for (std::size_t i = 0; i < players.size(); ++i)
    if (players[i].last_login) set_login.bind(1, players[i].last_login).bind(2, static_cast<std::int64_t>(i + 1)).run();
  // Category and kind ride along so that counting a filtered log never reads the rows.
  db.exec("CREATE INDEX events_player_at ON events(player_id, at DESC, id DESC, category, kind)");
  meta_set(db, "seed", std::to_string(options.seed));
  meta_set(db, "seeded_at", std::to_string(now_ms));
  meta_set(db, "pack_generation", "1");
  tx.commit();
}

namespace {
std::string readable_password() {
  // Letters and digits that cannot be mistaken for one another, in groups of four.
  static constexpr char alphabet[] = "abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY346789";
  auto bytes = random_bytes(16);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i && i % 4 == 0) out.push_back('-');
    out.push_back(alphabet[bytes[i] % (sizeof alphabet - 1)]);
  }
  return out;
}
}  // namespace

DemoDetails issue_demo(Database& db, bool reissue) {
  DemoDetails out;
  Transaction tx(db);
  for (const auto& role : demo_roster()) {
    auto st = db.prepare("SELECT id, password_hash, totp_secret FROM accounts WHERE name = ?");
    st.bind(1, role.name);
    if (!st.step()) continue;
    const auto id = st.integer(0);
    const bool has_password = !st.is_null(1);
    std::string secret = st.optional_text(2).value_or("");
    if (has_password && !reissue) continue;
    if (role.two_step && secret.empty()) secret = base32_encode(random_bytes(20));
    DemoAccount acc{role.name, role.rank, readable_password(), role.two_step ? secret : "", role.purpose};
    auto hash = hash_password(acc.password);
    if (!hash) throw DatabaseError("could not hash a demo password");
    db.prepare("UPDATE accounts SET password_hash = ?, totp_secret = ? WHERE id = ?")
        .bind(1, *hash)
        .bind(2, role.two_step ? std::optional<std::string>(secret) : std::nullopt)
        .bind(3, id)
        .run();
    out.accounts.push_back(std::move(acc));
  }
  out.reset_phrase = meta_get(db, "reset_phrase", "RESET ALL PROGRESS");
  meta_set(db, "reset_phrase", out.reset_phrase);
  out.reset_totp_secret = meta_get(db, "reset_totp_secret");
  if (out.reset_totp_secret.empty()) {
    out.reset_totp_secret = base32_encode(random_bytes(20));
    meta_set(db, "reset_totp_secret", out.reset_totp_secret);
  }
  if (reissue || meta_get(db, "reset_password_hash").empty()) {
    out.atomic_password = readable_password();
    auto hash = hash_password(out.atomic_password);
    if (!hash) throw DatabaseError("could not hash the atomic password");
    meta_set(db, "reset_password_hash", *hash);
  }
  tx.commit();
  return out;
}

}  // namespace kelvor::sim
