#include "http/http_bridge.hpp"

#include <optional>
#include <vector>

namespace kelvor::host {
namespace {

// Replies are held back from the wire once this much is buffered and unread.
constexpr std::size_t buffer_limit = 1 << 20;
// The largest chunk one read hands the page, and the largest body an open-and-send answer
// carries whole.
constexpr std::size_t chunk_limit = 256 * 1024;
// The page's own names for requests sent with their open.
constexpr std::size_t key_limit = 64;

Json sent_reply(const TransferHead& head, std::uint64_t body_id) {
  Json list = Json::array();
  for (const auto& [name, value] : head.headers) list.push_back(Json::array({name, value}));
  return Json{{"status", head.status},
              {"statusText", head.status_text},
              {"url", head.url},
              {"headers", list},
              {"rid", body_id}};
}

}  // namespace

struct HttpBridge::Pending {
  std::uint64_t id = 0;
  std::uint64_t body_id = 0;
  std::optional<HttpRequest> request;  // until it is sent
  std::optional<TransferId> transfer;  // while the engine carries it
  Responder on_sent;                   // waiting for status and headers
  Responder on_chunk;                  // waiting for the next chunk
  std::string key;                     // opened and sent in one: the page's name for it
  std::optional<TransferHead> head;    // in, not yet answered (open and send in one)
  Bytes buffered;
  bool held = false;  // the engine holds the body back until the page reads
  bool finished = false;
  std::optional<std::string> failure;
};

HttpBridge::HttpBridge(std::unique_ptr<TransferEngine> engine, std::function<std::uint64_t()> draw_id)
    : engine_(std::move(engine)), draw_id_(std::move(draw_id)) {}

// The engine goes first: its worker stops, and with it every event that could reach a request.
// A task still running there as it stops may reach the engine through engine_ (a close
// cancelling, a drop), so the engine is destroyed while engine_ still holds it, and only then
// let go of; reset() would clear the pointer first.
HttpBridge::~HttpBridge() {
  delete engine_.get();
  (void)engine_.release();
}

std::size_t HttpBridge::open_resources() {
  std::lock_guard lock(count_mutex_);
  return resource_count_;
}

void HttpBridge::open(std::string request, Bytes body, Responder respond) {
  auto checked = read_request_description(request, std::move(body), engine_->scope());
  if (!checked) {
    respond(checked.error());
    return;
  }
  auto p = std::make_shared<Pending>();
  p->request = std::move(checked.value());
  engine_->post([this, p, respond = std::move(respond)] {
    p->id = new_id();
    by_id_.emplace(p->id, p);
    {
      std::lock_guard lock(count_mutex_);
      ++resource_count_;
    }
    respond(Reply{Json(p->id)});
  });
}

void HttpBridge::send(std::uint64_t rid, Responder respond) {
  engine_->post([this, rid, respond = std::move(respond)]() mutable {
    const auto it = by_id_.find(rid);
    if (it == by_id_.end()) {
      respond(fail("http_send: no pending request " + std::to_string(rid)));
      return;
    }
    const std::shared_ptr<Pending> p = it->second;
    if (!p->request) {
      respond(fail("http_send: request " + std::to_string(rid) + " was already sent"));
      return;
    }
    p->body_id = new_id();
    p->on_sent = std::move(respond);
    start(p);
  });
}

void HttpBridge::open_and_send(std::string request, Bytes body, std::string key, Responder respond) {
  if (key.empty() || key.size() > key_limit) {
    respond(fail("http_open: the request's key must be a text of 1 to 64 characters"));
    return;
  }
  auto checked = read_request_description(request, std::move(body), engine_->scope());
  if (!checked) {
    respond(checked.error());
    return;
  }
  auto p = std::make_shared<Pending>();
  p->request = std::move(checked.value());
  p->key = std::move(key);
  engine_->post([this, p, respond = std::move(respond)]() mutable {
    if (by_key_.contains(p->key)) {
      respond(fail("http_open: a request named " + p->key + " is already waiting"));
      return;
    }
    p->id = new_id();
    p->body_id = new_id();
    by_id_.emplace(p->id, p);
    by_key_.emplace(p->key, p);
    {
      std::lock_guard lock(count_mutex_);
      ++resource_count_;
    }
    p->on_sent = std::move(respond);
    start(p);
  });
}

// Open and send in one: the head is answered, with the body whole when it is in and small, or
// with the body's id to read the rest by.
void HttpBridge::answer_sent(const std::shared_ptr<Pending>& p) {
  if (!p->on_sent || !p->head) return;
  Responder respond = std::move(p->on_sent);
  p->on_sent = nullptr;
  by_key_.erase(p->key);
  Json reply = sent_reply(*p->head, p->body_id);
  p->head.reset();
  if (p->finished && !p->failure && p->buffered.size() <= chunk_limit) {
    reply["rid"] = nullptr;
    reply["body"] = Json::binary(std::move(p->buffered));
    p->buffered.clear();
    drop(*p);
  } else {
    by_id_.erase(p->id);
    by_body_id_.emplace(p->body_id, p);
  }
  respond(Reply{std::move(reply)});
}

void HttpBridge::start(const std::shared_ptr<Pending>& p) {
  std::weak_ptr<Pending> weak = p;
  TransferEvents events;
  events.on_head = [this, weak](const TransferHead& head) {
    const auto p = weak.lock();
    if (!p || !p->on_sent) return;
    if (!p->key.empty()) {
      p->head = head;
      // A body of a small declared length is waited for, to go with the head. Of any other, what
      // ends in the same turn of the worker goes with it: the answer waits for the next turn.
      if (head.content_length && *head.content_length <= chunk_limit) return;
      engine_->post([this, weak] {
        if (const auto held = weak.lock()) answer_sent(held);
      });
      return;
    }
    // From now on the transfer is known by its body's id.
    by_id_.erase(p->id);
    by_body_id_.emplace(p->body_id, p);
    Responder respond = std::move(p->on_sent);
    p->on_sent = nullptr;
    respond(Reply{sent_reply(head, p->body_id)});
  };
  events.on_data = [weak](std::span<const std::uint8_t> data) {
    const auto p = weak.lock();
    if (!p) return true;
    if (p->on_chunk && p->buffered.empty()) {
      Responder respond = std::move(p->on_chunk);
      p->on_chunk = nullptr;
      respond(Reply{Bytes(data.begin(), data.end())});
      return true;
    }
    if (p->buffered.size() >= buffer_limit) {
      p->held = true;
      return false;
    }
    p->buffered.insert(p->buffered.end(), data.begin(), data.end());
    return true;
  };
  events.on_done = [this, weak](Result<void> done) {
    const auto p = weak.lock();
    if (!p) return;
    p->transfer.reset();
    if (p->on_sent && p->head) {
      // Open and send in one, the head not yet answered: answer it now, with the body if whole.
      if (!done) p->failure = done.error().message;
      p->finished = done.ok();
      answer_sent(p);
      return;
    }
    // Resources are freed before the page hears the answer, so that what it sees next is
    // already consistent.
    if (p->on_sent) {
      // Never got as far as a reply: the request fails and is gone.
      Responder respond = std::move(p->on_sent);
      p->on_sent = nullptr;
      drop(*p);
      respond(done ? Answer(fail("no reply")) : Answer(done.error()));
      return;
    }
    if (!done) p->failure = done.error().message;
    p->finished = done.ok();
    if (p->on_chunk && p->buffered.empty()) {
      Responder respond = std::move(p->on_chunk);
      p->on_chunk = nullptr;
      drop(*p);
      respond(p->failure ? Answer(fail(*p->failure)) : Answer(Reply{Json(nullptr)}));
    }
  };
  HttpRequest request = std::move(*p->request);
  p->request.reset();
  p->transfer = engine_->start(std::move(request), std::move(events));
}

void HttpBridge::read_body(std::uint64_t rid, Responder respond) {
  engine_->post([this, rid, respond = std::move(respond)]() mutable {
    const auto it = by_body_id_.find(rid);
    if (it == by_body_id_.end()) {
      respond(fail("http_read_body: no reply body " + std::to_string(rid)));
      return;
    }
    const std::shared_ptr<Pending> p = it->second;
    if (p->on_chunk) {
      respond(fail("http_read_body: a read of body " + std::to_string(rid) + " is already waiting"));
      return;
    }
    if (!p->buffered.empty()) {
      Bytes chunk;
      if (p->buffered.size() <= chunk_limit) {
        chunk.swap(p->buffered);
      } else {
        chunk.assign(p->buffered.begin(), p->buffered.begin() + chunk_limit);
        p->buffered.erase(p->buffered.begin(), p->buffered.begin() + chunk_limit);
      }
      respond(Reply{std::move(chunk)});
      if (p->held && p->buffered.size() < buffer_limit && p->transfer) {
        p->held = false;
        engine_->resume(*p->transfer);
      }
      return;
    }
    if (p->failure) {
      drop(*p);
      respond(fail(*p->failure));
      return;
    }
    if (p->finished) {
      drop(*p);
      respond(Reply{Json(nullptr)});
      return;
    }
    p->on_chunk = std::move(respond);
  });
}

void HttpBridge::drop(Pending& p) {
  if (p.transfer) engine_->cancel(*p.transfer);
  p.transfer.reset();
  if (!p.key.empty()) {
    if (const auto it = by_key_.find(p.key); it != by_key_.end() && it->second.get() == &p) by_key_.erase(it);
  }
  const std::size_t removed = by_id_.erase(p.id) + (p.body_id ? by_body_id_.erase(p.body_id) : 0);
  if (removed > 0) {
    std::lock_guard lock(count_mutex_);
    resource_count_ -= 1;
  }
}

// A request given up before its answer: dropped, and whoever waits for it told so. The
// pointer is held here because dropping removes it from the tables.
void HttpBridge::cancel(std::shared_ptr<Pending> p) {
  Responder waiting = std::move(p->on_sent);
  p->on_sent = nullptr;
  drop(*p);
  if (waiting) waiting(fail(std::string(request_cancelled)));
}

void HttpBridge::cancel_request(std::uint64_t rid, Responder respond) {
  engine_->post([this, rid, respond = std::move(respond)] {
    if (const auto it = by_id_.find(rid); it != by_id_.end()) cancel(it->second);
    respond(Reply{Json(nullptr)});
  });
}

void HttpBridge::cancel_key(std::string key, Responder respond) {
  engine_->post([this, key = std::move(key), respond = std::move(respond)] {
    if (const auto it = by_key_.find(key); it != by_key_.end()) cancel(it->second);
    respond(Reply{Json(nullptr)});
  });
}

void HttpBridge::cancel_body(std::uint64_t rid, Responder respond) {
  engine_->post([this, rid, respond = std::move(respond)] {
    if (const auto it = by_body_id_.find(rid); it != by_body_id_.end()) {
      const std::shared_ptr<Pending> p = it->second;
      Responder waiting = std::move(p->on_chunk);
      p->on_chunk = nullptr;
      drop(*p);
      if (waiting) waiting(fail(std::string(request_cancelled)));
    }
    respond(Reply{Json(nullptr)});
  });
}

void HttpBridge::close(std::uint64_t rid, Responder respond) {
  engine_->post([this, rid, respond = std::move(respond)]() mutable {
    const bool request = by_id_.contains(rid);
    if (request) {
      cancel_request(rid, std::move(respond));
    } else {
      cancel_body(rid, std::move(respond));
    }
  });
}

void HttpBridge::drop_all() {
  engine_->post([this] {
    std::vector<std::shared_ptr<Pending>> held;
    for (const auto& [id, p] : by_id_) held.push_back(p);
    for (const auto& [id, p] : by_body_id_) held.push_back(p);
    for (const auto& [key, p] : by_key_) held.push_back(p);
    for (const auto& p : held) {
      p->on_sent = nullptr;
      p->on_chunk = nullptr;
      drop(*p);
    }
  });
}

void HttpBridge::register_with(Router& router) {
  router.add({.name = "http_open", .run = [this](Call call, Responder respond) {
                const auto it = call.headers.find("x-kelvor-request");
                if (it == call.headers.end()) {
                  respond(fail("http_open: missing the x-kelvor-request header"));
                  return;
                }
                // With a key the request is sent at once and the call answers as http_send does.
                if (const auto send_as = call.headers.find("x-kelvor-send"); send_as != call.headers.end()) {
                  open_and_send(it->second, std::move(call.body), send_as->second, std::move(respond));
                  return;
                }
                open(it->second, std::move(call.body), std::move(respond));
              }});
  const auto with_rid = [](auto op) {
    return [op](Call call, Responder respond) { op(call.args["rid"].get<std::uint64_t>(), std::move(respond)); };
  };
  router.add({.name = "http_send", .number_args = {"rid"}, .run = with_rid([this](std::uint64_t rid, Responder r) {
                                                             send(rid, std::move(r));
                                                           })});
  router.add({.name = "http_read_body", .number_args = {"rid"}, .run = with_rid([this](std::uint64_t rid, Responder r) {
                                                                  read_body(rid, std::move(r));
                                                                })});
  // By the id of an opened request, or by the key of one opened and sent in one.
  router.add({.name = "http_cancel_request", .run = [this](Call call, Responder respond) {
                const Json& args = call.args;
                if (args.is_object() && args.contains("key") && args["key"].is_string()) {
                  cancel_key(args["key"].get<std::string>(), std::move(respond));
                } else if (args.is_object() && args.contains("rid") && args["rid"].is_number_unsigned()) {
                  cancel_request(args["rid"].get<std::uint64_t>(), std::move(respond));
                } else {
                  respond(fail("http_cancel_request takes a request's rid or key"));
                }
              }});
  router.add({.name = "http_cancel_body",
              .number_args = {"rid"},
              .run = with_rid([this](std::uint64_t rid, Responder r) { cancel_body(rid, std::move(r)); })});
}

}  // namespace kelvor::host
