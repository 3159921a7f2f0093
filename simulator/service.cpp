/*
 * Answers a staff tool's named JSON calls. `call` holds one mutex, signs a caller in through
 * `login` or checks a bearer token against the in-memory session map kept in step with the
 * sessions table, turns the caller's rank into capabilities, and routes to handlers for log
 * lookup, player search, who is online, map and announcement jobs, password passes and reset
 * orders. Who is online and where is computed from the roster and the time alone, so the same
 * moment always gives the same crowd. Jobs and reset orders are stored pending and are only
 * settled when a later call reads them. Further public methods serve heads, the resource pack and
 * signed update releases, and let a controller inject faults, staleness and other states, mostly
 * under the same mutex.
 */
#include "service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto.hpp"
#include "pictures.hpp"
#include "png.hpp"
#include "rng.hpp"
#include "seed.hpp"
#include "totp.hpp"
#include "warsaw_time.hpp"

namespace kelvor::sim {

namespace fs = std::filesystem;

namespace {

// All times here are milliseconds since the Unix epoch, as now_ms returns them.
constexpr std::int64_t minute_ms = 60000;
constexpr std::int64_t day_ms = 24 * 60 * minute_ms;
// A remembered device skips the second sign-in step for 14 days from the sign-in that created it.
constexpr std::int64_t device_life = 14 * day_ms;
// A password pass expires 30 minutes after passreset issues it.
constexpr std::int64_t pass_life = 30 * minute_ms;
// Failures older than this are dropped from the counts before each check.
constexpr std::int64_t rate_window = 15 * minute_ms;
// At 5 recent failures under one name, or 20 from one address, login answers RATE_LIMITED before
// it reads the account or checks a password.
constexpr std::size_t rate_per_name = 5;
constexpr std::size_t rate_per_address = 20;
constexpr std::size_t reset_tries = 5;             // wrong reset confirmations per account in the window
constexpr std::int64_t session_save_every = 5000;  // how stale a session's stored last call may get
// Positions are reported as of the last multiple of 3 s, so every call in the same slot sees the
// same crowd; for example, now 10 000 gives 9 000.
constexpr std::int64_t position_every = 3000;
// Rows per page for lookup; pages count from 1.
constexpr int page_size = 50;

// A body that breaks the call's shape; answered as bad_body.
struct BadBody {};

// Wall-clock time; call reads it once and passes that value down, so all steps of one call agree
// on the time.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An absent key gives nullopt. A present key must be a string of at most max_len bytes, otherwise
// BadBody turns the whole call into bad_body. The length is counted in bytes, not characters.
std::optional<std::string> opt_string(const Json& body, const char* key, std::size_t max_len) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_string()) throw BadBody{};
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > max_len) throw BadBody{};
  return s;
}

// Same as opt_string, except that a missing key is also bad_body.
std::string req_string(const Json& body, const char* key, std::size_t max_len) {
  auto s = opt_string(body, key, max_len);
  if (!s) throw BadBody{};
  return *s;
}

// A whole number, whether it arrived as 12 or as 12.0.
std::optional<std::int64_t> opt_whole(const Json& body, const char* key, std::int64_t lo, std::int64_t hi) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_number()) throw BadBody{};
  // The value is read as a double, so 12.0 passes. A fraction such as 12.5, NaN, infinity or a
  // value outside [lo, hi] is bad_body. The bounds are compared as doubles.
  const double v = it->get<double>();
  if (!std::isfinite(v) || std::floor(v) != v || v < static_cast<double>(lo) || v > static_cast<double>(hi))
    throw BadBody{};
  return static_cast<std::int64_t>(v);
}

// Same as opt_whole, except that a missing key is also bad_body.
std::int64_t req_whole(const Json& body, const char* key, std::int64_t lo, std::int64_t hi) {
  auto v = opt_whole(body, key, lo, hi);
  if (!v) throw BadBody{};
  return *v;
}

// Unlike opt_whole, fractions are allowed: any finite number within ±1e15 ms is accepted and
// rounded down, so 1700.9 becomes 1700 and -0.5 becomes -1.
std::optional<std::int64_t> opt_time(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_number()) throw BadBody{};
  const double v = it->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > 1e15) throw BadBody{};
  return static_cast<std::int64_t>(std::floor(v));
}

// Strips ASCII whitespace from both ends; an empty or all-whitespace string gives an empty result.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Goes byte by byte through std::tolower; the cast to unsigned char keeps bytes above 127 from
// becoming negative arguments.
std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Length as the interface counts it: UTF-16 code units.
std::size_t utf16_length(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone sets the step: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // anything else four. Only four-byte sequences count as two units; for example, a letter, an
    // accented letter and an emoji are 1+2+4 bytes but 1+1+2 = 4 units.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

// 3 to 16 bytes, each passing std::isalnum or being an underscore; any other byte rejects the
// name.
bool valid_nickname(const std::string& s) {
  if (s.size() < 3 || s.size() > 16) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Folds two integers into one 64-bit value through mix64. The same pair always gives the same
// value, which online_at relies on to keep the crowd fixed within a window.
std::uint64_t h2(std::int64_t a, std::int64_t b) {
  return mix64(static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ULL ^ mix64(static_cast<std::uint64_t>(b)));
}

// Creates or truncates the file, sets it to owner read and write with chmod, then writes. Returns
// false when the file cannot be opened or the write fails.
bool write_private_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  ::chmod(path.c_str(), 0600);
  out << text;
  return static_cast<bool>(out);
}

// Reads the whole file as bytes. An absent file and an unopenable one both give nullopt.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Maps an error code to its HTTP status. Codes are matched case-sensitively, and any code not
// listed answers 500.
int status_of(const std::string& code) {
  static const std::map<std::string, int> statuses = {{"INVALID_LOGIN", 401},
                                                      {"RATE_LIMITED", 429},
                                                      {"NOT_STAFF", 403},
                                                      {"CODE_REQUIRED", 401},
                                                      {"WRONG_CODE", 401},
                                                      {"UNAVAILABLE", 503},
                                                      {"SESSION_ENDED", 401},
                                                      {"FORBIDDEN", 403},
                                                      {"CATEGORY_FORBIDDEN", 403},
                                                      {"KIND_FORBIDDEN", 403},
                                                      {"BAD_ANNOUNCEMENT", 400},
                                                      {"NO_ACCOUNT", 404},
                                                      {"PROTECTED_TARGET", 403},
                                                      {"CONFIRMATION_FAILED", 403},
                                                      {"BAD_DATE", 400},
                                                      {"ORDER_PENDING", 409},
                                                      {"NOT_CONFIGURED", 409},
                                                      {"NOT_CANCELLABLE", 409},
                                                      {"NOT_FOUND", 404},
                                                      {"bad_body", 400},
                                                      {"json_only", 415},
                                                      {"too_large", 413},
                                                      {"method_not_allowed", 405},
                                                      {"not_found", 404},
                                                      {"internal", 500}};
  auto it = statuses.find(code);
  return it == statuses.end() ? 500 : it->second;
}

// Every error reply has the single shape {"error": code}.
Reply error_reply(const std::string& code) { return {status_of(code), Json{{"error", code}}}; }

// Loads into roster_ only accounts that have signed in at least once; online_at draws its crowd
// from this list.
Service::Service(Database& db, ServiceConfig config) : db_(db), config_(std::move(config)) {
  auto st = db_.prepare(
      "SELECT id, name, uuid, rank, registered_at, last_login_at, home_x, home_z FROM accounts "
      "WHERE last_login_at IS NOT NULL ORDER BY id");
  while (st.step())
    roster_.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.integer(4), st.optional_integer(5),
                       static_cast<int>(st.integer(6)), static_cast<int>(st.integer(7))});
  // Sessions outlive a crash of the service, as a real one's would.
  const std::int64_t now = now_ms();
  // Sessions already idle for longer than idle_ms are deleted before the rest are loaded. Each
  // loaded session starts with last_seen and stored_seen both set to the stored time.
  db_.prepare("DELETE FROM sessions WHERE last_seen < ?").bind(1, now - config_.idle_ms).run();
  auto live = db_.prepare("SELECT digest, account_id, last_seen FROM sessions");
  while (live.step()) sessions_[live.text(0)] = Session{live.integer(1), live.integer(2), live.integer(2)};
  // Made like every stored hash, so that checking it costs what checking a real one does.
  dummy_hash_ = hash_password(random_token(16)).value_or("");
  // Must come after config_ is set, because it reads the key paths and the data directory from
  // config_.
  load_update_key();
}

