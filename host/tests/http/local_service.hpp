// A local HTTP service for the bridge's tests: a body that comes slowly, in small pieces, and
// can be held back; and a cookie.
#pragma once

#include "app/host_app.hpp"
#include "http/transfer.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelvor::host {

class LocalService {
 public:
  static constexpr std::size_t body_size = 48 * 1024;
  LocalService() {
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      wait_at_gate();
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body_size) {
          sink.done();
          return true;
        }
        wait_at_gate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string piece(4096, 'k');
        return sink.write(piece.data(), piece.size());
      });
    });
    server.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=kept; Max-Age=3600; Path=/");
      res.set_content("ok", "text/plain");
    });
    // Every request a connection of its own, and room for many at once.
    server.set_keep_alive_max_count(1);
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
  }
  ~LocalService() {
    let_go();
    server.stop();
    thread_.join();
  }
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Replies stop coming until let_go(): what is under way then stays under way.
  void hold_back() {
    std::lock_guard lock(gate_mutex_);
    held_back_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(gate_mutex_);
      held_back_ = false;
    }
    gate_.notify_all();
  }
  // The host's engine, held to this service instead of the compiled-in one.
  [[nodiscard]] TransferEngineFactory engines() const {
    return [base = base()](TransferOptions options) {
      options.scope_base = base;
      return make_transfer_engine(std::move(options));
    };
  }

 private:
  void wait_at_gate() {
    std::unique_lock lock(gate_mutex_);
    gate_.wait(lock, [this] { return !held_back_; });
  }

  httplib::Server server;
  int port_ = 0;
  std::thread thread_;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool held_back_ = false;
};

}  // namespace kelvor::host
