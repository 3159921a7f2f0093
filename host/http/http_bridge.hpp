// The HTTP bridge: the page's five HTTP operations over the transfer engine, limited to the
// staff service by the engine's scope. Every operation runs on the engine's worker and
// answers through its responder from there. Open and send also go together in one call, whose
// answer carries a small reply body whole, so that a short call costs the page one hop.
#pragma once

#include "bridge/router.hpp"
#include "http/transfer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kelvor::host {

inline constexpr std::string_view request_cancelled = "Request cancelled";

class HttpBridge {
 public:
  // `draw_id` gives the ids of requests and bodies; without it the bridge numbers them itself.
  explicit HttpBridge(std::unique_ptr<TransferEngine> engine, std::function<std::uint64_t()> draw_id = nullptr);
  // The engine the updater shares with the bridge.
  TransferEngine& engine() { return *engine_; }
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // `request` is the JSON text {"method", "url", "headers": [[name, value], ...]}.
  void open(std::string request, Bytes body, Responder respond);
  void send(std::uint64_t rid, Responder respond);
  // Open and send in one. Answers once the status and headers are in, as send does; when the
  // whole body came with them and is small, it is in the answer as "body" (binary) and no body
  // id is held. Until then the page names the request by `key`, a text of its own choosing.
  void open_and_send(std::string request, Bytes body, std::string key, Responder respond);
  void cancel_key(std::string key, Responder respond);
  void read_body(std::uint64_t rid, Responder respond);
  void cancel_request(std::uint64_t rid, Responder respond);
  void cancel_body(std::uint64_t rid, Responder respond);
  // A pending request or a reply body, whichever `rid` names; closing what is gone succeeds.
  void close(std::uint64_t rid, Responder respond);
  // Lets go of every request and body: their transfers end, and whoever waits for one is left
  // unanswered (it belonged to a document that is gone). Calls made after this one find none.
  void drop_all();

  void register_with(Router& router);

  // How many requests and bodies are still held; for tests of the clean-up paths.
  [[nodiscard]] std::size_t open_resources();

 private:
  struct Pending;
  void start(const std::shared_ptr<Pending>& p);
  void answer_sent(const std::shared_ptr<Pending>& p);
  void drop(Pending& p);
  void cancel(std::shared_ptr<Pending> p);

  std::unique_ptr<TransferEngine> engine_;
  std::mutex count_mutex_;
  std::size_t resource_count_ = 0;

  std::uint64_t new_id() { return draw_id_ ? draw_id_() : next_id_++; }
  std::function<std::uint64_t()> draw_id_;
  std::atomic<std::uint64_t> next_id_ = 1;
  // Owned by the engine's worker.
  std::map<std::uint64_t, std::shared_ptr<Pending>> by_id_;       // pending and sent requests
  std::map<std::uint64_t, std::shared_ptr<Pending>> by_body_id_;  // reply bodies
  std::map<std::string, std::shared_ptr<Pending>> by_key_;        // opened and sent, head not yet answered
};

}  // namespace kelvor::host