// The names that call routes; login is the only one that needs no bearer token.
bool Service::is_endpoint(const std::string& name) {
  static const char* const names[] = {"login",     "heartbeat", "logout",        "lookup",     "players",
                                      "online",    "announce",  "announcements", "map",        "job",
                                      "passreset", "reset",     "resetstatus",   "resetcancel"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Serialises all calls on mutex_; login and reset release it only around their slow password
// checks. Every other endpoint needs a live session. The bearer token is hashed and looked up by
// its digest, and both the map and the table hold only digests.
Reply Service::call(const std::string& endpoint, const Json& body, const std::string& bearer,
                    const std::string& address) {
  std::unique_lock lock(mutex_);
  const std::int64_t now = now_ms();
  try {
    if (endpoint == "login") return login(body, address, now, lock);

    if (bearer.empty()) return error_reply("SESSION_ENDED");
    const std::string digest = token_digest(bearer);
    auto it = sessions_.find(digest);
    if (it == sessions_.end()) return error_reply("SESSION_ENDED");
    // Idle means more than idle_ms since the last accepted call, so a gap of exactly idle_ms still
    // passes. An idle session is ended when it is next used.
    if (now - it->second.last_seen > config_.idle_ms) {
      end_session(digest);
      return error_reply("SESSION_ENDED");
    }
    it->second.last_seen = now;
    // A busy session is not written on every call. With the 5000 ms threshold, calls at 0, 3000
    // and 6000 ms after a save write only at 6000, so after a crash the stored time lags by less
    // than 5 s.
    if (now - it->second.stored_seen >= session_save_every) {
      db_.prepare("UPDATE sessions SET last_seen = ? WHERE digest = ?").bind(1, now).bind(2, digest).run();
      it->second.stored_seen = now;
    }
    // The account is read again on each call, so a rank change through set_rank takes effect on
    // the next call. A rank that is no longer staff, or a deleted account, ends the session.
    auto account = account_by_id(it->second.account_id);
    if (!account || !is_staff_rank(account->rank)) {
      end_session(digest);
      return error_reply("SESSION_ENDED");
    }
    const Caller c{*account, capabilities_of(account->rank)};

    // The session was already refreshed above. The reply carries the profile and the server clock
    // so the client can compare times.
    if (endpoint == "heartbeat") {
      Json out = profile(c.account);
      out["serverTime"] = now;
      return {200, out};
    }
    if (endpoint == "logout") {
      // A device token given at logout is forgotten only when it belongs to this account; one that
      // does not match is ignored.
      if (auto device = opt_string(body, "deviceToken", 256))
        db_.prepare("DELETE FROM devices WHERE digest = ? AND account_id = ?")
            .bind(1, token_digest(*device))
            .bind(2, c.account.id)
            .run();
      end_session(digest);
      return {200, Json{{"ok", true}}};
    }
    // Having any lookup category at all grants both lookup and players.
    const bool reads_logs = !c.caps.lookup.empty();
    if (endpoint == "lookup") return reads_logs ? lookup(c, body) : error_reply("FORBIDDEN");
    if (endpoint == "players") return reads_logs ? players(body) : error_reply("FORBIDDEN");
    if (endpoint == "online") return c.caps.online ? online(now) : error_reply("FORBIDDEN");
    if (endpoint == "map") return c.caps.map ? map(c, body, now) : error_reply("FORBIDDEN");
    // job is open to a caller with either capability; the job handler then checks the job's own
    // kind.
    if (endpoint == "job") return c.caps.map || c.caps.announce ? job(c, body, now) : error_reply("FORBIDDEN");
    if (endpoint == "announce") return c.caps.announce ? announce(c, body, now) : error_reply("FORBIDDEN");
    if (endpoint == "announcements") return c.caps.announce ? announcements(now) : error_reply("FORBIDDEN");
    if (endpoint == "passreset") return c.caps.pass_reset ? passreset(c, body, now) : error_reply("FORBIDDEN");
    // The three reset calls all need reset_progress. Callers without it get FORBIDDEN even for
    // unknown names, and only callers with it reach not_found.
    if (!c.caps.reset_progress) return error_reply("FORBIDDEN");
    if (endpoint == "reset") return reset(c, body, now, lock);
    if (endpoint == "resetstatus") return resetstatus(now);
    if (endpoint == "resetcancel") return resetcancel(body, now);
    return error_reply("not_found");
  } catch (const BadBody&) {
    return error_reply("bad_body");
  } catch (const std::exception&) {
    return error_reply("internal");
  }
}

// ---- accounts and sign-in -------------------------------------------------------------------

std::optional<Service::Account> Service::account_by_name(const std::string& name) {
  // Matches the name with SQL equality. The Account fields follow this SELECT list, which
  // account_by_id and the constructor share.
  auto st = db_.prepare(
      "SELECT id, name, uuid, rank, registered_at, last_login_at, home_x, home_z FROM accounts WHERE name = ?");
  st.bind(1, name);
  if (!st.step()) return std::nullopt;
  return Account{st.integer(0),
                 st.text(1),
                 st.text(2),
                 st.text(3),
                 st.integer(4),
                 st.optional_integer(5),
                 static_cast<int>(st.integer(6)),
                 static_cast<int>(st.integer(7))};
}

// Same columns and field order as account_by_name; nullopt when no account has this id.
std::optional<Service::Account> Service::account_by_id(std::int64_t id) {
  auto st = db_.prepare(
      "SELECT id, name, uuid, rank, registered_at, last_login_at, home_x, home_z FROM accounts WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return Account{st.integer(0),
                 st.text(1),
                 st.text(2),
                 st.text(3),
                 st.integer(4),
                 st.optional_integer(5),
                 static_cast<int>(st.integer(6)),
                 static_cast<int>(st.integer(7))};
}

// The public view of an account. Capabilities are derived from the rank each time and are never
// stored.
Json Service::profile(const Account& a) const {
  return Json{{"name", a.name},
              {"uuid", a.uuid},
              {"rank", a.rank},
              {"capabilities", capabilities_json(capabilities_of(a.rank))}};
}

// Uses two independent counters: one per name, lowercased so Alice and alice share it, and one per
// client address. Five failures for alice within 15 minutes block alice from any address, while an
// address is blocked after twenty failures across all names.
bool Service::rate_limited(const std::string& name, const std::string& address, std::int64_t now) {
  return recent_failures("name:" + lower_ascii(name), now) >= rate_per_name ||
         recent_failures("addr:" + address, now) >= rate_per_address;
}

// Records one failure under both keys with the call's timestamp; withdraw_failure later finds the
// entry by that timestamp.
void Service::note_failure(const std::string& name, const std::string& address, std::int64_t now) {
  failures_["name:" + lower_ascii(name)].push_back(now);
  failures_["addr:" + address].push_back(now);
}

// Prunes from the front, which relies on each deque being in time order because entries are
// appended with the call's time. An entry exactly rate_window old still counts, and the key is
// kept even when its deque empties.
std::size_t Service::recent_failures(const std::string& key, std::int64_t now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  while (!it->second.empty() && now - it->second.front() > rate_window) it->second.pop_front();
  return it->second.size();
}

// Removes the newest entry with that exact timestamp, searching from the back; nothing changes
// when none matches. A reverse iterator's base points one past its element, hence std::next before
// base.
void Service::withdraw_failure(const std::string& key, std::int64_t at) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& times = it->second;
  if (auto found = std::find(times.rbegin(), times.rend(), at); found != times.rend())
    times.erase(std::next(found).base());
}

// The step of the last sign-in code an account used, or of the last reset code.
std::int64_t Service::last_code_step(const std::optional<std::int64_t>& account_id) {
  // Sign-in codes are tracked per account id and reset codes under one shared key. With no record
  // the step is -1, so any real step counts as newer.
  const std::string key = account_id ? "totp_last_step:" + std::to_string(*account_id) : "reset_last_step";
  return std::stoll(meta_get(db_, key, "-1"));
}

// Removes the session from both memory and the table, so it does not come back when the service
// restarts.
void Service::end_session(const std::string& digest) {
  sessions_.erase(digest);
  db_.prepare("DELETE FROM sessions WHERE digest = ?").bind(1, digest).run();
}

// Validates the body and checks the rate limits, fetches the account and counts a provisional
// failure, then checks the password without the lock. When the account has a secret it then needs
// either a remembered device or a fresh TOTP code. Finally it issues a session and, with remember,
// a device token.
Reply Service::login(const Json& body, const std::string& address, std::int64_t now,
                     std::unique_lock<std::mutex>& lock) {
  const std::string name = trim(req_string(body, "name", 64));
  const std::string password = req_string(body, "password", 1024);
  const auto code = opt_string(body, "code", 64);
  const auto device_token = opt_string(body, "deviceToken", 256);
  bool remember = false;
  // remember must be a JSON boolean when present; a string such as "true" is bad_body.
  if (auto it = body.find("remember"); it != body.end()) {
    if (!it->is_boolean()) throw BadBody{};
    remember = it->get<bool>();
  }
  // Checked before any database read or hashing, so a blocked name or address costs almost
  // nothing.
  if (rate_limited(name, address, now)) return error_reply("RATE_LIMITED");

  auto st = db_.prepare("SELECT id, password_hash, totp_secret FROM accounts WHERE name = ?");
  st.bind(1, name);
  std::optional<std::int64_t> id;
  std::string hash, secret;
  if (st.step()) {
    id = st.integer(0);
    // A NULL password_hash, as passreset leaves it, reads as empty and can never sign in.
    hash = st.optional_text(1).value_or("");
    secret = st.optional_text(2).value_or("");
  }
  // Counted as a failure until the password proves right, so that attempts racing while it is
  // checked still meet the limit.
  note_failure(name, address, now);
  // An unknown nickname is checked against a dummy hash: the answer takes as long as for a real one.
  const std::string stored = id && !hash.empty() ? hash : dummy_hash_;
  // The hash is slow on purpose; other calls go on meanwhile.
  lock.unlock();
  const bool password_ok = config_.check_password(stored, password);
  // The account is read again below, after the lock is retaken, so its rank reflects any change
  // made while the hash was being checked.
  lock.lock();
  // The same answer is given for an unknown name, a cleared password and a wrong password, so the
  // reply does not reveal which one it was.
  if (!id || hash.empty() || !password_ok) return error_reply("INVALID_LOGIN");
  // Undoes only the provisional failure from this call; earlier failures stay counted until full
  // success clears them.
  withdraw_failure("name:" + lower_ascii(name), now);
  withdraw_failure("addr:" + address, now);
  auto account = account_by_id(*id);
  // A correct password for an account that is not staff is refused after the failure was
  // withdrawn, so it does not count toward the limit.
  if (!is_staff_rank(account->rank)) return error_reply("NOT_STAFF");

  if (!secret.empty()) {
    bool device_ok = false;
    if (device_token) {
      // A remembered device counts only for its own account and only until its expiry; an expired
      // row that is still in the table is ignored.
      auto dev = db_.prepare("SELECT 1 FROM devices WHERE digest = ? AND account_id = ? AND expires_at > ?");
      dev.bind(1, token_digest(*device_token)).bind(2, *id).bind(3, now);
      device_ok = dev.step();
    }
    if (!device_ok) {
      // While set_two_step_unavailable is on, accounts with a secret can sign in only from a
      // remembered device.
      if (two_step_unavailable_) return error_reply("UNAVAILABLE");
      const std::string typed = trim(code.value_or(""));
      // A missing code is not counted as a failure, since the password has proved right.
      if (typed.empty()) return error_reply("CODE_REQUIRED");
      auto key = base32_decode(secret);
      // totp_match gives the matched time step or nullopt. A secret that does not decode behaves
      // like a wrong code.
      const auto step = key ? totp_match(*key, typed, now / 1000) : std::nullopt;
      // A code is good once: no step at or before the last one accepted for this account.
      if (!step || *step <= last_code_step(*id)) {
        // A wrong or replayed code adds a fresh failure to both the name and the address, so
        // guessing codes runs into the same limit as guessing passwords.
        note_failure(name, address, now);
        return error_reply("WRONG_CODE");
      }
      // After step 1000 is stored, a code that matches step 999 or 1000 is answered WRONG_CODE
      // from then on.
      meta_set(db_, "totp_last_step:" + std::to_string(*id), std::to_string(*step));
    }
  }

  // Full success clears the name's whole failure history; the address history is kept.
  failures_.erase("name:" + lower_ascii(name));
  db_.prepare("UPDATE accounts SET last_login_at = ? WHERE id = ?").bind(1, now).bind(2, *id).run();
  std::string token, digest;
  // Draws again if the digest already names a live session, so the insert never replaces another
  // caller's session.
  do {
    token = random_token(32);
    digest = token_digest(token);
  } while (sessions_.count(digest));
  sessions_[digest] = Session{*id, now, now};
  db_.prepare("INSERT INTO sessions(digest, account_id, last_seen) VALUES(?, ?, ?)")
      .bind(1, digest)
      .bind(2, *id)
      .bind(3, now)
      .run();

  // The reply merges the token with the profile fields, the heartbeat interval and the time at
  // which the session ends if left idle.
  Json out{{"token", token}};
  const Json who = profile(*account);
  for (auto& [k, v] : who.items()) out[k] = v;
  out["heartbeatMs"] = config_.heartbeat_ms;
  out["expiresAt"] = now + config_.idle_ms;
  out["idleMs"] = config_.idle_ms;
  // remember issues a new device token even when a device was just used. Expired device rows of
  // every account are purged first.
  if (remember) {
    const std::string device = random_token(32);
    db_.prepare("DELETE FROM devices WHERE expires_at <= ?").bind(1, now).run();
    db_.prepare("INSERT INTO devices(digest, account_id, expires_at) VALUES(?, ?, ?)")
        .bind(1, token_digest(device))
        .bind(2, *id)
        .bind(3, now + device_life)
        .run();
    // Only the client gets the raw device token; the table keeps its digest.
    out["deviceToken"] = device;
    out["deviceExpiresAt"] = now + device_life;
  }
  return {200, out};
}

// ---- the logs -----------------------------------------------------------------------------

Reply Service::lookup(const Caller& c, const Json& body) {
  // Lists one player's events that the caller may read, newest first, 50 per page. The list can be
  // narrowed by category, kind, time range and a phrase.
  const std::string name = trim(req_string(body, "name", 64));
  const std::int64_t page = opt_whole(body, "page", 1, 1000000).value_or(1);
  // With no categories given, or an empty array, all of the caller's categories are searched. A
  // given list replaces them, with duplicates dropped, and any category outside the caller's set
  // refuses the whole call.
  std::vector<std::string> cats = c.caps.lookup;
  if (auto it = body.find("categories"); it != body.end()) {
    if (!it->is_array() || it->size() > 32) throw BadBody{};
    if (!it->empty()) {
      cats.clear();
      for (const auto& v : *it) {
        if (!v.is_string()) throw BadBody{};
        const auto& s = v.get_ref<const std::string&>();
        if (std::find(c.caps.lookup.begin(), c.caps.lookup.end(), s) == c.caps.lookup.end())
          return error_reply("CATEGORY_FORBIDDEN");
        if (std::find(cats.begin(), cats.end(), s) == cats.end()) cats.push_back(s);
      }
    }
  }
  const auto kind = opt_string(body, "kind", 64);
  // A kind is readable when its category is one the caller may see and it is not among the
  // caller's hidden kinds.
  auto readable = [&](const KindInfo& k) {
    return std::find(c.caps.lookup.begin(), c.caps.lookup.end(), k.category) != c.caps.lookup.end() &&
           std::find(c.caps.hidden_kinds.begin(), c.caps.hidden_kinds.end(), k.kind) == c.caps.hidden_kinds.end();
  };
  // An empty kind string means no kind filter.
  if (kind && !kind->empty()) {
    const KindInfo* k = find_kind(*kind);
    if (!k || !readable(*k)) return error_reply("KIND_FORBIDDEN");
  }
  std::string phrase = lower_ascii(trim(opt_string(body, "q", 400).value_or("")));
  // The phrase is checked after trimming and lowercasing. Up to 400 bytes may arrive, but at most
  // 100 UTF-16 units may remain.
  if (utf16_length(phrase) > 100) throw BadBody{};
  const auto from = opt_time(body, "from");
  const auto to = opt_time(body, "to");

  auto player = account_by_name(name);
  // Checked only after the body is validated, so a malformed body answers bad_body even for an
  // unknown name.
  if (!player) return error_reply("NO_ACCOUNT");

  // offered lists the kinds the client may filter on: the readable ones inside the searched
  // categories, in kinds() order.
  Json offered = Json::array();
  for (const auto& k : kinds())
    if (readable(k) && std::find(cats.begin(), cats.end(), k.category) != cats.end()) offered.push_back(k.kind);

  // Only placeholders go into the text; the values are bound below in the same order.
  std::string where = "player_id = ? AND category IN (";
  for (std::size_t i = 0; i < cats.size(); ++i) where += i ? ",?" : "?";
  where += ")";
  // Hidden kinds are kept out of the query itself, not only out of offered.
  for (std::size_t i = 0; i < c.caps.hidden_kinds.size(); ++i) where += " AND kind <> ?";
  if (kind && !kind->empty()) where += " AND kind = ?";
  if (from) where += " AND at >= ?";
  if (to) where += " AND at <= ?";
  // Returns the next free placeholder index so later binds continue the numbering. Its order must
  // match the clauses appended above.
  auto bind_where = [&](Statement& st) {
    int i = 1;
    st.bind(i++, player->id);
    for (const auto& cat : cats) st.bind(i++, cat);
    for (const auto& h : c.caps.hidden_kinds) st.bind(i++, h);
    if (kind && !kind->empty()) st.bind(i++, *kind);
    if (from) st.bind(i++, *from);
    if (to) st.bind(i++, *to);
    return i;
  };
  // Addresses are searched only for callers who may see them, so a match cannot reveal a hidden
  // address.
  const std::string haystack = c.caps.sees_addresses ? "lower(kind || ' ' || data || ' ' || coalesce(address, ''))"
                                                     : "lower(kind || ' ' || data)";
  const std::string columns = "id, at, category, kind, data, address";
  std::string source = "events WHERE " + where;
  std::int64_t total = 0, scanned = 0;
  bool capped = false;
  // With a phrase, only the newest scan_cap rows of the filter are searched. With a scan_cap of
  // 5000 and 12 000 rows, capped is true, scanned is 5000, and the older 7000 rows are never
  // matched.
  if (!phrase.empty()) {
    // This count covers the plain filter and feeds only capped and scanned; total below counts the
    // phrase matches within the cap.
    auto count = db_.prepare("SELECT count(*) FROM " + source);
    bind_where(count);
    count.step();
    const std::int64_t matching = count.integer(0);
    capped = matching > config_.scan_cap;
    scanned = std::min<std::int64_t>(matching, config_.scan_cap);
    // The inner query repeats where, so bind_source binds it again, then binds the cap and the
    // phrase in that order.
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
    auto count = db_.prepare("SELECT count(*) FROM " + source);
    bind_source(count);
    count.step();
    total = count.integer(0);
  }
  // Ordering by time with id breaking ties between events in the same millisecond keeps pages
  // stable.
  auto rows = db_.prepare("SELECT " + columns + " FROM " + source + " ORDER BY at DESC, id DESC LIMIT ? OFFSET ?");
  int i = bind_source(rows);
  rows.bind(i++, static_cast<std::int64_t>(page_size));
  // Page 3 starts at offset 100. A page past the end returns an empty events array, not an error.
  rows.bind(i++, (page - 1) * page_size);
  Json events = Json::array();
  while (rows.step()) {
    // Data that does not parse, or is not an object, becomes an empty object rather than failing
    // the call.
    Json data = Json::parse(rows.text(4), nullptr, false);
    if (!data.is_object()) data = Json::object();
    // For callers who see addresses, the stored address is added to data; a key named address
    // already inside data wins.
    if (c.caps.sees_addresses && !rows.is_null(5)) {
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
  // Pages round up: 101 events give 3 pages, and 0 events give 0 pages.
  Json out{{"player", Json{{"name", player->name},
                           {"uuid", player->uuid},
                           {"rank", player->rank},
                           {"registeredAt", player->registered_at},
                           {"lastLoginAt", player->last_login_at ? Json(*player->last_login_at) : Json()}}},
           {"categories", c.caps.lookup},
           {"kinds", offered},
           {"events", events},
           {"total", total},
           {"pages", (total + page_size - 1) / page_size},
           {"pageSize", page_size},
           {"page", page}};
  // capped and scanned appear only for phrase searches.
  if (!phrase.empty()) {
    out["capped"] = capped;
    out["scanned"] = scanned;
  }
  return {200, out};
}

// Suggests accounts by nickname fragment, up to limit rows. The limit defaults to 20 and is capped
// at 100, although values up to 1 000 000 are accepted.
Reply Service::players(const Json& body) {
  const std::string query = lower_ascii(trim(req_string(body, "query", 100)));
  const std::int64_t limit = std::min<std::int64_t>(opt_whole(body, "limit", 1, 1000000).value_or(20), 100);
  const std::string cols = "SELECT name, uuid, rank, last_login_at FROM accounts ";
  Statement st =
      query.empty()
          ? db_.prepare(cols + "ORDER BY last_login_at IS NULL, last_login_at DESC, name LIMIT ?")
          : db_.prepare(cols +
                        "WHERE instr(lower(name), ?1) > 0 ORDER BY lower(name) = ?1 DESC, "
                        "instr(lower(name), ?1) = 1 DESC, last_login_at IS NULL, last_login_at DESC, name LIMIT ?2");
  // ?1 appears four times in the query but is bound once. An exact name comes first, then names
  // that start with the query, then the rest by recency. For query "ste", the order is "ste", then
  // "steve", then "best".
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

std::int64_t Service::last_write(std::int64_t now) const { return now / position_every * position_every; }

namespace {

// A point on the horizontal plane; heights come from ground_at.
struct Spot {
  double x, z;
};

// Samples the block column that holds the point by flooring each coordinate, so -0.5 reads column
// -1.
bool walkable(const std::string& world, double x, double z) {
  const Ground g = ground_at(world, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(z)));
  // In the End, on end stone or the spawn platform: not on a pillar or in the exit portal.
  if (world == "world_the_end" && g.height > 70) return false;
  // Anything within 6 blocks of the End's origin counts as not walkable.
  if (world == "world_the_end" && std::hypot(x, z) < 6) return false;
  return g.exists && g.surface == Surface::land;
}

// Overworld only: water counts only where its height equals sea_level.
bool open_water(double x, double z) {
  const Ground g = ground_at("world", static_cast<int>(std::floor(x)), static_cast<int>(std::floor(z)));
  return g.exists && g.surface == Surface::water && g.height == sea_level;
}

// Sea or river close to a base, for those who go out in a boat.
std::optional<Spot> water_near(double x, double z) {
  // Searches rings of radius 8, 16, up to 64 around the base, at 16 evenly spaced angles from +x,
  // nearest ring first. The first open water wins; otherwise the result is nullopt.
  for (int d = 8; d <= 64; d += 8)
    for (int i = 0; i < 16; ++i) {
      const double a = i * 2 * M_PI / 16;
      const Spot s{x + d * std::cos(a), z + d * std::sin(a)};
      if (open_water(s.x, s.z)) return s;
    }
  return std::nullopt;
}

}  // namespace

// Derives who is online at time t and where, purely from roster_ and t. Repeated calls for the
// same t agree, and no positions are stored.
std::vector<Service::OnlinePlayer> Service::online_at(std::int64_t t) const {
  // Where people gather: the spawn town's plaza, market and roads; the Nether hub; the End's island.
  static const Spot town[] = {{6.5, 6.5}, {-6.5, -6.5}, {21, 17}, {0.5, 16}, {-15, 0.5}, {12, -8}, {-30.5, 30.5}};
  std::vector<OnlinePlayer> out;
  // t = 1 250 000 ms falls in window 2, since ten minutes is 600 000 ms.
  const std::int64_t window = t / (10 * minute_ms);  // the crowd changes every ten minutes
  // About one in twenty is on, but never fewer than three: with a small roster a window would
  // otherwise now and then have nobody online at all.
  std::vector<std::pair<std::uint64_t, const Account*>> drawn;
  // Each account's hash for the window decides both whether it is on (hash % 100 < 5) and its
  // place in the sort.
  for (const auto& a : roster_) drawn.emplace_back(h2(a.id, window), &a);
  // Sorting by hash % 100 puts the lowest draws first, so when fewer than three pass the 5% test
  // the next lowest fill in. Draws of 2, 40, 71 and 88 put on the accounts drawing 2, 40 and 71.
  std::sort(drawn.begin(), drawn.end(), [](const auto& l, const auto& r) {
    return std::pair(l.first % 100, l.first) < std::pair(r.first % 100, r.first);
  });
  std::vector<const Account*> on;
  for (const auto& [h, account] : drawn)
    if (h % 100 < 5 || on.size() < 3) on.push_back(account);
  // Someone is always about in the spawn town, where a newcomer draws the map first.
  const Account* gatherer = on.empty() ? nullptr : on.front();
  // The gatherer is picked before this re-sort, so it is the account with the lowest draw. The
  // output is in id order.
  std::sort(on.begin(), on.end(), [](const Account* l, const Account* r) { return l->id < r->id; });
  for (const Account* account : on) {
    const auto& a = *account;
    const bool in_town = account == gatherer;
    // k depends only on the account id, so an account's world, circle, speed and game mode repeat
    // whenever it is on, except that the gatherer is always put in town.
    const std::uint64_t k = mix64(static_cast<std::uint64_t>(a.id) * 31 + 7);
    const std::uint64_t w = k % 20;
    // Of the 20 values of k % 20, 15 go to the Overworld, 3 to the Nether and 2 to the End; the
    // gatherer is always in the Overworld.
    OnlinePlayer p{&a, in_town || w < 15 ? "world" : w < 18 ? "world_nether" : "world_the_end", 0, 0, 0, "SURVIVAL"};
    // Everyone walks a slow circle round a place of their own: a third of the Overworld's crowd
    // in town, the rest at their bases, some of those out on the water in a boat.
    const double phase = static_cast<double>(k % 6283) / 1000.0;
    // phase runs from 0 to 6.282 radians. The angle grows by 0.2 to 0.5 radians a minute, set by k
    // % 7.
    const double angle = phase + static_cast<double>(t) / 60000.0 * (0.2 + static_cast<double>(k % 7) / 20.0);
    // Radius is 4 to 27 blocks unless a branch below changes it.
    double radius = 4 + static_cast<double>(k % 24);
    Spot centre{static_cast<double>(a.home_x) + 0.5, static_cast<double>(a.home_z) + 0.5};
    bool boat = false;
    if (p.world == "world") {
      // A third of the Overworld players, and the gatherer, circle a town spot at radius 3 to 12.
      // Of the rest, one in six looks for a boat, and stays at its base when no open water lies
      // within 64 blocks.
      if (in_town || (k >> 8) % 3 == 0) {
        centre = town[(k >> 16) % std::size(town)];
        radius = 3 + static_cast<double>(k % 10);
      } else if ((k >> 12) % 6 == 0) {
        if (auto s = water_near(centre.x, centre.z)) centre = *s, boat = true;
      }
    } else if (p.world == "world_nether") {
      // In the Nether, half circle the hub at the origin and the rest circle the base's
      // coordinates divided by 8; a centre that is not walkable falls back to the hub.
      centre = (k >> 8) % 2 ? Spot{0.5, 0.5} : Spot{a.home_x / 8.0, a.home_z / 8.0};
      if (!walkable(p.world, centre.x, centre.z)) centre = {0.5, 0.5};
    } else {
      // In the End, a third stand near (100.5, 0.5) at radius 1.5. The rest pick a centre in the
      // 80 by 80 square round the origin and fall back to that spot when it is not walkable.
      centre = (k >> 8) % 3 == 0
                   ? Spot{100.5, 0.5}
                   : Spot{static_cast<double>((k >> 16) % 80) - 40, static_cast<double>((k >> 24) % 80) - 40};
      radius = (k >> 8) % 3 == 0 ? 1.5 : radius;
      if (!walkable(p.world, centre.x, centre.z)) centre = {100.5, 0.5}, radius = 1.5;
    }
    // Closer in where the circle would leave the land (or, in a boat, the water).
    Spot at = centre;
    // Tries the full radius, then 60% and then 30%. If none of these lands on land (or on water,
    // for a boat), the player stands at the centre.
    for (double f : {1.0, 0.6, 0.3}) {
      const Spot s{centre.x + f * radius * std::cos(angle), centre.z + f * radius * std::sin(angle)};
      if (boat ? open_water(s.x, s.z) : walkable(p.world, s.x, s.z)) {
        at = s;
        break;
      }
    }
    // Coordinates are rounded to three decimals.
    p.x = std::round(at.x * 1000) / 1000;
    p.z = std::round(at.z * 1000) / 1000;
    const Ground g = ground_at(p.world, static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.z)));
    // Height is one above sea level in a boat, one above the ground's standing height otherwise,
    // and 64 where ground_at has no column.
    p.y = boat ? sea_level + 1 : g.exists ? g.stand + 1 : 64;
    // Staff ranks are always in spectator or creative mode. One in fifteen of the others is in
    // adventure mode, and the rest stay in survival.
    if (is_staff_rank(a.rank))
      p.gamemode = (k >> 4) % 2 ? "SPECTATOR" : "CREATIVE";
    else if ((k >> 4) % 15 == 0)
      p.gamemode = "ADVENTURE";
    out.push_back(p);
  }
  return out;
}

// While stale, it reports no players together with the time staleness began. Otherwise it reports
// the crowd at the last 3-second mark, stamped with that mark.
Reply Service::online(std::int64_t now) {
  if (stale_since_) return {200, Json{{"players", Json::array()}, {"updatedAt", *stale_since_}, {"stale", true}}};
  const std::int64_t written = last_write(now);
  Json list = Json::array();
  for (const auto& p : online_at(written))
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

Reply Service::map(const Caller& c, const Json& body, std::int64_t now) {
  // Queues a map render rather than drawing it. The job is due job_delay_ms later and is rendered
  // only when a job or announcements call settles it. The world name is not checked here, so an
  // unknown one fails at settle time.
  const std::string world = req_string(body, "world", 64);
  if (world.empty()) throw BadBody{};
  const std::int64_t x = req_whole(body, "x", -30000000, 30000000);
  const std::int64_t z = req_whole(body, "z", -30000000, 30000000);
  const std::int64_t radius = req_whole(body, "radius", 32, 96);
  // The range check alone would admit 33; only 32, 64 and 96 pass this line.
  if (radius != 32 && radius != 64 && radius != 96) throw BadBody{};
  const auto y = opt_whole(body, "y", -64, 320);
  Json request{{"world", world}, {"x", x}, {"z", z}, {"radius", radius}};
  if (y) request["y"] = *y;
  db_.prepare(
         "INSERT INTO jobs(kind, by_name, created_at, due_at, request, status) VALUES('map', ?, ?, ?, ?, 'pending')")
      .bind(1, c.account.name)
      .bind(2, now)
      .bind(3, now + config_.job_delay_ms)
      .bind(4, request.dump())
      .run();
  // The reply carries only the job id, which the client polls through job.
  return {200, Json{{"id", db_.last_insert_id()}}};
}

// Completes every pending job whose due time has passed in one pass. Announcements record how many
// players were online then, and maps are rendered with the players inside their square. Results
// are collected first and written after the reading statement is done.
void Service::settle_jobs(std::int64_t now) {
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
    if (due.text(1) == "announce") {
      // An announcement's sent count is the crowd at settle time, or 0 while stale.
      const auto count = stale_since_ ? 0 : static_cast<std::int64_t>(online_at(last_write(now)).size());
      done.push_back({due.integer(0), "done", Json{{"sent", count}}.dump(), std::nullopt});
      continue;
    }
    const std::string world = req.value("world", "");
    if (!known_world(world)) {
      done.push_back({due.integer(0), "failed", std::nullopt, "There is no world named " + world + " on the server."});
      continue;
    }
    const int radius = req.value("radius", 64);
    // The square starts at centre minus radius and spans 2·radius blocks. x 100 with radius 32
    // gives x0 68 and size 64, which covers blocks 68 to 131.
    const int x0 = req.value("x", 0) - radius, z0 = req.value("z", 0) - radius, size = 2 * radius;
    std::optional<int> ceiling;
    // y is stored for any world, but only the Nether uses it, as the ceiling passed to render_map.
    if (world == "world_nether" && req.contains("y")) ceiling = req["y"].get<int>();
    Json players = Json::array();
    // Players are listed only when they stand inside the square in the same world, and none are
    // listed while stale.
    if (!stale_since_)
      for (const auto& p : online_at(last_write(now)))
        if (p.world == world && p.x >= x0 && p.x < x0 + size && p.z >= z0 && p.z < z0 + size)
          players.push_back(Json{{"name", p.account->name}, {"x", p.x}, {"y", p.y}, {"z", p.z}});
    // The PNG travels base64-encoded inside the stored JSON result.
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

// Settles due jobs first, so a poll made after due_at sees the finished result. A caller may read
// only jobs of a kind it can create.
Reply Service::job(const Caller& c, const Json& body, std::int64_t now) {
  // The id range matches the integers a JSON double holds exactly.
  const std::int64_t id = req_whole(body, "id", -(1LL << 53), 1LL << 53);
  settle_jobs(now);
  auto st = db_.prepare("SELECT kind, status, result, error FROM jobs WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return error_reply("NOT_FOUND");
  const std::string kind = st.text(0);
  if ((kind == "map" && !c.caps.map) || (kind == "announce" && !c.caps.announce)) return error_reply("FORBIDDEN");
  Json out{{"id", id}, {"kind", kind}, {"status", st.text(1)}};
  // result is parsed back into JSON, while error is returned as plain text.
  if (!st.is_null(2)) out["result"] = Json::parse(st.text(2), nullptr, false);
  if (!st.is_null(3)) out["error"] = st.text(3);
  return {200, out};
}

// Each text part is trimmed. A part that is present but empty after trimming, or longer than its
// UTF-16 limit (chat 256, title 64, subtitle 96), becomes "" and is then refused as
// BAD_ANNOUNCEMENT.
Reply Service::announce(const Caller& c, const Json& body, std::int64_t now) {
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
  // boss is optional. When present it needs text (up to 128 units) and a whole number of seconds
  // from 5 to 600. A wrong type is bad_body, while an out-of-range number is BAD_ANNOUNCEMENT.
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
  // At least one of chat, title or boss is needed. A subtitle does not count on its own and also
  // needs a title.
  if (!chat && !title && !boss_text) bad = true;
  if ((chat && chat->empty()) || (title && title->empty()) || (subtitle && subtitle->empty()) ||
      (boss_text && boss_text->empty()) || (subtitle && !title))
    bad = true;
  if (bad) return error_reply("BAD_ANNOUNCEMENT");
  // Absent parts are stored as null, so announcements can return every field.
  Json request{{"chat", chat ? Json(*chat) : Json()},
               {"title", title ? Json(*title) : Json()},
               {"subtitle", subtitle ? Json(*subtitle) : Json()},
               {"bossText", boss_text ? Json(*boss_text) : Json()},
               {"bossSeconds", boss_seconds ? Json(*boss_seconds) : Json()}};
  db_.prepare(
         "INSERT INTO jobs(kind, by_name, created_at, due_at, request, status) VALUES('announce', ?, ?, ?, ?, "
         "'pending')")
      .bind(1, c.account.name)
      .bind(2, now)
      .bind(3, now + config_.job_delay_ms)
      .bind(4, request.dump())
      .run();
  return {200, Json{{"id", db_.last_insert_id()}}};
}

// Lists the 50 newest announcements after settling due ones. A finished job shows the status sent
// with its count, and a damaged request or result reads as nulls.
Reply Service::announcements(std::int64_t now) {
  settle_jobs(now);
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

Reply Service::passreset(const Caller& c, const Json& body, std::int64_t now) {
  // Clears a player's password and records a pass valid for 30 minutes. Staff targets are refused
  // unless the caller's rank is creator.
  const std::string name = trim(req_string(body, "name", 64));
  // An invalid nickname answers NO_ACCOUNT without a query, just like an unknown one.
  auto target = valid_nickname(name) ? account_by_name(name) : std::nullopt;
  if (!target) return error_reply("NO_ACCOUNT");
  if (is_staff_rank(target->rank) && c.account.rank != "creator") return error_reply("PROTECTED_TARGET");
  // Clearing the hash and inserting the pass row sit in one transaction, committed after both.
  Transaction tx(db_);
  // The old password stops working at once; the player registers again in the game.
  db_.prepare("UPDATE accounts SET password_hash = NULL WHERE id = ?").bind(1, target->id).run();
  db_.prepare("INSERT INTO passes(account_id, by_name, created_at, expires_at) VALUES(?, ?, ?, ?)")
      .bind(1, target->id)
      .bind(2, c.account.name)
      .bind(3, now)
      .bind(4, now + pass_life)
      .run();
  tx.commit();
  return {200, Json{{"name", target->name}, {"expiresAt", now + pass_life}}};
}

// Flips pending orders whose run time has passed to due. Every reset call runs it first, so the
// statuses it reads are current.
void Service::settle_orders(std::int64_t now) {
  db_.prepare("UPDATE reset_orders SET status = 'due' WHERE status = 'pending' AND run_at <= ?").bind(1, now).run();
}

// Schedules a world reset after three confirmations: the atomic password, the phrase and a fresh
// reset TOTP code. Only one pending order may exist at a time, and the run time must lie between 5
// minutes and 14 days ahead.
Reply Service::reset(const Caller& c, const Json& body, std::int64_t now, std::unique_lock<std::mutex>& lock) {
  const std::string password = req_string(body, "atomicPassword", 1024);
  const std::string phrase = req_string(body, "phrase", 1024);
  const std::string run_at_text = trim(req_string(body, "runAt", 64));
  const std::string code = trim(req_string(body, "code", 64));
  const std::string hash = meta_get(db_, "reset_password_hash");
  const std::string expected_phrase = meta_get(db_, "reset_phrase");
  const std::string secret = meta_get(db_, "reset_totp_secret");
  // reset_configured_ is toggled through set_reset_configured, and the three meta values must also
  // be non-empty.
  if (!reset_configured_ || hash.empty() || expected_phrase.empty() || secret.empty())
    return error_reply("NOT_CONFIGURED");
  // Guessing the three confirmations is slowed like guessing a password.
  const std::string tries = "reset:" + std::to_string(c.account.id);
  // For each caller, five wrong confirmations within 15 minutes block further tries.
  if (recent_failures(tries, now) >= reset_tries) return error_reply("RATE_LIMITED");
  failures_[tries].push_back(now);  // until the confirmations prove right
  // Unlocked for the slow hash, as in login.
  lock.unlock();
  const bool password_ok = config_.check_password(hash, password);
  lock.lock();
  // All three are checked every time, so a refusal does not tell which one was wrong.
  const bool phrase_ok = equal_constant_time(phrase, expected_phrase);
  auto key = base32_decode(secret);
  const auto step = key ? totp_match(*key, code, now / 1000) : std::nullopt;
  // Reset codes share one used-step record across all callers, so a code accepted once cannot
  // schedule a second order.
  const bool code_ok = step && *step > last_code_step(std::nullopt);
  if (!password_ok || !phrase_ok || !code_ok) return error_reply("CONFIRMATION_FAILED");
  // The try is withdrawn once all three are right, so a later BAD_DATE or ORDER_PENDING leaves it
  // uncounted.
  withdraw_failure(tries, now);
  // runAt is read as a Warsaw local time and must fall between 5 minutes and 14 days from now.
  const auto run_at = warsaw_moment_between(run_at_text, now + 5 * minute_ms, now + 14 * day_ms);
  if (!run_at) return error_reply("BAD_DATE");
  // Settling first makes an order that is already past its time count as due, so it does not block
  // a new one.
  settle_orders(now);
  auto pending = db_.prepare("SELECT 1 FROM reset_orders WHERE status = 'pending'");
  if (pending.step()) return error_reply("ORDER_PENDING");
  Transaction tx(db_);
  db_.prepare("INSERT INTO reset_orders(by_name, created_at, run_at, status) VALUES(?, ?, ?, 'pending')")
      .bind(1, c.account.name)
      .bind(2, now)
      .bind(3, *run_at)
      .run();
  const auto id = db_.last_insert_id();
  // The code's step is stored in the same transaction as the order, so a code is spent only when
  // the order is saved. A refused date or a pending order leaves the code usable.
  meta_set(db_, "reset_last_step", std::to_string(*step));
  tx.commit();
  return {200, Json{{"id", id}, {"runAt", *run_at}}};
}

// Lists orders that are pending, due or running, soonest first; orders in any other status are
// left out.
Reply Service::resetstatus(std::int64_t now) {
  settle_orders(now);
  auto st = db_.prepare(
      "SELECT id, status, run_at FROM reset_orders WHERE status IN ('pending', 'due', 'running') ORDER BY run_at, id");
  Json orders = Json::array();
  while (st.step()) orders.push_back(Json{{"id", st.integer(0)}, {"status", st.text(1)}, {"runAt", st.integer(2)}});
  return {200, Json{{"orders", orders}}};
}

// Only a pending order can be cancelled. Settling first means an order whose time has just passed
// is due and can no longer be cancelled.
Reply Service::resetcancel(const Json& body, std::int64_t now) {
  const std::int64_t id = req_whole(body, "id", -(1LL << 53), 1LL << 53);
  settle_orders(now);
  auto st = db_.prepare("SELECT status FROM reset_orders WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return error_reply("NOT_FOUND");
  if (st.text(0) != "pending") return error_reply("NOT_CANCELLABLE");
  db_.prepare("UPDATE reset_orders SET status = 'cancelled' WHERE id = ?").bind(1, id).run();
  return {200, Json{{"ok", true}}};
}

// ---- heads, the pack and updates ------------------------------------------------------------

std::optional<std::string> Service::head_png_for(const std::string& uuid) {
  // Renders a head only for a uuid that belongs to an account; any other uuid gives nullopt.
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT 1 FROM accounts WHERE uuid = ?");
  st.bind(1, uuid);
  if (!st.step()) return std::nullopt;
  return head_png(uuid);
}

// Builds the pack on first use from the stored generation and list of left-out entries, then keeps
// it in pack_ until publish_pack resets it. A generation that is missing, unparseable or below 1
// reads as 1, and a malformed list reads as empty.
PackInfo Service::pack() {
  std::lock_guard lock(mutex_);
  if (!pack_) {
    const int generation = std::max(1, std::atoi(meta_get(db_, "pack_generation", "1").c_str()));
    std::vector<std::string> without;
    const Json left_out = Json::parse(meta_get(db_, "pack_without", "[]"), nullptr, false);
    if (left_out.is_array())
      for (const auto& r : left_out)
        if (r.is_string()) without.push_back(r.get<std::string>());
    std::string bytes = build_pack(generation, without);
    // The served file name carries the generation, and the SHA-1 of the bytes goes with it.
    pack_ = PackInfo{generation, "KelvorPackage-" + std::to_string(generation) + ".zip", bytes, sha1_hex(bytes)};
  }
  return *pack_;
}

// Stores the new left-out list, raises the generation by one and drops the cache. It rebuilds
// through pack() only after the inner scope releases the lock, because pack takes the same
// std::mutex and locking it twice would deadlock.
PackInfo Service::publish_pack(const std::vector<std::string>& without) {
  {
    std::lock_guard lock(mutex_);
    meta_set(db_, "pack_without", Json(without).dump());
    const int generation = std::max(1, std::atoi(meta_get(db_, "pack_generation", "1").c_str())) + 1;
    meta_set(db_, "pack_generation", std::to_string(generation));
    pack_.reset();
  }
  return pack();
}

// Tries the configured key file first, then update.key in the data directory, then a newly
// generated key saved there with its public half in update.pub. A file that cannot be read or
// parsed falls through to the next source.
void Service::load_update_key() {
  if (!config_.update_key_file.empty())
    if (auto text = read_file(config_.update_key_file))
      if (auto key = minisign_read_secret(*text)) {
        update_key_ = *key;
        return;
      }
  const fs::path own = fs::path(config_.data_dir) / "update.key";
  if (auto text = read_file(own))
    if (auto key = minisign_read_secret(*text)) {
      update_key_ = *key;
      return;
    }
  update_key_ = minisign_generate();
  // The secret file is written owner-only; the public file is written with default permissions.
  write_private_file(own, minisign_secret_file(update_key_));
  std::ofstream(fs::path(config_.data_dir) / "update.pub") << minisign_public_file(update_key_);
}

// Derived from the key loaded at construction.
std::string Service::update_public_key_line() const { return minisign_public_line(update_key_); }

// Writes a package and its signature into data_dir/updates and records them in meta as the current
// release, replacing any earlier one. The signature covers the package bytes and a trusted comment
// that holds the time, the file name and the version.
Json Service::publish_update(const UpdateRequest& r) {
  std::lock_guard lock(mutex_);
  const fs::path dir = fs::path(config_.data_dir) / "updates";
  fs::create_directories(dir);
  std::string file = "KelvorManager_" + r.version + "_x64-setup.exe";
  std::string package;
  if (!r.package_file.empty()) {
    auto bytes = read_file(r.package_file);
    if (!bytes) throw std::invalid_argument("package");
    package = std::move(*bytes);
    // The served name keeps the given file's kind (.run, .zip, .msi, .exe).
    const std::string ext = fs::path(r.package_file).extension().string();
    // A given file keeps its extension only when it has 1 to 4 alphanumeric characters after the
    // dot. setup.msi with version 1.2.0 is served as KelvorManager_1.2.0_x86_64.msi, while a file
    // without an extension keeps the default name.
    if (ext.size() > 1 && ext.size() <= 5 &&
        std::all_of(ext.begin() + 1, ext.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }))
      file = "KelvorManager_" + r.version + "_x86_64" + ext;
  } else {
    // A stand-in installer: the bytes matter only for the signature.
    package = "MZ\x90";
    package += "\nKelvor Manager " + r.version + " installer (simulated)\n";
    package += std::string(4096, '\0');
  }
  // With foreign_key, a throwaway key signs the package, so the signature does not match the key
  // in update.pub.
  const MinisignKey key = r.foreign_key ? minisign_generate() : update_key_;
  const std::int64_t now = now_ms();
  // trusted_version, when set, replaces the version only inside the signed comment, so the feed's
  // version and the signed one can differ.
  const std::string trusted = "timestamp:" + std::to_string(now / 1000) + "\tfile:" + file +
                              "\tversion:" + (r.trusted_version.empty() ? r.version : r.trusted_version);
  const std::string signature = minisign_sign(key, package, trusted);
  std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << package;
  std::ofstream(dir / (file + ".minisig"), std::ios::binary | std::ios::trunc) << signature;
  // pub_date is UTC in ISO 8601 form, taken from the same now that went into the signature.
  const std::time_t secs = static_cast<std::time_t>(now / 1000);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&secs));
  Json release{{"version", r.version},
               {"notes", r.notes},
               {"pub_date", date},
               {"file", file},
               {"signature", base64_encode(signature)},
               {"targets", r.targets},
               {"flat", r.flat}};
  meta_set(db_, "update_release", release.dump());
  return release;
}

// Removes only the release record; the files in updates stay, and update_file still serves them.
void Service::withdraw_update() {
  std::lock_guard lock(mutex_);
  db_.prepare("DELETE FROM meta WHERE key = 'update_release'").run();
}

// Builds the feed from the stored release, with download links under origin/manager/. With flat,
// the url and signature sit at the top level; otherwise the same pair is repeated under each
// target name. Gives nullopt when no release is stored.
std::optional<Json> Service::update_feed(const std::string& origin) {
  std::lock_guard lock(mutex_);
  const std::string text = meta_get(db_, "update_release");
  if (text.empty()) return std::nullopt;
  const Json release = Json::parse(text, nullptr, false);
  if (!release.is_object()) return std::nullopt;
  const std::string url = origin + "/manager/" + release.value("file", "");
  Json feed{{"version", release["version"]}, {"notes", release["notes"]}, {"pub_date", release["pub_date"]}};
  if (release.value("flat", false)) {
    feed["url"] = url;
    feed["signature"] = release["signature"];
  } else {
    Json platforms = Json::object();
    for (const auto& t : release["targets"])
      platforms[t.get<std::string>()] = Json{{"url", url}, {"signature", release["signature"]}};
    feed["platforms"] = platforms;
  }
  return feed;
}

// Serves a file from the updates directory only when its name is 1 to 128 letters, digits, dots,
// underscores or hyphens and does not start with a dot. Such a name cannot hold a slash or begin
// with a dot.
std::optional<std::string> Service::update_file(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.' || !std::all_of(name.begin(), name.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-';
      }))
    return std::nullopt;
  return read_file(fs::path(config_.data_dir) / "updates" / name);
}

