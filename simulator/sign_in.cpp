/*
 * Signs staff in with a password and, for accounts that have a secret, a one-time code or a
 * remembered device, then keeps their sessions in memory while mirroring each one in the
 * database's sessions table. Sign-in failures are counted per lowered nickname and per address in
 * a 15-minute sliding window. The same failures_ map also caps wrong reset confirmations per
 * account. login notes a failure before it releases the caller's lock to hash, and withdraws it
 * once the password proves right. resume must run on every call to keep a session alive, and
 * current_code hands out codes that login will still accept.
 */
#include "sign_in.hpp"

#include <algorithm>

#include "catalogue.hpp"
#include "crypto.hpp"
#include "seed.hpp"
#include "totp.hpp"

namespace kelvor::sim {

namespace {

constexpr std::int64_t minute_ms = 60000;
constexpr std::int64_t day_ms = 24 * 60 * minute_ms;
constexpr std::int64_t device_life = 14 * day_ms;
// The sliding window shared by the name, address and reset counters.
constexpr std::int64_t rate_window = 15 * minute_ms;
// rate_limited refuses when the count is at least this. After five noted failures for a name, the
// sixth attempt is turned away until the oldest one falls out of the window.
constexpr std::size_t rate_per_name = 5;
constexpr std::size_t rate_per_address = 20;
constexpr std::size_t reset_tries = 5;             // wrong reset confirmations per account in the window
constexpr std::int64_t session_save_every = 5000;  // how stale a session's stored last call may get

// Its prefix keeps reset counts apart from the "name:" and "addr:" keys in the same map.
std::string reset_key(std::int64_t account_id) { return "reset:" + std::to_string(account_id); }

}  // namespace

// Sessions idle longer than idle_ms are dropped before the rest are loaded. Each loaded one starts
// with stored_seen equal to last_seen.
SignIn::SignIn(Database& db, SignInConfig config, std::int64_t now) : db_(db), config_(std::move(config)) {
  // Sessions outlive a crash of the service, as a real one's would.
  db_.prepare("DELETE FROM sessions WHERE last_seen < ?").bind(1, now - config_.idle_ms).run();
  auto live = db_.prepare("SELECT digest, account_id, last_seen FROM sessions");
  while (live.step()) sessions_[live.text(0)] = Session{live.integer(1), live.integer(2), live.integer(2)};
  // Made like every stored hash, so that checking it costs what checking a real one does.
  dummy_hash_ = hash_password(random_token(16)).value_or("");
}

bool SignIn::rate_limited(const std::string& name, const std::string& address, std::int64_t now) {
  // Nicknames are compared in ASCII lower case, so differently cased spellings share one count.
  // Addresses must match exactly.
  return recent_failures("name:" + lower_ascii(name), now) >= rate_per_name ||
         recent_failures("addr:" + address, now) >= rate_per_address;
}

void SignIn::note_failure(const std::string& name, const std::string& address, std::int64_t now) {
  failures_["name:" + lower_ascii(name)].push_back(now);
  failures_["addr:" + address].push_back(now);
}

std::size_t SignIn::recent_failures(const std::string& key, std::int64_t now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  while (!it->second.empty() && now - it->second.front() > rate_window) it->second.pop_front();
  return it->second.size();
}

void SignIn::withdraw_failure(const std::string& key, std::int64_t at) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& times = it->second;
  // Searches from the back and erases only one entry equal to `at`. next(found).base() is the
  // forward iterator to that same element.
  if (auto found = std::find(times.rbegin(), times.rend(), at); found != times.rend())
    times.erase(std::next(found).base());
}

// Reserves a try as a failure up front, so wrong confirmations count without a further call.
// Returns false once five are in the window.
bool SignIn::begin_reset_try(std::int64_t account_id, std::int64_t now) {
  const std::string key = reset_key(account_id);
  if (recent_failures(key, now) >= reset_tries) return false;
  failures_[key].push_back(now);  // until the confirmations prove right
  return true;
}

