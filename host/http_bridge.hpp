// The HTTP bridge: the interface's requests carried out natively, limited to the staff
// service. All transfers run on one worker thread; every operation is posted to it and
// answers through its responder from that thread.
#pragma once

#include "router.hpp"
#include "url.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelvor::host {

struct HttpBridgeOptions {
  std::string service_url;            // the scope is `<service_url>/*`
  std::string extra_ca;               // PEM file trusted besides the system store; may be empty
  std::filesystem::path cookie_file;  // loaded at start, saved at exit; empty: no jar file
  int max_redirects = 20;
};

inline constexpr std::string_view request_cancelled = "Request cancelled";

class HttpBridge {
 public:
  explicit HttpBridge(HttpBridgeOptions options);
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // `request` is the JSON text {"method", "url", "headers": [[name, value], ...]}.
  void open(std::string request, Bytes body, Responder respond);
  void send(std::uint64_t rid, Responder respond);
  void read_body(std::uint64_t rid, Responder respond);
  void cancel_request(std::uint64_t rid, Responder respond);
  void cancel_body(std::uint64_t rid, Responder respond);

  void register_with(Router& router);

  // How many requests and bodies are still held; for tests of the clean-up paths.
  [[nodiscard]] std::size_t open_resources();

  struct Transfer;

 private:
  friend struct BridgeCallbacks;
  void post(std::function<void()> task);
  void run();
  void start_hop(Transfer& t);
  void finish_hop(Transfer& t, int code);
  void drop(Transfer& t);
  void save_cookies();

  HttpBridgeOptions options_;
  UrlScope scope_;
  std::string ca_bundle_;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::size_t resource_count_ = 0;

  // Owned by the worker thread only.
  struct State;
  std::unique_ptr<State> state_;
  std::thread worker_;
};

}  // namespace kelvor::host