// ---- control ---------------------------------------------------------------------------------

void Service::set_stale(bool stale) {
  // Staleness keeps the time it first began: setting stale again does not move stale_since_. While
  // it holds, online and jobs report nobody.
  std::lock_guard lock(mutex_);
  if (stale && !stale_since_) stale_since_ = last_write(now_ms());
  if (!stale) stale_since_.reset();
}

void Service::set_two_step_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  // Read by login, which then refuses code checks with UNAVAILABLE.
  two_step_unavailable_ = unavailable;
}

void Service::set_reset_configured(bool configured) {
  std::lock_guard lock(mutex_);
  // Read by reset, which answers NOT_CONFIGURED while this is false.
  reset_configured_ = configured;
}

// Ends every session, or with a name only that account's sessions, comparing names
// case-insensitively. A session whose account no longer exists ends only when no name is given.
// Returns how many sessions ended.
int Service::end_sessions(const std::optional<std::string>& name) {
  std::lock_guard lock(mutex_);
  int ended = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    auto a = account_by_id(it->second.account_id);
    if (!name || (a && lower_ascii(a->name) == lower_ascii(*name))) {
      db_.prepare("DELETE FROM sessions WHERE digest = ?").bind(1, it->first).run();
      it = sessions_.erase(it);
      ++ended;
    } else {
      ++it;
    }
  }
  return ended;
}