void SignIn::reset_try_confirmed(std::int64_t account_id, std::int64_t at) {
  withdraw_failure(reset_key(account_id), at);
}

std::int64_t SignIn::last_code_step(const std::optional<std::int64_t>& account_id) {
  const std::string key = account_id ? "totp_last_step:" + std::to_string(*account_id) : "reset_last_step";
  // "-1" when nothing was recorded, so every step from 0 counts as unused. Without an account, the
  // single reset key is read.
  return std::stoll(meta_get(db_, key, "-1"));
}

void SignIn::end_session(const std::string& digest) {
  sessions_.erase(digest);
  db_.prepare("DELETE FROM sessions WHERE digest = ?").bind(1, digest).run();
}

std::optional<SignedIn> SignIn::resume(const std::string& bearer, std::int64_t now) {
  if (bearer.empty()) return std::nullopt;
  const std::string digest = token_digest(bearer);
  auto it = sessions_.find(digest);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.last_seen > config_.idle_ms) {
    end_session(digest);
    return std::nullopt;
  }
  it->second.last_seen = now;
  // The database copy is written at most every 5000 ms. For example, with stored_seen 0, a call at
  // 3000 only updates memory and a call at 5000 writes. After a restart a session may therefore
  // look up to about five seconds older.
  if (now - it->second.stored_seen >= session_save_every) {
    db_.prepare("UPDATE sessions SET last_seen = ? WHERE digest = ?").bind(1, now).bind(2, digest).run();
    it->second.stored_seen = now;
  }
  auto account = account_by_id(db_, it->second.account_id);
  // Rank is checked on every call, so an account that is no longer staff loses its session on its
  // next call.
  if (!account || !is_staff_rank(account->rank)) {
    end_session(digest);
    return std::nullopt;
  }
  return SignedIn{*account, digest};
}

void SignIn::log_out(const SignedIn& who, const std::optional<std::string>& device_token) {
  // The device is removed only when it belongs to the signed-in account.
  if (device_token)
    db_.prepare("DELETE FROM devices WHERE digest = ? AND account_id = ?")
        .bind(1, token_digest(*device_token))
        .bind(2, who.account.id)
        .run();
  end_session(who.session);
}

