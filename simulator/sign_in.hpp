#pragma once
// Sign-in and sessions: passwords and two-step codes, the failures that rate-limit them, remembered
// devices, and the sessions a bearer token names. Its owner serialises every call with one lock;
// the slow password check lets go of that lock while it hashes.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounts.hpp"
#include "body.hpp"
#include "database.hpp"
#include "reply.hpp"

namespace kelvor::sim {

using PasswordCheck = std::function<bool(const std::string& stored, std::string_view password)>;

struct SignInConfig {
  std::int64_t idle_ms = 60000;
  std::int64_t heartbeat_ms = 20000;
  PasswordCheck check_password;
};

// A staff member whose session is alive.
struct SignedIn {
  Account account;
  std::string session;  // the token's digest
};

class SignIn {
 public:
  // Takes up the sessions a previous run left that are still within the idle time.
  SignIn(Database& db, SignInConfig config, std::int64_t now);

  Reply login(const Json& body, const std::string& address, std::int64_t now, std::unique_lock<std::mutex>& lock);
  // The staff member a bearer token stands for, marking the session used; nothing when the
  // session ended (unknown, idle too long, or its account no longer staff).
  std::optional<SignedIn> resume(const std::string& bearer, std::int64_t now);
  void log_out(const SignedIn& who, const std::optional<std::string>& device_token);

  // Wrong reset confirmations are limited per account like wrong passwords. begin counts a try as
  // failed, false when too many failed lately; confirmed takes it back.
  bool begin_reset_try(std::int64_t account_id, std::int64_t now);
  void reset_try_confirmed(std::int64_t account_id, std::int64_t at);
  // The step of the last sign-in code an account used, or of the last reset code.
  std::int64_t last_code_step(const std::optional<std::int64_t>& account_id);

  // Control.
  void set_two_step_unavailable(bool unavailable) { two_step_unavailable_ = unavailable; }
  int end_sessions(const std::optional<std::string>& name);
  void clear_rate_limits() { failures_.clear(); }
  void forget_used_codes();
  // A code not used yet, of an account or (without a name) of the reset confirmation.
  std::optional<std::string> current_code(const std::optional<std::string>& name, std::int64_t now_ms);

 private:
  struct Session {
    std::int64_t account_id;
    std::int64_t last_seen;
    std::int64_t stored_seen;  // last_seen as the database holds it
  };

  bool rate_limited(const std::string& name, const std::string& address, std::int64_t now);
  void note_failure(const std::string& name, const std::string& address, std::int64_t now);
  std::size_t recent_failures(const std::string& key, std::int64_t now);
  void withdraw_failure(const std::string& key, std::int64_t at);
  void end_session(const std::string& digest);

  Database& db_;
  SignInConfig config_;
  std::map<std::string, Session> sessions_;  // by the token's digest; also kept in the database
  std::string dummy_hash_;                   // what an unknown nickname's password is checked against
  std::map<std::string, std::deque<std::int64_t>> failures_;
  bool two_step_unavailable_ = false;
};

}  // namespace kelvor::sim