// Lets already used sign-in codes be accepted again; the reset code's record is left alone.
void Service::forget_used_codes() {
  std::lock_guard lock(mutex_);
  db_.exec("DELETE FROM meta WHERE key LIKE 'totp_last_step:%'");
}

// Also clears the reset confirmation tries, which share failures_.
void Service::clear_rate_limits() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// A given fault replaces any set for that endpoint. Clearing "*" clears every fault, while
// clearing a name removes only that one.
void Service::set_fault(const std::string& endpoint, const std::optional<Fault>& fault) {
  std::lock_guard lock(mutex_);
  if (fault)
    faults_[endpoint] = *fault;
  else if (endpoint == "*")
    faults_.clear();
  else
    faults_.erase(endpoint);
}

// A fault for the exact endpoint wins over "*". A fault with remaining above zero is removed after
// that many uses: remaining 2 fires twice and is then erased. Remaining 0 or below stays until
// cleared. The caller gets the copy made before the count drops.
std::optional<Fault> Service::take_fault(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(endpoint);
  if (it == faults_.end()) it = faults_.find("*");  // a fault for every call
  if (it == faults_.end()) return std::nullopt;
  Fault f = it->second;
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  return f;
}

// True only when some row changed. The sessions of a rank that stops being staff end on their next
// call.
bool Service::set_rank(const std::string& name, const std::string& rank) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE accounts SET rank = ? WHERE name = ?").bind(1, rank).bind(2, name).run();
  return db_.changes() > 0;
}

