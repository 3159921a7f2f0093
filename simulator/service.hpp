#pragma once
// The staff service's state and its fourteen calls, apart from HTTP: a call goes in as an
// endpoint name, a parsed body, a bearer token and the caller's address, and comes out as a
// status with a JSON object.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.hpp"
#include "crypto.hpp"
#include "database.hpp"
#include "minisign.hpp"

namespace kelvor::sim {

using Json = nlohmann::ordered_json;

struct Reply {
  int status = 200;
  Json body = Json::object();
};

Reply error_reply(const std::string& code);
// The HTTP status that goes with an error code.
int status_of(const std::string& code);

struct ServiceConfig {
  std::string data_dir;
  std::int64_t idle_ms = 60000;
  std::int64_t heartbeat_ms = 20000;
  std::int64_t job_delay_ms = 2000;
  int scan_cap = 5000;
  std::string update_key_file;  // minisign secret key; made in the data folder when empty or missing
  // Checks a password against a stored hash; a seam for tests that count the hashing.
  std::function<bool(const std::string& stored, std::string_view password)> check_password = verify_password;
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

struct PackInfo {
  int generation;
  std::string file_name;
  std::string bytes;
  std::string sha1;
};

struct UpdateRequest {
  std::string version;
  std::string notes;
  std::vector<std::string> targets{"windows-x86_64-nsis"};
  bool flat = false;            // url and signature at the top instead of platforms
  std::string trusted_version;  // the version named in the signature; the feed's by default
  bool foreign_key = false;     // sign with a key nobody trusts
  std::string package_file;     // publish this file (a real installer) instead of a stand-in
};

class Service {
 public:
  Service(Database& db, ServiceConfig config);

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
  struct Account {
    std::int64_t id;
    std::string name, uuid, rank;
    std::int64_t registered_at;
    std::optional<std::int64_t> last_login_at;
    int home_x, home_z;
  };
  struct Session {
    std::int64_t account_id;
    std::int64_t last_seen;
    std::int64_t stored_seen;  // last_seen as the database holds it
  };
  struct Caller {
    Account account;
    Capabilities caps;
  };
  struct OnlinePlayer {
    const Account* account;
    std::string world;
    double x, y, z;
    std::string gamemode;
  };

  Reply login(const Json& body, const std::string& address, std::int64_t now, std::unique_lock<std::mutex>& lock);
  Reply lookup(const Caller& c, const Json& body);
  Reply players(const Json& body);
  Reply online(std::int64_t now);
  Reply map(const Caller& c, const Json& body, std::int64_t now);
  Reply job(const Caller& c, const Json& body, std::int64_t now);
  Reply announce(const Caller& c, const Json& body, std::int64_t now);
  Reply announcements(std::int64_t now);
  Reply passreset(const Caller& c, const Json& body, std::int64_t now);
  Reply reset(const Caller& c, const Json& body, std::int64_t now, std::unique_lock<std::mutex>& lock);
  Reply resetstatus(std::int64_t now);
  Reply resetcancel(const Json& body, std::int64_t now);

  std::optional<Account> account_by_name(const std::string& name);
  std::optional<Account> account_by_id(std::int64_t id);
  Json profile(const Account& a) const;
  std::vector<OnlinePlayer> online_at(std::int64_t written_at) const;
  std::int64_t last_write(std::int64_t now) const;
  void settle_jobs(std::int64_t now);
  void settle_orders(std::int64_t now);
  bool rate_limited(const std::string& name, const std::string& address, std::int64_t now);
  void note_failure(const std::string& name, const std::string& address, std::int64_t now);
  std::size_t recent_failures(const std::string& key, std::int64_t now);
  void withdraw_failure(const std::string& key, std::int64_t at);
  std::int64_t last_code_step(const std::optional<std::int64_t>& account_id);
  void end_session(const std::string& digest);
  void load_update_key();

  Database& db_;
  ServiceConfig config_;
  std::mutex mutex_;
  std::vector<Account> roster_;              // everyone who ever played, for the online model
  std::map<std::string, Session> sessions_;  // by the token's digest; also kept in the database
  std::string dummy_hash_;                   // what an unknown nickname's password is checked against
  std::map<std::string, std::deque<std::int64_t>> failures_;
  std::map<std::string, Fault> faults_;
  std::optional<std::int64_t> stale_since_;
  bool two_step_unavailable_ = false;
  bool reset_configured_ = true;
  std::optional<PackInfo> pack_;
  MinisignKey update_key_;
};

}  // namespace kelvor::sim
