/*
 * Builds the simulator's database: the schema, meta key/value helpers, seed data and demo sign-in
 * details. seed_database draws names, ranks, homes and everyday events from one Rng seeded with
 * options.seed, and adds the incident cast and their scripted events only when there is room.
 * Events are collected in memory, sorted by player and time, and inserted in one transaction, with
 * the events index dropped first and rebuilt afterwards. issue_demo gives the demo accounts
 * passwords and two-step secrets made from random bytes, and stores the reset phrase, reset TOTP
 * secret and atomic password hash in meta.
 */
#include "seed.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "catalogue.hpp"
#include "crypto.hpp"
#include "histories.hpp"
#include "rng.hpp"
#include "terrain.hpp"

namespace kelvor::sim {

namespace {
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t day_ms = 86400000;
using ojson = nlohmann::ordered_json;

const char* const syllable_parts[] = {"ka",  "zo",  "ri",  "mel", "dor", "vin", "ta", "lu",  "shi", "gar",
                                      "no",  "bel", "qui", "ren", "sa",  "tor", "ul", "ve",  "xa",  "yo",
                                      "bra", "cel", "dun", "fi",  "gro", "hal", "ix", "jun", "kor", "lim"};
// The empty string fills three of the ten slots, so three in ten generated names get no suffix.
const char* const suffixes[] = {"", "", "", "_", "x", "MC", "Pro", "YT", "_pl", "TV"};
struct KindWeight {
  const char* kind;
  int weight;
};
// The weights sum to 100, so each reads as a percentage: block_break is 25 in 100 everyday events.
const KindWeight kind_weights[] = {{"block_break", 25}, {"block_place", 20}, {"chat", 15},           {"command", 10},
                                   {"login", 5},        {"logout", 5},       {"container_take", 6},  {"shop_buy", 3},
                                   {"shop_sell", 2},    {"pay", 2},          {"private_message", 3}, {"death", 2},
                                   {"kill", 2}};

template <class T, std::size_t N>
const T& pick(Rng& rng, const T (&arr)[N]) {
  // Uniform pick; N is the array length, deduced at compile time.
  return arr[rng.below(N)];
}

std::string make_uuid(Rng& rng) {
  std::uint64_t a = rng.next(), b = rng.next();
  // Forces the version nibble of the third group to 4 and the top two bits of the fourth group to
  // binary 10, the layout RFC 4122 gives random UUIDs.
  a = (a & ~0xF000ULL) | 0x4000ULL;                         // version 4
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
  char buf[40];
  // a supplies the first three groups (32, 16 and 16 bits) and b the last two (16 and 48 bits),
  // giving the 36-character hyphenated form.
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
  Resident resident;
  std::int64_t registered_at;
  std::int64_t last_login = 0;
};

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

// IF NOT EXISTS lets this run again on an existing database; NOCASE makes account names unique
// regardless of case.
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
    CREATE TABLE IF NOT EXISTS sessions(
      digest TEXT PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id),
      last_seen INTEGER NOT NULL);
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

// Returns fallback only when no row exists; a stored empty string comes back as is.
std::string meta_get(Database& db, const std::string& key, const std::string& fallback) {
  auto st = db.prepare("SELECT value FROM meta WHERE key = ?");
  st.bind(1, key);
  return st.step() ? st.text(0) : fallback;
}

// Upsert: inserting an existing key overwrites its value.
void meta_set(Database& db, const std::string& key, const std::string& value) {
  db.prepare("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

// seed_database writes seeded_at near the end of its transaction, so a seed that fails before
// commit leaves the database unseeded.
bool is_seeded(Database& db) { return !meta_get(db, "seeded_at").empty(); }

void seed_database(Database& db, const SeedOptions& options, std::int64_t now_ms) {
  Rng rng(options.seed);
  std::vector<SeedPlayer> players;
  std::set<std::string> taken;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Demo accounts come first, so they get ids 1 to 6 in roster order. Their weight and times start
  // at 0 and are set in the pass below.
  for (const auto& d : demo_roster()) {
    players.push_back({d.name, make_uuid(rng), d.rank, 0, {d.name}, 0, 0});
    taken.insert(lower(d.name));
  }
  // The incidents' players come next, when there is room for their story.
  const int wanted = std::max(options.players, static_cast<int>(players.size()));
  const std::size_t cast_at = players.size();
  // Incidents need room for the demo accounts, the role_count cast and at least ten others, and at
  // least 2000 events; otherwise the cast and their story are left out.
  const bool incidents = wanted >= static_cast<int>(cast_at) + role_count + 10 && options.events >= 2000;
  if (incidents) {
    const char* const cast_ranks[role_count] = {"player", "ember", "blaze", "player", "ember", "player"};
    const auto names = incident_names(options.seed);
    for (int r = 0; r < role_count; ++r) {
      players.push_back({names[static_cast<std::size_t>(r)],
                         make_uuid(rng),
                         cast_ranks[r],
                         0,
                         {names[static_cast<std::size_t>(r)]},
                         0,
                         0});
      taken.insert(lower(names[static_cast<std::size_t>(r)]));
    }
  }
  // Staff besides the demo accounts, then the community by rank, most of them plain players.
  const char* const ladder[] = {"player", "player", "player", "player",  "player",  "player", "player", "player",
                                "ember",  "ember",  "blaze",  "inferno", "volcano", "kelvor", "media"};
  while (static_cast<int>(players.size()) < wanted) {
    std::string name;
    // A name is two or three syllables, capitalised, plus a suffix, and in one case of three a
    // number below 100. A name shorter than 3 or longer than 16 characters, or one already taken
    // ignoring case, is dropped and redrawn.
    const int parts = 2 + static_cast<int>(rng.below(2));
    for (int i = 0; i < parts; ++i) name += pick(rng, syllable_parts);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    name += pick(rng, suffixes);
    if (rng.below(3) == 0) name += std::to_string(rng.below(100));
    if (name.size() < 3 || name.size() > 16 || !taken.insert(lower(name)).second) continue;
    const std::size_t i = players.size();
    // Fixed indexes become staff: 7, 104, 201 and so on (i % 97 == 7) are moderators, and this
    // rule wins over the cmanager and admin rules. Every other index draws from the ladder, where
    // player is 8 of 15 entries.
    std::string rank = i % 97 == 7     ? "moderator"
                       : i % 151 == 11 ? "cmanager"
                       : i % 211 == 13 ? "admin"
                                       : pick(rng, ladder);
    players.push_back({name, make_uuid(rng), rank, 0, {name}, 0, 0});
  }
  // A few players are very busy and most are not; one in twenty was never seen at all. Everyone
  // has a base on dry land, one in six of them within sight of spawn.
  const std::size_t cast_end = incidents ? cast_at + role_count : cast_at;
  for (std::size_t i = 0; i < players.size(); ++i) {
    auto& p = players[i];
    const bool cast = i >= cast_at && i < cast_end;
    // Weight falls off as r^-0.9: demo players get r = 3 to 8, the cast r = 18 + index, and others
    // a random r of 6 or more. For example, r = 3 gives about 0.372 and r = 100 about 0.016.
    const double r = cast ? 18.0 + static_cast<double>(i)
                          : static_cast<double>(i < demo_roster().size() ? 3 + i : 6 + rng.below(players.size()));
    // One in twenty ordinary players gets weight 0, so none of their everyday events are
    // generated, and they register 0 to 79 days ago instead of 90 to 389.
    p.weight = (!cast && i >= demo_roster().size() && rng.below(20) == 0) ? 0.0 : 1.0 / std::pow(r, 0.9);
    choose_home(rng, p.resident, rng.below(6) == 0);
    p.registered_at = now_ms - 90 * day_ms - static_cast<std::int64_t>(rng.below(300)) * day_ms;
    if (p.weight == 0.0) p.registered_at = now_ms - static_cast<std::int64_t>(rng.below(80)) * day_ms;
  }
  std::vector<IncidentEvent> story;
  if (incidents) {
    const FarmPlan& farm = griefed_farm();
    // The farmer's home is moved onto the planned farm before the cast's residents are copied for
    // incident_events.
    players[cast_at + farmer].resident.home_x = farm.home_x;
    players[cast_at + farmer].resident.home_z = farm.home_z;
    std::vector<Resident> cast;
    for (int r = 0; r < role_count; ++r) cast.push_back(players[cast_at + static_cast<std::size_t>(r)].resident);
    story = incident_events(options.seed, now_ms, cast);
  }
  std::vector<double> cumulative;
  double total_weight = 0;
  // cumulative[i] is the running weight total up to player i, so taking the first entry above r in
  // [0, total) picks players in proportion to weight. Weights 0.5, 0, 0.25 give 0.5, 0.5, 0.75,
  // and r = 0.6 picks index 2; a zero-weight player is never picked.
  for (const auto& p : players) cumulative.push_back(total_weight += p.weight);
  int kind_total = 0;
  for (const auto& k : kind_weights) kind_total += k.weight;

  Transaction tx(db);
  // The bulk insert runs without the index, which is recreated after the rows are in, still inside
  // the transaction.
  db.exec("DROP INDEX IF EXISTS events_player_at");
  auto insert_account = db.prepare(
      "INSERT INTO accounts(id, name, uuid, rank, registered_at, last_login_at, home_x, home_z) "
      "VALUES(?, ?, ?, ?, ?, NULL, ?, ?)");
  for (std::size_t i = 0; i < players.size(); ++i) {
    const auto& p = players[i];
    // Account ids are index + 1, and the event rows use the same numbering for player_id.
    insert_account.bind(1, static_cast<std::int64_t>(i + 1))
        .bind(2, p.name)
        .bind(3, p.uuid)
        .bind(4, p.rank)
        .bind(5, p.registered_at)
        .bind(6, p.resident.home_x)
        .bind(7, p.resident.home_z)
        .run();
  }
  // Generated first and stored by player and time, so that one player's events share pages.
  struct Row {
    std::int64_t player, at;
    std::string kind, data;
    std::optional<std::string> address;
  };
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(std::max(options.events, 0)));
  for (auto& s : story) {
    auto& p = players[cast_at + static_cast<std::size_t>(s.who)];
    if (s.event.kind == "login") p.last_login = std::max(p.last_login, s.event.at);
    rows.push_back({static_cast<std::int64_t>(cast_at + static_cast<std::size_t>(s.who) + 1), s.event.at, s.event.kind,
                    s.event.data.dump(), std::move(s.event.address)});
  }
  const std::int64_t span = 90 * day_ms;
  // Story events count toward options.events; if the story alone reaches that total, everyday is
  // zero or negative and no everyday events are made.
  const int everyday = options.events - static_cast<int>(story.size());
  for (int n = 0; n < everyday && total_weight > 0; ++n) {
    const double r = rng.unit() * total_weight;
    // The min keeps idx in range should r land at or past the last cumulative value, where
    // upper_bound would return end.
    const auto idx = std::min(
        static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), r) - cumulative.begin()),
        players.size() - 1);
    auto& p = players[idx];
    // Event times are uniform over the 90 days before now_ms.
    const std::int64_t at = now_ms - static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(span)));
    // A roll in [0, 100) walks the weights: a roll of 30 passes block_break (25), leaving 5, which
    // is under block_place's 20, so the kind is block_place.
    int roll = static_cast<int>(rng.below(static_cast<std::uint64_t>(kind_total)));
    std::string kind;
    for (const auto& k : kind_weights) {
      if (roll < k.weight) {
        kind = k.kind;
        break;
      }
      roll -= k.weight;
    }
    // The other party is any player, unweighted, and may be the actor themself.
    const auto& other = players[rng.below(players.size())].name;
    HistoryEvent e = everyday_event(rng, kind, at, p.resident, other);
    if (kind == "login") p.last_login = std::max(p.last_login, at);
    rows.push_back({static_cast<std::int64_t>(idx + 1), at, kind, e.data.dump(), std::move(e.address)});
  }
  // Sorting by player, then time, makes one player's events consecutive in the insert order.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.player != b.player ? a.player < b.player : a.at < b.at; });
  auto insert_event =
      db.prepare("INSERT INTO events(player_id, at, category, kind, data, address) VALUES(?, ?, ?, ?, ?, ?)");
  for (const auto& r : rows)
    insert_event.bind(1, r.player)
        .bind(2, r.at)
        .bind(3, find_kind(r.kind)->category)
        .bind(4, r.kind)
        .bind(5, r.data)
        .bind(6, r.address)
        .run();
  // Only players with at least one login event get last_login_at; the others keep NULL from the
  // account insert.
  auto set_login = db.prepare("UPDATE accounts SET last_login_at = ? WHERE id = ?");
  for (std::size_t i = 0; i < players.size(); ++i)
    if (players[i].last_login) set_login.bind(1, players[i].last_login).bind(2, static_cast<std::int64_t>(i + 1)).run();
  // Category and kind ride along so that counting a filtered log never reads the rows.
  db.exec("CREATE INDEX events_player_at ON events(player_id, at DESC, id DESC, category, kind)");
  meta_set(db, "seed", std::to_string(options.seed));
  meta_set(db, "seeded_at", std::to_string(now_ms));
  // Each seed starts the pack at generation 1; Publisher::publish_pack raises it from there.
  meta_set(db, "pack_generation", "1");
  tx.commit();
}

namespace {
// Sixteen random bytes each pick a character from the alphabet by remainder, and a hyphen goes
// before characters 4, 8 and 12, giving the 19-character form xxxx-xxxx-xxxx-xxxx.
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

// Demo accounts missing from the database are skipped, and one that already has a password is left
// alone unless reissue is set. The returned list therefore holds only accounts whose password
// changed here, and a second call without reissue returns none.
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
    // An existing two-step secret survives a reissue; a new 20-byte secret is made only when none
    // is stored, and roles without two-step have the column set to NULL.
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
  // Writing the phrase back stores the default on the first issue. The reset TOTP secret is
  // created once and kept on every later call.
  out.reset_phrase = meta_get(db, "reset_phrase", "RESET ALL PROGRESS");
  meta_set(db, "reset_phrase", out.reset_phrase);
  out.reset_totp_secret = meta_get(db, "reset_totp_secret");
  if (out.reset_totp_secret.empty()) {
    out.reset_totp_secret = base32_encode(random_bytes(20));
    meta_set(db, "reset_totp_secret", out.reset_totp_secret);
  }
  // The atomic password appears in plain form only in this return value, and only when it is
  // generated here; otherwise just the stored hash remains.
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
