#pragma once
// The staff API: the simulated service's state and its fourteen calls, apart from HTTP. A call goes
// in as an endpoint name, a parsed body, a bearer token and the caller's address, and comes out as a
// status with a JSON object. The calls are a table, each with the capability its caller's rank
// must have; the session is checked once, in front of the table. Sign-in and publishing are
// collaborators that own their state; the online world is pure code beside the terrain.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts.hpp"
#include "catalogue.hpp"
#include "crypto.hpp"
#include "database.hpp"
#include "online_world.hpp"
#include "publishing.hpp"
#include "reply.hpp"
#include "sign_in.hpp"

namespace kelvor::sim {

struct StaffApiConfig {
  std::string data_dir;
  std::int64_t idle_ms = 60000;
  std::int64_t heartbeat_ms = 20000;
  std::int64_t job_delay_ms = 2000;
  int scan_cap = 5000;
  std::string update_key_file;            // minisign secret key; made in the data folder when empty or missing
  std::vector<std::string> release_dirs;  // where published packages may come from, besides data_dir/updates
  // Checks a password against a stored hash; a seam for tests that count the hashing.
  PasswordCheck check_password = verify_password;
};

// A switch set through the control interface that makes one endpoint misbehave.
struct Fault {
  std::int64_t delay_ms = 0;
  int status = 0;  // with code: answer this instead of the call
  std::string code;
  bool drop = false;               // close the connection without a complete answer
  std::int64_t body_delay_ms = 0;  // answer at once, but let the body take this long to arrive
  int remaining = -1;              // calls left to affect; -1 for all
};

class StaffApi {
 public:
  StaffApi(Database& db, StaffApiConfig config);

  static bool is_endpoint(const std::string& name);
  Reply call(const std::string& endpoint, const Json& body, const std::string& bearer, const std::string& address);

  // Served outside the staff API.
  std::optional<std::string> head_png_for(const std::string& uuid);
  PackInfo pack();
  // The feed object with absolute URLs under `origin`, or nothing when none is published.
  std::optional<Json> update_feed(const std::string& origin);
  std::optional<std::string> update_file(const std::string& name);
  std::string update_public_key_line() const;

  // Control.
  void set_stale(bool stale);
  void set_two_step_unavailable(bool unavailable);
  void set_reset_configured(bool configured);
  int end_sessions(const std::optional<std::string>& name);
  void clear_rate_limits();
  // Forgets which sign-in codes were used, so a test may sign one account in again at once.
  void forget_used_codes();
  void set_fault(const std::string& endpoint, const std::optional<Fault>& fault);
  std::optional<Fault> take_fault(const std::string& endpoint);
  PackInfo publish_pack(const std::vector<std::string>& without = {});
  // Capabilities follow the rank at every call, so live sessions see the change.
  bool set_rank(const std::string& name, const std::string& rank);
  Json publish_update(const UpdateRequest& request);
  void withdraw_update();
  bool mark_reset_order(std::int64_t id, const std::string& status);
  std::optional<std::string> current_code(const std::optional<std::string>& name);

 private:
  // One call as its handler gets it, after the table admitted it.
  struct Call {
    const Json& body;
    std::int64_t now;
    const std::string& address;
    std::unique_lock<std::mutex>& lock;  // a handler lets go of it only around slow, stateless work
    const SignedIn* who;                 // null for the one call made without a session
    Capabilities caps;
  };
  using Handler = Reply (StaffApi::*)(const Call&);
  // Shaped like the host bridge's Command: a name, what the caller must hold, and the handler.
  struct Endpoint {
    std::string name;
    bool needs_session = true;
    bool (*allowed)(const Capabilities&) = nullptr;  // null: any staff rank
    Handler handle = nullptr;
  };
  static const std::map<std::string, Endpoint, std::less<>>& endpoints();

  Reply login(const Call& c);
  Reply heartbeat(const Call& c);
  Reply logout(const Call& c);
  Reply lookup(const Call& c);
  Reply players(const Call& c);
  Reply online(const Call& c);
  Reply map(const Call& c);
  Reply job(const Call& c);
  Reply announce(const Call& c);
  Reply announcements(const Call& c);
  Reply passreset(const Call& c);
  Reply reset(const Call& c);
  Reply resetstatus(const Call& c);
  Reply resetcancel(const Call& c);

  std::vector<OnlinePlayer> online_now(std::int64_t now) const;
  void settle_jobs(std::int64_t now);
  void settle_orders(std::int64_t now);

  Database& db_;
  StaffApiConfig config_;
  std::mutex mutex_;  // one call at a time, across the API and its collaborators
  SignIn sign_in_;
  Publisher publisher_;
  std::vector<Account> roster_;  // everyone who ever played, for the online world
  std::map<std::string, Fault> faults_;
  std::optional<std::int64_t> stale_since_;
  bool reset_configured_ = true;
};

}  // namespace kelvor::sim
