#pragma once
// Starts a real simulator on free ports with a temporary data folder, and talks to it.
#include <httplib.h>
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvor::sim::test {

using Json = nlohmann::ordered_json;

struct Answer {
  int status = 0;  // 0 when no reply was obtained
  Json body;       // null when the body was not JSON
  std::string raw;
  std::string content_type;
};

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extra_args = {}, std::string data_dir = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& data_dir() const { return data_dir_; }
  int port() const { return port_; }
  int control_port() const { return control_port_; }
  const Json& demo() const { return demo_; }
  std::string password(const std::string& name) const;
  std::string totp_secret(const std::string& name) const;

  std::unique_ptr<httplib::SSLClient> client() const;
  Answer post(const std::string& endpoint, const Json& body, const std::string& token = {}) const;
  Answer get(const std::string& path) const;
  // A session token of a demo account, signing in with its current code when it has one.
  std::string sign_in(const std::string& name) const;
  Json control(const std::string& action, const Json& body = Json::object()) const;
  // Waits for the next "KELVOR_READY" line (after a restart).
  bool wait_ready(int count, int timeout_ms);
  std::string control_token() const;
  // The "Seeded ..." line of a first start, empty otherwise.
  std::string seeded_line() {
    std::lock_guard lock(mutex_);
    return seeded_line_;
  }

 private:
  void read_output();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool own_dir_ = false;
  std::string data_dir_;
  int port_ = 0;
  int control_port_ = 0;
  Json demo_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int ready_count_ = 0;
  std::string seeded_line_;
  bool ended_ = false;
};

std::string current_code(const std::string& base32_secret);

}  // namespace kelvor::sim::test