Reply SignIn::login(const Json& body, const std::string& address, std::int64_t now,
                    std::unique_lock<std::mutex>& lock) {
  const std::string name = trim(req_string(body, "name", 64));
  const std::string password = req_string(body, "password", 1024);
  const auto code = opt_string(body, "code", 64);
  const auto device_token = opt_string(body, "deviceToken", 256);
  const bool remember = opt_bool(body, "remember").value_or(false);
  // The check comes before the lookup and the hashing, so a limited caller costs no hash.
  if (rate_limited(name, address, now)) return error_reply("RATE_LIMITED");

  auto st = db_.prepare("SELECT id, password_hash, totp_secret FROM accounts WHERE name = ?");
  st.bind(1, name);
  std::optional<std::int64_t> id;
  std::string hash, secret;
  if (st.step()) {
    id = st.integer(0);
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
  lock.lock();
  // The same error covers an unknown name, an account without a hash and a wrong password.
  if (!id || hash.empty() || !password_ok) return error_reply("INVALID_LOGIN");
  withdraw_failure("name:" + lower_ascii(name), now);
  withdraw_failure("addr:" + address, now);
  auto account = account_by_id(db_, *id);
  // Refused after the password proved right, so this outcome leaves no failure counted.
  if (!is_staff_rank(account->rank)) return error_reply("NOT_STAFF");

  // Two-step applies only when the account has a secret. An unexpired device of the same account
  // skips the code.
  if (!secret.empty()) {
    bool device_ok = false;
    if (device_token) {
      auto dev = db_.prepare("SELECT 1 FROM devices WHERE digest = ? AND account_id = ? AND expires_at > ?");
      dev.bind(1, token_digest(*device_token)).bind(2, *id).bind(3, now);
      device_ok = dev.step();
    }
    if (!device_ok) {
      if (two_step_unavailable_) return error_reply("UNAVAILABLE");
      const std::string typed = trim(code.value_or(""));
      if (typed.empty()) return error_reply("CODE_REQUIRED");
      auto key = base32_decode(secret);
      const auto step = key ? totp_match(*key, typed, now / 1000) : std::nullopt;
      // A code is good once: no step at or before the last one accepted for this account.
      if (!step || *step <= last_code_step(*id)) {
        // A wrong or reused code is noted again, both under the name and under the address.
        note_failure(name, address, now);
        return error_reply("WRONG_CODE");
      }
      // Records the accepted step, so that code and any earlier one are refused from now on.
      meta_set(db_, "totp_last_step:" + std::to_string(*id), std::to_string(*step));
    }
  }

  // Success clears the whole name history. The address keeps its other failures.
  failures_.erase("name:" + lower_ascii(name));
  db_.prepare("UPDATE accounts SET last_login_at = ? WHERE id = ?").bind(1, now).bind(2, *id).run();
  std::string token, digest;
  // A new token is drawn until its digest is not already a session key.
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

  Json out{{"token", token}};
  const Json who = profile(*account);
  for (auto& [k, v] : who.items()) out[k] = v;
  out["heartbeatMs"] = config_.heartbeat_ms;
  // The idle deadline, which each resume pushes forward.
  out["expiresAt"] = now + config_.idle_ms;
  out["idleMs"] = config_.idle_ms;
  if (remember) {
    const std::string device = random_token(32);
    // Expired devices are purged whenever a new one is stored. A device lasts 14 days.
    db_.prepare("DELETE FROM devices WHERE expires_at <= ?").bind(1, now).run();
    db_.prepare("INSERT INTO devices(digest, account_id, expires_at) VALUES(?, ?, ?)")
        .bind(1, token_digest(device))
        .bind(2, *id)
        .bind(3, now + device_life)
        .run();
    out["deviceToken"] = device;
    out["deviceExpiresAt"] = now + device_life;
  }
  return {200, out};
}

int SignIn::end_sessions(const std::optional<std::string>& name) {
  int ended = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    auto a = account_by_id(db_, it->second.account_id);
    // With no name, every session ends, including those whose account no longer exists. With a
    // name, the match is ASCII case-insensitive.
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

// The reset key "reset_last_step" does not match this pattern and is kept.
void SignIn::forget_used_codes() { db_.exec("DELETE FROM meta WHERE key LIKE 'totp_last_step:%'"); }

std::optional<std::string> SignIn::current_code(const std::optional<std::string>& name, std::int64_t now_ms) {
  std::string secret;
  std::optional<std::int64_t> account_id;
  if (name) {
    auto st = db_.prepare("SELECT totp_secret, id FROM accounts WHERE name = ?");
    st.bind(1, *name);
    // Nothing is returned for an unknown name or an account without a secret.
    if (!st.step() || st.is_null(0)) return std::nullopt;
    secret = st.text(0);
    account_id = st.integer(1);
  } else {
    secret = meta_get(db_, "reset_totp_secret");
  }
  auto key = base32_decode(secret);
  if (!key || key->empty()) return std::nullopt;
  const std::int64_t now = now_ms / 1000;
  // A code is good once: hand out the first step of the window not used yet, but not the
  // oldest step in its last seconds, which would go stale before the call arrives.
  const std::int64_t last = last_code_step(account_id);
  // At now = 1000 s (1000 % 30 = 10), the steps tried are 32 to 34. At now = 1015 s (remainder
  // 25), they are 33 to 34.
  const std::int64_t oldest = now % 30 >= 25 ? now / 30 : now / 30 - 1;
  for (std::int64_t step = oldest; step <= now / 30 + 1; ++step)
    if (step > last) return totp_code(*key, step * 30);
  // Nothing is returned when every step in the window is already used.
  return std::nullopt;
}

}  // namespace kelvor::sim
