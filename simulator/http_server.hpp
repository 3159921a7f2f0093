#pragma once
// The HTTPS front of the service, and the loopback control interface for tests.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hit_counter.hpp"
#include "release_folder.hpp"
#include "staff_api.hpp"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace kelvor::sim {

struct FrontendConfig {
  std::string host = "127.0.0.1";
  int port = 8443;
  int control_port = 0;
  std::string cert, key;
  std::string ui_dir;
  // The origin clients know the service by, for absolute URLs in feeds; empty: the Host header.
  std::string public_url;
  std::string control_token;
  std::size_t payload_limit = 64 * 1024;
  // A release folder whose files are the update feed (scripts/release's output); empty: none.
  std::string release_dir;
  // The folders serve-release may name besides release_dir: the --releases folders and the
  // data folder's updates/.
  std::vector<std::string> release_roots;
};

class HttpFrontend {
 public:
  HttpFrontend(StaffApi& api, FrontendConfig config, std::function<void()> on_restart);
  ~HttpFrontend();
  HttpFrontend(const HttpFrontend&) = delete;
  HttpFrontend& operator=(const HttpFrontend&) = delete;

  // Binds both ports and starts serving; the text of the failure otherwise.
  std::string start();
  void stop();
  int port() const { return port_; }
  int control_port() const { return control_port_; }

 private:
  void route_public();
  void route_control();
  void send_slowly(httplib::Response& res, const Reply& reply, std::int64_t delay_ms);

  StaffApi& api_;
  FrontendConfig config_;
  std::function<void()> on_restart_;
  std::unique_ptr<httplib::Server> https_;
  std::unique_ptr<httplib::Server> control_;
  std::thread https_thread_, control_thread_;
  int port_ = 0, control_port_ = 0;
  std::string index_html_;
  ReleaseFolder release_folder_;
  // Bodies sent slowly by a fault: begun, cut off by the client, sent to the end.
  std::atomic<int> slow_started_{0}, slow_abandoned_{0}, slow_finished_{0};
  HitCounter hits_;
};

}  // namespace kelvor::sim
