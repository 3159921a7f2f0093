/*
 * Serves the staff API: call looks a named endpoint up in a static table, takes the one mutex,
 * stamps the time, resumes the bearer's session and checks the rank's capabilities before running
 * the handler. Handlers read and write the database directly: log search builds its SQL from
 * placeholders, map and announcement jobs are queued with a due time and only settled when job or
 * announcements is read, and reset orders become due lazily in the same way. login and reset
 * release the lock around the slow password hash through the Call's lock. Most control and
 * publishing methods take the same mutex.
 */
#include "staff_api.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "body.hpp"
#include "crypto.hpp"
#include "pictures.hpp"
#include "png.hpp"
#include "seed.hpp"
#include "terrain.hpp"
#include "totp.hpp"
#include "warsaw_time.hpp"

namespace kelvor::sim {

namespace {

// Times are in milliseconds: day_ms is 86,400,000 and pass_life is 1,800,000, so a pass lasts 30
// minutes.
constexpr std::int64_t minute_ms = 60000;
constexpr std::int64_t day_ms = 24 * 60 * minute_ms;
constexpr std::int64_t pass_life = 30 * minute_ms;
// Rows per lookup page; pages is ceil(total / 50), so 101 events give 3 pages and 0 events give 0
// pages.
constexpr int page_size = 50;

// Wall-clock milliseconds since the epoch, the same scale as every stored at, due_at and run_at
// value.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// sign_in_ and publisher_ read config_ after it has been moved in, which works only while config_
// is declared before them in the class. roster_ is computed once here from the accounts that have
// played.
StaffApi::StaffApi(Database& db, StaffApiConfig config)
    : db_(db),
      config_(std::move(config)),
      sign_in_(db, SignInConfig{config_.idle_ms, config_.heartbeat_ms, config_.check_password}, now_ms()),
      publisher_(db, PublishingConfig{config_.data_dir, config_.update_key_file, config_.release_dirs}),
      roster_(accounts_that_played(db)) {}

// ---- the call table --------------------------------------------------------------------------

const std::map<std::string, StaffApi::Endpoint, std::less<>>& StaffApi::endpoints() {
  using Caps = const Capabilities&;
  // Any lookup category at all opens both lookup and players.
  static const auto reads_logs = [](Caps c) { return !c.lookup.empty(); };
  static const auto resets = [](Caps c) { return c.reset_progress; };
  // Built once on first use, as a function-local static; with emplace, a repeated name would keep
  // its first entry.
  static const std::map<std::string, Endpoint, std::less<>> table = [] {
    std::map<std::string, Endpoint, std::less<>> t;
    for (Endpoint e : std::initializer_list<Endpoint>{
             {"login", false, nullptr, &StaffApi::login},
             {"heartbeat", true, nullptr, &StaffApi::heartbeat},
             {"logout", true, nullptr, &StaffApi::logout},
             {"lookup", true, reads_logs, &StaffApi::lookup},
             {"players", true, reads_logs, &StaffApi::players},
             {"online", true, [](Caps c) { return c.online; }, &StaffApi::online},
             {"map", true, [](Caps c) { return c.map; }, &StaffApi::map},
             {"job", true, [](Caps c) { return c.map || c.announce; }, &StaffApi::job},
             {"announce", true, [](Caps c) { return c.announce; }, &StaffApi::announce},
             {"announcements", true, [](Caps c) { return c.announce; }, &StaffApi::announcements},
             {"passreset", true, [](Caps c) { return c.pass_reset; }, &StaffApi::passreset},
             {"reset", true, resets, &StaffApi::reset},
             {"resetstatus", true, resets, &StaffApi::resetstatus},
             {"resetcancel", true, resets, &StaffApi::resetcancel},
         })
      t.emplace(e.name, e);
    return t;
  }();
  return table;
}

// Uses the same table as call, so a name is an endpoint exactly when call would dispatch it.
bool StaffApi::is_endpoint(const std::string& name) { return endpoints().count(name) > 0; }

Reply StaffApi::call(const std::string& endpoint, const Json& body, const std::string& bearer,
                     const std::string& address) {
  // An unknown name is refused before the lock is taken or the bearer is looked at.
  const auto found = endpoints().find(endpoint);
  if (found == endpoints().end()) return error_reply("not_found");
  const Endpoint& e = found->second;
  // Held for the whole handler; login and reset unlock and relock it through Call.lock while
  // hashing.
  std::unique_lock lock(mutex_);
  // The time is read after the lock is held, so calls see times in the order they run.
  const std::int64_t now = now_ms();
  try {
    std::optional<SignedIn> who;
    Capabilities caps;
    // Only login skips this; for every other entry call.who is set, and handlers dereference it
    // without checking.
    if (e.needs_session) {
      who = sign_in_.resume(bearer, now);
      if (!who) return error_reply("SESSION_ENDED");
      caps = capabilities_of(who->account.rank);
      // A null allowed (heartbeat, logout) admits any live session.
      if (e.allowed && !e.allowed(caps)) return error_reply("FORBIDDEN");
    }
    // Call holds a pointer to who, valid only until this call returns.
    return (this->*e.handle)(Call{body, now, address, lock, who ? &*who : nullptr, std::move(caps)});
  } catch (const BadBody&) {
    return error_reply("bad_body");
  } catch (const std::exception&) {
    return error_reply("internal");
  }
}

// ---- sessions ---------------------------------------------------------------------------------

Reply StaffApi::login(const Call& call) { return sign_in_.login(call.body, call.address, call.now, call.lock); }

// resume in call has already marked the session used, so this only reports the profile and the
// server's clock.
Reply StaffApi::heartbeat(const Call& call) {
  Json out = profile(call.who->account);
  out["serverTime"] = call.now;
  return {200, out};
}

Reply StaffApi::logout(const Call& call) {
  // deviceToken is optional and limited to 256 by opt_string.
  sign_in_.log_out(*call.who, opt_string(call.body, "deviceToken", 256));
  return {200, Json{{"ok", true}}};
}

// ---- the logs -----------------------------------------------------------------------------

Reply StaffApi::lookup(const Call& call) {
  const Json& body = call.body;
  const Capabilities& caps = call.caps;
  const std::string name = trim(req_string(body, "name", 64));
  const std::int64_t page = opt_whole(body, "page", 1, 1000000).value_or(1);
  // With no categories given, all the caller's lookup categories are searched.
  std::vector<std::string> cats = caps.lookup;
  // An empty array keeps the default; each name must be one of the caller's categories, and
  // repeats are dropped, so [trade, trade] searches just trade.
  if (auto it = body.find("categories"); it != body.end()) {
    if (!it->is_array() || it->size() > 32) throw BadBody{};
    if (!it->empty()) {
      cats.clear();
      for (const auto& v : *it) {
        if (!v.is_string()) throw BadBody{};
        const auto& s = v.get_ref<const std::string&>();
        if (std::find(caps.lookup.begin(), caps.lookup.end(), s) == caps.lookup.end())
          return error_reply("CATEGORY_FORBIDDEN");
        if (std::find(cats.begin(), cats.end(), s) == cats.end()) cats.push_back(s);
      }
    }
  }
  const auto kind = opt_string(body, "kind", 64);
  // A kind is readable when its category is one of the caller's and it is not in hidden_kinds.
  auto readable = [&](const KindInfo& k) {
    return std::find(caps.lookup.begin(), caps.lookup.end(), k.category) != caps.lookup.end() &&
           std::find(caps.hidden_kinds.begin(), caps.hidden_kinds.end(), k.kind) == caps.hidden_kinds.end();
  };
  // An empty kind string is treated as no kind filter, here and in the SQL below.
  if (kind && !kind->empty()) {
    const KindInfo* k = find_kind(*kind);
    if (!k || !readable(*k)) return error_reply("KIND_FORBIDDEN");
  }
  // Lowered so it can match the lowered haystack; after trimming it may be at most 100 UTF-16
  // units.
  std::string phrase = lower_ascii(trim(opt_string(body, "q", 400).value_or("")));
  if (utf16_length(phrase) > 100) throw BadBody{};
  const auto from = opt_time(body, "from");
  const auto to = opt_time(body, "to");

  // Looked up only after the body has been checked, so a malformed body is reported before
  // NO_ACCOUNT.
  auto player = account_by_name(db_, name);
  if (!player) return error_reply("NO_ACCOUNT");

  // The kinds offered are those both readable and in the searched categories.
  Json offered = Json::array();
  for (const auto& k : kinds())
    if (readable(k) && std::find(cats.begin(), cats.end(), k.category) != cats.end()) offered.push_back(k.kind);

  // Only placeholders go into the text; the values are bound below in the same order.
  std::string where = "player_id = ? AND category IN (";
  // cats is never empty here: reads_logs requires caps.lookup to be non-empty and an empty array
  // keeps it, so two categories give IN (?,?).
  for (std::size_t i = 0; i < cats.size(); ++i) where += i ? ",?" : "?";
  where += ")";
  for (std::size_t i = 0; i < caps.hidden_kinds.size(); ++i) where += " AND kind <> ?";
  if (kind && !kind->empty()) where += " AND kind = ?";
  if (from) where += " AND at >= ?";
  if (to) where += " AND at <= ?";
  // Binds in exactly the order the clauses were appended and returns the next free index for later
  // binds.
  auto bind_where = [&](Statement& st) {
    int i = 1;
    st.bind(i++, player->id);
    for (const auto& cat : cats) st.bind(i++, cat);
    for (const auto& h : caps.hidden_kinds) st.bind(i++, h);
    if (kind && !kind->empty()) st.bind(i++, *kind);
    if (from) st.bind(i++, *from);
    if (to) st.bind(i++, *to);
    return i;
  };
  // The address is searched only for callers who may see it, so a phrase can't match on an address
  // the caller is not shown.
  const std::string haystack =
      caps.sees_addresses ? "lower(kind || ' ' || data || ' ' || coalesce(address, ''))" : "lower(kind || ' ' || data)";
  const std::string columns = "id, at, category, kind, data, address";
  std::string source = "events WHERE " + where;
  std::int64_t total = 0, scanned = 0;
  bool capped = false;
  // With a phrase, only the newest scan_cap filtered rows are searched: with scan_cap 5000 and
  // 12000 matches, capped is true and scanned is 5000.
  if (!phrase.empty()) {
    auto count = db_.prepare("SELECT count(*) FROM " + source);
    bind_where(count);
    count.step();
    const std::int64_t matching = count.integer(0);
    capped = matching > config_.scan_cap;
    scanned = std::min<std::int64_t>(matching, config_.scan_cap);
    // The inner LIMIT and the instr phrase are two extra placeholders after the where values;
    // bind_source binds them in that order.
    source = "(SELECT " + columns + " FROM events WHERE " + where + " ORDER BY at DESC, id DESC LIMIT ?) WHERE instr(" +
             haystack + ", ?) > 0";
  }
  auto bind_source = [&](Statement& st) {
    int i = bind_where(st);
    if (!phrase.empty()) {
      st.bind(i++, static_cast<std::int64_t>(config_.scan_cap));
      st.bind(i++, phrase);
    }
    return i;
  };
  {
    // total counts rows after the phrase filter, so pages follow what is actually returned.
    auto count = db_.prepare("SELECT count(*) FROM " + source);
    bind_source(count);
    count.step();
    total = count.integer(0);
  }
  // The outer query orders again because the subquery's order is not guaranteed to carry through;
  // page 3 uses offset 100.
  auto rows = db_.prepare("SELECT " + columns + " FROM " + source + " ORDER BY at DESC, id DESC LIMIT ? OFFSET ?");
  int i = bind_source(rows);
  rows.bind(i++, static_cast<std::int64_t>(page_size));
  rows.bind(i++, (page - 1) * page_size);
  Json events = Json::array();
  while (rows.step()) {
    // Parsed without throwing; anything that is not a JSON object is replaced by an empty object.
    Json data = Json::parse(rows.text(4), nullptr, false);
    if (!data.is_object()) data = Json::object();
    // The address is added only for callers who see addresses; a data key named address overwrites
    // it when copied in.
    if (caps.sees_addresses && !rows.is_null(5)) {
      Json with{{"address", rows.text(5)}};
      for (auto& [k, v] : data.items()) with[k] = v;
      data = std::move(with);
    }
    events.push_back(Json{{"id", rows.integer(0)},
                          {"at", rows.integer(1)},
                          {"category", rows.text(2)},
                          {"kind", rows.text(3)},
                          {"data", std::move(data)}});
  }
  Json out{{"player", Json{{"name", player->name},
                           {"uuid", player->uuid},
                           {"rank", player->rank},
                           {"registeredAt", player->registered_at},
                           {"lastLoginAt", player->last_login_at ? Json(*player->last_login_at) : Json()}}},
           {"categories", caps.lookup},
           {"kinds", offered},
           {"events", events},
           {"total", total},
           {"pages", (total + page_size - 1) / page_size},
           {"pageSize", page_size},
           {"page", page}};
  // capped and scanned appear only for phrase searches, when the scan limit applies.
  if (!phrase.empty()) {
    out["capped"] = capped;
    out["scanned"] = scanned;
  }
  return {200, out};
}

Reply StaffApi::players(const Call& call) {
  const Json& body = call.body;
  const std::string query = lower_ascii(trim(req_string(body, "query", 100)));
  // limit defaults to 20 and is cut to 100 even though up to 1000000 passes validation.
  const std::int64_t limit = std::min<std::int64_t>(opt_whole(body, "limit", 1, 1000000).value_or(20), 100);
  const std::string cols = "SELECT name, uuid, rank, last_login_at FROM accounts ";
  // Without a query, latest logins come first and never-logged-in accounts last. With one, ?1 is
  // reused: exact names first, then names starting with the query, then other substring matches by
  // recency.
  Statement st =
      query.empty()
          ? db_.prepare(cols + "ORDER BY last_login_at IS NULL, last_login_at DESC, name LIMIT ?")
          : db_.prepare(cols +
                        "WHERE instr(lower(name), ?1) > 0 ORDER BY lower(name) = ?1 DESC, "
                        "instr(lower(name), ?1) = 1 DESC, last_login_at IS NULL, last_login_at DESC, name LIMIT ?2");
  if (query.empty()) {
    st.bind(1, limit);
  } else {
    st.bind(1, query).bind(2, limit);
  }
  Json list = Json::array();
  while (st.step())
    list.push_back(Json{{"name", st.text(0)},
                        {"uuid", st.text(1)},
                        {"rank", st.text(2)},
                        {"lastLoginAt", st.is_null(3) ? Json() : Json(st.integer(3))}});
  return {200, Json{{"players", list}}};
}

// ---- who is online ------------------------------------------------------------------------

std::vector<OnlinePlayer> StaffApi::online_now(std::int64_t now) const {
  // While stale, nobody counts as online; settle_jobs relies on this, so announcements then report
  // 0 sent and maps show no players.
  if (stale_since_) return {};
  return online_at(roster_, last_position_write(now));
}

Reply StaffApi::online(const Call& call) {
  // A stale reply reports the position write time fixed when staleness began.
  if (stale_since_) return {200, Json{{"players", Json::array()}, {"updatedAt", *stale_since_}, {"stale", true}}};
  const std::int64_t written = last_position_write(call.now);
  Json list = Json::array();
  for (const auto& p : online_at(roster_, written))
    list.push_back(Json{{"name", p.account->name},
                        {"uuid", p.account->uuid},
                        {"rank", p.account->rank},
                        {"world", p.world},
                        {"x", p.x},
                        {"y", p.y},
                        {"z", p.z},
                        {"gamemode", p.gamemode}});
  return {200, Json{{"players", list}, {"updatedAt", written}, {"stale", false}}};
}

// ---- jobs: maps and announcements ----------------------------------------------------------

Reply StaffApi::map(const Call& call) {
  const Json& body = call.body;
  const std::int64_t now = call.now;
  const std::string world = req_string(body, "world", 64);
  // An empty world name is a bad body; radius must be exactly 32, 64 or 96, and y is optional.
  if (world.empty()) throw BadBody{};
  const std::int64_t x = req_whole(body, "x", -30000000, 30000000);
  const std::int64_t z = req_whole(body, "z", -30000000, 30000000);
  const std::int64_t radius = req_whole(body, "radius", 32, 96);
  if (radius != 32 && radius != 64 && radius != 96) throw BadBody{};
  const auto y = opt_whole(body, "y", -64, 320);
  Json request{{"world", world}, {"x", x}, {"z", z}, {"radius", radius}};
  if (y) request["y"] = *y;
  // The job waits as pending until due_at; it is only turned into a result by settle_jobs when job
  // or announcements is read.
  db_.prepare(
         "INSERT INTO jobs(kind, by_name, created_at, due_at, request, status) VALUES('map', ?, ?, ?, ?, 'pending')")
      .bind(1, call.who->account.name)
      .bind(2, now)
      .bind(3, now + config_.job_delay_ms)
      .bind(4, request.dump())
      .run();
  return {200, Json{{"id", db_.last_insert_id()}}};
}

// Results are gathered into done while stepping the SELECT and written afterwards, so the rows
// being read are not changed mid-query.
void StaffApi::settle_jobs(std::int64_t now) {
  auto due = db_.prepare("SELECT id, kind, request FROM jobs WHERE status = 'pending' AND due_at <= ?");
  due.bind(1, now);
  struct Done {
    std::int64_t id;
    std::string status;
    std::optional<std::string> result, error;
  };
  std::vector<Done> done;
  while (due.step()) {
    const Json req = Json::parse(due.text(2), nullptr, false);
    // Announcements are not delivered here; the result only records how many players were online
    // when it settled.
    if (due.text(1) == "announce") {
      const auto count = static_cast<std::int64_t>(online_now(now).size());
      done.push_back({due.integer(0), "done", Json{{"sent", count}}.dump(), std::nullopt});
      continue;
    }
    const std::string world = req.value("world", "");
    // An unknown world fails the job with a message instead of rendering.
    if (!known_world(world)) {
      done.push_back({due.integer(0), "failed", std::nullopt, "There is no world named " + world + " on the server."});
      continue;
    }
    const int radius = req.value("radius", 64);
    // The square spans size blocks from x0: radius 64 at x 100 gives x0 36 and size 128, covering
    // x 36 to 163, matching the half-open player test.
    const int x0 = req.value("x", 0) - radius, z0 = req.value("z", 0) - radius, size = 2 * radius;
    std::optional<int> ceiling;
    // A ceiling is used only for world_nether requests that carried y.
    if (world == "world_nether" && req.contains("y")) ceiling = req["y"].get<int>();
    Json players = Json::array();
    for (const auto& p : online_now(now))
      if (p.world == world && p.x >= x0 && p.x < x0 + size && p.z >= z0 && p.z < z0 + size)
        players.push_back(Json{{"name", p.account->name}, {"x", p.x}, {"y", p.y}, {"z", p.z}});
    Json result{{"png", base64_encode(encode_png(render_map(world, x0, z0, size, ceiling)))},
                {"world", world},
                {"x0", x0},
                {"z0", z0},
                {"size", size},
                {"renderedAt", now},
                {"players", players}};
    done.push_back({due.integer(0), "done", result.dump(), std::nullopt});
  }
  for (const auto& d : done)
    db_.prepare("UPDATE jobs SET status = ?, result = ?, error = ? WHERE id = ?")
        .bind(1, d.status)
        .bind(2, d.result)
        .bind(3, d.error)
        .bind(4, d.id)
        .run();
}

Reply StaffApi::job(const Call& call) {
  // Settling first means a job whose due time passed is reported done rather than pending.
  const std::int64_t id = req_whole(call.body, "id", -(1LL << 53), 1LL << 53);
  settle_jobs(call.now);
  auto st = db_.prepare("SELECT kind, status, result, error FROM jobs WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return error_reply("NOT_FOUND");
  const std::string kind = st.text(0);
  // An id that does not exist is NOT_FOUND even for a caller who could not read it; map jobs need
  // map and announcements need announce.
  if ((kind == "map" && !call.caps.map) || (kind == "announce" && !call.caps.announce)) return error_reply("FORBIDDEN");
  Json out{{"id", id}, {"kind", kind}, {"status", st.text(1)}};
  if (!st.is_null(2)) out["result"] = Json::parse(st.text(2), nullptr, false);
  if (!st.is_null(3)) out["error"] = st.text(3);
  return {200, out};
}

Reply StaffApi::announce(const Call& call) {
  const Json& body = call.body;
  const std::int64_t now = call.now;
  // Absent gives nullopt; present but blank or over the limit in UTF-16 units gives an empty
  // string, which is rejected below, so a 65-unit title fails.
  auto part = [&](const char* key, std::size_t limit) -> std::optional<std::string> {
    auto s = opt_string(body, key, 4096);
    if (!s) return std::nullopt;
    return trim(*s).empty() || utf16_length(trim(*s)) > limit ? std::optional<std::string>("")
                                                              : std::optional<std::string>(trim(*s));
  };
  const auto chat = part("chat", 256);
  const auto title = part("title", 64);
  const auto subtitle = part("subtitle", 96);
  std::optional<std::string> boss_text;
  std::optional<std::int64_t> boss_seconds;
  bool bad = false;
  // A wrong shape (no object, no text string, no numeric seconds) is a bad body, but seconds
  // outside whole numbers 5 to 600, such as 4.5, give BAD_ANNOUNCEMENT.
  if (auto it = body.find("boss"); it != body.end()) {
    if (!it->is_object()) throw BadBody{};
    auto t = opt_string(*it, "text", 4096);
    if (!t) throw BadBody{};
    boss_text = trim(*t).empty() || utf16_length(trim(*t)) > 128 ? "" : trim(*t);
    auto s = it->find("seconds");
    if (s == it->end() || !s->is_number()) throw BadBody{};
    const double v = s->get<double>();
    if (!std::isfinite(v) || std::floor(v) != v || v < 5 || v > 600)
      bad = true;
    else
      boss_seconds = static_cast<std::int64_t>(v);
  }
  // At least one of chat, title or boss is needed; a subtitle alone is not enough and needs a
  // title.
  if (!chat && !title && !boss_text) bad = true;
  if ((chat && chat->empty()) || (title && title->empty()) || (subtitle && subtitle->empty()) ||
      (boss_text && boss_text->empty()) || (subtitle && !title))
    bad = true;
  if (bad) return error_reply("BAD_ANNOUNCEMENT");
  // Parts not given are stored as null, so announcements can echo them back unchanged.
  Json request{{"chat", chat ? Json(*chat) : Json()},
               {"title", title ? Json(*title) : Json()},
               {"subtitle", subtitle ? Json(*subtitle) : Json()},
               {"bossText", boss_text ? Json(*boss_text) : Json()},
               {"bossSeconds", boss_seconds ? Json(*boss_seconds) : Json()}};
  db_.prepare(
         "INSERT INTO jobs(kind, by_name, created_at, due_at, request, status) VALUES('announce', ?, ?, ?, ?, "
         "'pending')")
      .bind(1, call.who->account.name)
      .bind(2, now)
      .bind(3, now + config_.job_delay_ms)
      .bind(4, request.dump())
      .run();
  return {200, Json{{"id", db_.last_insert_id()}}};
}

Reply StaffApi::announcements(const Call& call) {
  // Settled first, so the 50 newest announcements show current status; done is shown as sent with
  // the count from the result.
  settle_jobs(call.now);
  auto st = db_.prepare(
      "SELECT id, by_name, created_at, status, request, result FROM jobs WHERE kind = 'announce' "
      "ORDER BY id DESC LIMIT 50");
  Json items = Json::array();
  while (st.step()) {
    Json req = Json::parse(st.text(4), nullptr, false);
    if (!req.is_object()) req = Json::object();
    const std::string status = st.text(3);
    Json sent;
    if (!st.is_null(5)) {
      Json res = Json::parse(st.text(5), nullptr, false);
      if (res.is_object() && res.contains("sent")) sent = res["sent"];
    }
    items.push_back(Json{{"id", st.integer(0)},
                         {"by", st.text(1)},
                         {"at", st.integer(2)},
                         {"status", status == "done" ? "sent" : status},
                         {"chat", req.value("chat", Json())},
                         {"title", req.value("title", Json())},
                         {"subtitle", req.value("subtitle", Json())},
                         {"bossText", req.value("bossText", Json())},
                         {"bossSeconds", req.value("bossSeconds", Json())},
                         {"sent", sent}});
  }
  return {200, Json{{"items", items}}};
}

// ---- passes and resets --------------------------------------------------------------------

Reply StaffApi::passreset(const Call& call) {
  const std::int64_t now = call.now;
  const Account& caller = call.who->account;
  const std::string name = trim(req_string(call.body, "name", 64));
  // A name that is not a valid nickname is reported as NO_ACCOUNT without querying.
  auto target = valid_nickname(name) ? account_by_name(db_, name) : std::nullopt;
  if (!target) return error_reply("NO_ACCOUNT");
  // Staff accounts can be reset only by the creator rank.
  if (is_staff_rank(target->rank) && caller.rank != "creator") return error_reply("PROTECTED_TARGET");
  Transaction tx(db_);
  // The old password stops working at once; the player registers again in the game.
  db_.prepare("UPDATE accounts SET password_hash = NULL WHERE id = ?").bind(1, target->id).run();
  // The pass expires 30 minutes after it is made; clearing the hash and adding the pass commit
  // together.
  db_.prepare("INSERT INTO passes(account_id, by_name, created_at, expires_at) VALUES(?, ?, ?, ?)")
      .bind(1, target->id)
      .bind(2, caller.name)
      .bind(3, now)
      .bind(4, now + pass_life)
      .run();
  tx.commit();
  return {200, Json{{"name", target->name}, {"expiresAt", now + pass_life}}};
}

void StaffApi::settle_orders(std::int64_t now) {
  // Pending orders whose run_at has passed become due; each reset read calls this before looking
  // at orders.
  db_.prepare("UPDATE reset_orders SET status = 'due' WHERE status = 'pending' AND run_at <= ?").bind(1, now).run();
}

Reply StaffApi::reset(const Call& call) {
  const Json& body = call.body;
  const std::int64_t now = call.now;
  const Account& caller = call.who->account;
  const std::string password = req_string(body, "atomicPassword", 1024);
  const std::string phrase = req_string(body, "phrase", 1024);
  const std::string run_at_text = trim(req_string(body, "runAt", 64));
  const std::string code = trim(req_string(body, "code", 64));
  const std::string hash = meta_get(db_, "reset_password_hash");
  const std::string expected_phrase = meta_get(db_, "reset_phrase");
  const std::string secret = meta_get(db_, "reset_totp_secret");
  // Checked before any try is counted, so an unconfigured reset never uses up the rate limit.
  if (!reset_configured_ || hash.empty() || expected_phrase.empty() || secret.empty())
    return error_reply("NOT_CONFIGURED");
  // Guessing the three confirmations is slowed like guessing a password.
  if (!sign_in_.begin_reset_try(caller.id, now)) return error_reply("RATE_LIMITED");
  // begin_reset_try has already counted the try before the lock is released, so concurrent tries
  // see it; other calls may run during the hash.
  call.lock.unlock();
  const bool password_ok = config_.check_password(hash, password);
  call.lock.lock();
  // All three are checked every time, so a refusal does not tell which one was wrong.
  const bool phrase_ok = equal_constant_time(phrase, expected_phrase);
  // A secret that does not decode makes the code check fail like a wrong code.
  auto key = base32_decode(secret);
  const auto step = key ? totp_match(*key, code, now / 1000) : std::nullopt;
  // The code's step must be later than the last used sign-in or reset code, so a code works once;
  // the step is stored with the order.
  const bool code_ok = step && *step > sign_in_.last_code_step(std::nullopt);
  if (!password_ok || !phrase_ok || !code_ok) return error_reply("CONFIRMATION_FAILED");
  // The counted try is taken back as soon as all three pass, even if the date or a pending order
  // then refuses it; the code step is not stored in that case.
  sign_in_.reset_try_confirmed(caller.id, now);
  // runAt must fall between 5 minutes and 14 days from now.
  const auto run_at = warsaw_moment_between(run_at_text, now + 5 * minute_ms, now + 14 * day_ms);
  if (!run_at) return error_reply("BAD_DATE");
  settle_orders(now);
  auto pending = db_.prepare("SELECT 1 FROM reset_orders WHERE status = 'pending'");
  // Only one pending order may exist; orders already due do not block a new one.
  if (pending.step()) return error_reply("ORDER_PENDING");
  Transaction tx(db_);
  db_.prepare("INSERT INTO reset_orders(by_name, created_at, run_at, status) VALUES(?, ?, ?, 'pending')")
      .bind(1, caller.name)
      .bind(2, now)
      .bind(3, *run_at)
      .run();
  const auto id = db_.last_insert_id();
  meta_set(db_, "reset_last_step", std::to_string(*step));
  tx.commit();
  return {200, Json{{"id", id}, {"runAt", *run_at}}};
}

Reply StaffApi::resetstatus(const Call& call) {
  // Lists every order not yet finished, soonest run_at first.
  settle_orders(call.now);
  auto st = db_.prepare(
      "SELECT id, status, run_at FROM reset_orders WHERE status IN ('pending', 'due', 'running') ORDER BY run_at, id");
  Json orders = Json::array();
  while (st.step()) orders.push_back(Json{{"id", st.integer(0)}, {"status", st.text(1)}, {"runAt", st.integer(2)}});
  return {200, Json{{"orders", orders}}};
}

Reply StaffApi::resetcancel(const Call& call) {
  const std::int64_t id = req_whole(call.body, "id", -(1LL << 53), 1LL << 53);
  // Settled first, so an order whose time has passed is due and no longer cancellable.
  settle_orders(call.now);
  auto st = db_.prepare("SELECT status FROM reset_orders WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return error_reply("NOT_FOUND");
  if (st.text(0) != "pending") return error_reply("NOT_CANCELLABLE");
  db_.prepare("UPDATE reset_orders SET status = 'cancelled' WHERE id = ?").bind(1, id).run();
  return {200, Json{{"ok", true}}};
}

// ---- heads, the pack and updates ------------------------------------------------------------

std::optional<std::string> StaffApi::head_png_for(const std::string& uuid) {
  // A head is produced only for a uuid that has an account.
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT 1 FROM accounts WHERE uuid = ?");
  st.bind(1, uuid);
  if (!st.step()) return std::nullopt;
  return head_png(uuid);
}

PackInfo StaffApi::pack() {
  std::lock_guard lock(mutex_);
  return publisher_.pack();
}

PackInfo StaffApi::publish_pack(const std::vector<std::string>& without) {
  std::lock_guard lock(mutex_);
  return publisher_.publish_pack(without);
}

// Read without taking the mutex, as is update_file below.
std::string StaffApi::update_public_key_line() const { return publisher_.update_public_key_line(); }

Json StaffApi::publish_update(const UpdateRequest& request) {
  std::lock_guard lock(mutex_);
  return publisher_.publish_update(request, now_ms());
}

void StaffApi::withdraw_update() {
  std::lock_guard lock(mutex_);
  publisher_.withdraw_update();
}

std::optional<Json> StaffApi::update_feed(const std::string& origin) {
  std::lock_guard lock(mutex_);
  return publisher_.update_feed(origin);
}

std::optional<std::string> StaffApi::update_file(const std::string& name) { return publisher_.update_file(name); }

// ---- control ---------------------------------------------------------------------------------

void StaffApi::set_stale(bool stale) {
  std::lock_guard lock(mutex_);
  // Repeated calls with true keep the first recorded time; false clears it.
  if (stale && !stale_since_) stale_since_ = last_position_write(now_ms());
  if (!stale) stale_since_.reset();
}

void StaffApi::set_two_step_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  sign_in_.set_two_step_unavailable(unavailable);
}

void StaffApi::set_reset_configured(bool configured) {
  std::lock_guard lock(mutex_);
  reset_configured_ = configured;
}

void StaffApi::set_fault(const std::string& endpoint, const std::optional<Fault>& fault) {
  std::lock_guard lock(mutex_);
  // A fault replaces any fault for that endpoint; no fault with "*" clears them all, otherwise
  // only that endpoint's.
  if (fault)
    faults_[endpoint] = *fault;
  else if (endpoint == "*")
    faults_.clear();
  else
    faults_.erase(endpoint);
}

std::optional<Fault> StaffApi::take_fault(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(endpoint);
  // A fault for the endpoint itself wins over the one for every call.
  if (it == faults_.end()) it = faults_.find("*");  // a fault for every call
  if (it == faults_.end()) return std::nullopt;
  Fault f = it->second;
  // A positive remaining counts down and the fault is erased on reaching 0, so remaining 2 fires
  // twice; 0 or less never runs out. The returned copy keeps the count from before the decrement.
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  return f;
}

bool StaffApi::set_rank(const std::string& name, const std::string& rank) {
  std::lock_guard lock(mutex_);
  // True when an account of that name existed and its row was updated.
  db_.prepare("UPDATE accounts SET rank = ? WHERE name = ?").bind(1, rank).bind(2, name).run();
  return db_.changes() > 0;
}

bool StaffApi::mark_reset_order(std::int64_t id, const std::string& status) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE reset_orders SET status = ? WHERE id = ?").bind(1, status).bind(2, id).run();
  // True when an order with that id existed; the status is written as given.
  return db_.changes() > 0;
}

int StaffApi::end_sessions(const std::optional<std::string>& name) {
  std::lock_guard lock(mutex_);
  // Returns what SignIn::end_sessions counts for that name, or for all sessions when no name is
  // given.
  return sign_in_.end_sessions(name);
}

void StaffApi::forget_used_codes() {
  std::lock_guard lock(mutex_);
  sign_in_.forget_used_codes();
}

void StaffApi::clear_rate_limits() {
  std::lock_guard lock(mutex_);
  sign_in_.clear_rate_limits();
}

std::optional<std::string> StaffApi::current_code(const std::optional<std::string>& name) {
  std::lock_guard lock(mutex_);
  return sign_in_.current_code(name, now_ms());
}

}  // namespace kelvor::sim
