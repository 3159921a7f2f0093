// The HTTP bridge under HostApp with many requests at once, each given up on at a stage drawn at
// random, and the window closed while bodies are still coming: every answer reaches the backend
// on the main thread at most once, every delivery is let go of there, and none is still held
// once the window is gone, though the service never finishes the replies under way.
#include "tests/app/host_app_fixture.hpp"
#include "tests/http/local_service.hpp"

#include "bridge/protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kelvor::host {
namespace {

// Where each delivery of an answer ran and was let go of, and how many are still held.
struct DeliveryLedger {
  std::thread::id main = std::this_thread::get_id();
  std::atomic<int> held = 0;
  std::atomic<int> off_main = 0;
  std::atomic<int> twice = 0;
};

class LedgerEntry {
 public:
  explicit LedgerEntry(DeliveryLedger& ledger) : ledger_(ledger) { ++ledger_.held; }
  LedgerEntry(const LedgerEntry&) = delete;
  LedgerEntry& operator=(const LedgerEntry&) = delete;
  ~LedgerEntry() {
    if (std::this_thread::get_id() != ledger_.main) ++ledger_.off_main;
    --ledger_.held;
  }
  void ran() {
    if (std::this_thread::get_id() != ledger_.main) ++ledger_.off_main;
    if (ran_) ++ledger_.twice;
    ran_ = true;
  }

 private:
  DeliveryLedger& ledger_;
  bool ran_ = false;
};

// The page's side of many requests for one slow body: open, send, read to the end, unless the
// request is given up on at the stage drawn for it. Every answer goes through the ledger.
class PageRequests {
 public:
  enum class GiveUp { never, after_open, while_sending, after_send, while_reading };
  struct Request {
    GiveUp give_up = GiveUp::never;
    std::size_t received = 0;
    bool ended = false;
    bool complete = false;
  };

  PageRequests(HostApp& app, DeliveryLedger& ledger, std::string url, int count)
      : app_(app), ledger_(ledger), url_(std::move(url)), requests_(count) {}

  void start_all() {
    for (Request& r : requests_) {
      r.give_up = std::array{GiveUp::never,         GiveUp::never,      GiveUp::after_open,
                             GiveUp::while_sending, GiveUp::after_send, GiveUp::while_reading}[random_() % 6];
      open(r);
    }
  }
  // The page went with the window: nothing more is asked.
  void page_gone() { page_gone_ = true; }
  [[nodiscard]] int ended() const { return ended_; }
  [[nodiscard]] const std::vector<Request>& requests() const { return requests_; }

 private:
  using Then = std::function<void(Result<std::string>)>;

  void ask(const std::string& command, Json message, Then then) {
    if (page_gone_) return;
    auto entry = std::make_shared<LedgerEntry>(ledger_);
    post(app_, command, std::move(message), [entry, then = std::move(then)](Result<std::string> answer) {
      entry->ran();
      then(std::move(answer));
    });
  }
  void ask(const std::string& command, std::uint64_t rid) {
    ask(command, Json{{"args", {{"rid", rid}}}}, [](Result<std::string>) {});
  }
  // Closing a resource gives it up as well as the operation meant for it.
  std::string either(const char* command) { return random_() % 2 ? command : "resource_close"; }

  void end(Request& r, bool complete) {
    if (r.ended) return;
    r.ended = true;
    r.complete = complete;
    ++ended_;
  }

  void open(Request& r) {
    ask("http_open", open_message(url_), [this, &r](Result<std::string> opened) {
      if (!opened) return end(r, false);
      const auto rid = Json::parse(*opened).get<std::uint64_t>();
      if (r.give_up == GiveUp::after_open) {
        ask(either("http_cancel_request"), rid);
        return end(r, false);
      }
      send(r, rid);
      if (r.give_up == GiveUp::while_sending) ask("http_cancel_request", rid);
    });
  }

  void send(Request& r, std::uint64_t rid) {
    ask("http_send", Json{{"args", {{"rid", rid}}}}, [this, &r](Result<std::string> sent) {
      if (!sent) return end(r, false);
      const auto body = Json::parse(*sent)["rid"].get<std::uint64_t>();
      if (r.give_up == GiveUp::after_send) {
        ask("http_cancel_body", body);
        return end(r, false);
      }
      read(r, body);
    });
  }

  void read(Request& r, std::uint64_t body) {
    ask("http_read_body", Json{{"args", {{"rid", body}}}}, [this, &r, body](Result<std::string> chunk) {
      if (!chunk) return end(r, false);
      const Json value = Json::parse(*chunk);
      if (value.is_null()) return end(r, true);
      // A chunk that is text crosses as text, any other in base64.
      r.received += value.contains("$text") ? value["$text"].get_ref<const std::string&>().size()
                                            : base64_decode(value["$bytes"].get<std::string>())->size();
      read(r, body);
    });
    if (r.give_up == GiveUp::while_reading && r.received > 0) {
      r.give_up = GiveUp::never;
      ask(either("http_cancel_body"), body);
    }
  }

  HostApp& app_;
  DeliveryLedger& ledger_;
  std::string url_;
  std::vector<Request> requests_;  // never resized: the answers hold references into it
  std::mt19937 random_{20261213};
  int ended_ = 0;
  bool page_gone_ = false;
};

TEST_F(HostAppTest, ManyRequestsCancelledAtRandomAndTheWindowClosedAmongThem) {
  LocalService service;
  auto app = make(service.engines());
  ASSERT_EQ(app->start({}).outcome, HostApp::Outcome::run);
  app->attach(window);
  app->window_shown();

  DeliveryLedger ledger;
  constexpr int count = 200;
  PageRequests page(*app, ledger, service.base() + "/slow", count);
  page.start_all();

  // The window goes while about half the requests are still under way.
  bool closed = false;
  while (!closed) {
    {
      std::unique_lock lock(platform.mutex);
      if (!platform.posted.wait_for(lock, std::chrono::seconds(10), [&] { return !platform.main_thread.empty(); }))
        break;  // the bridge has stopped answering
    }
    platform.run_main();
    if (page.ended() >= count / 2) {
      // What is still under way when the window goes stays so: only the bridge can end it.
      service.hold_back();
      app->window_closing();
      app->detach();
      page.page_gone();
      closed = true;
    }
  }
  ASSERT_TRUE(closed) << "the bridge stopped answering after " << page.ended() << " requests";
  // What was answered or let go of as the bridge stopped is queued for the main thread; once
  // that has run, nothing is held any more.
  for (;;) {
    {
      std::lock_guard lock(platform.mutex);
      if (platform.main_thread.empty()) break;
    }
    platform.run_main();
  }
  EXPECT_EQ(ledger.held, 0) << "deliveries still held after the window closed";
  EXPECT_EQ(ledger.off_main, 0) << "deliveries run or let go of off the main thread";
  EXPECT_EQ(ledger.twice, 0);
  int complete = 0;
  for (const auto& r : page.requests()) {
    if (!r.complete) continue;
    ++complete;
    EXPECT_EQ(r.received, LocalService::body_size);
  }
  EXPECT_GT(complete, 0);
  const auto refused = call(*app, "app_name");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the host is closing");
  ASSERT_TRUE(app->finish().ok());
  service.let_go();
}

}  // namespace
}  // namespace kelvor::host