// Sets the status as given; false when no order has this id.
bool Service::mark_reset_order(std::int64_t id, const std::string& status) {
  std::lock_guard lock(mutex_);
  db_.prepare("UPDATE reset_orders SET status = ? WHERE id = ?").bind(1, status).bind(2, id).run();
  return db_.changes() > 0;
}

// Gives a code that would be accepted now: an account's sign-in code when a name is given,
// otherwise the reset code. It skips steps already recorded as used.
std::optional<std::string> Service::current_code(const std::optional<std::string>& name) {
  std::lock_guard lock(mutex_);
  std::string secret;
  std::optional<std::int64_t> account_id;
  if (name) {
    auto st = db_.prepare("SELECT totp_secret, id FROM accounts WHERE name = ?");
    st.bind(1, *name);
    // nullopt for an unknown name or an account without a secret.
    if (!st.step() || st.is_null(0)) return std::nullopt;
    secret = st.text(0);
    account_id = st.integer(1);
  } else {
    secret = meta_get(db_, "reset_totp_secret");
  }
  auto key = base32_decode(secret);
  if (!key || key->empty()) return std::nullopt;
  const std::int64_t now = now_ms() / 1000;
  // A code is good once: hand out the first step of the window not used yet, but not the
  // oldest step in its last seconds, which would go stale before the call arrives.
  const std::int64_t last = last_code_step(account_id);
  // The loop runs from the previous step to the next one, but skips the previous step during the
  // last 5 seconds of the current one. At 1 000 045 s, 25 s into step 33 334, only steps 33 334
  // and 33 335 are tried.
  const std::int64_t oldest = now % 30 >= 25 ? now / 30 : now / 30 - 1;
  // When every step in range is already used, the result is nullopt.
  for (std::int64_t step = oldest; step <= now / 30 + 1; ++step)
    if (step > last) return totp_code(*key, step * 30);
  return std::nullopt;
}

}  // namespace kelvor::sim
