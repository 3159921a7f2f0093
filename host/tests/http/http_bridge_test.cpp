// The HTTP bridge against a local server: the five operations, redirects and their scope,
// cancels, the cookie jar and the extra certificate authority; and the updater's fetches over
// the same engine.
#include "http/http_bridge.hpp"
#include "http/update_fetch.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for one answer; a bridge that never answers fails the test instead of hanging it.
struct Waiter {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  Responder responder() {
    return [p = promise](Answer a) { p->set_value(std::move(a)); };
  }
  Answer get() {
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from the bridge";
      return fail("timeout");
    }
    return future.get();
  }
};

Json request_text(std::string method, std::string url, Json headers = Json::array()) {
  return Json{{"method", std::move(method)}, {"url", std::move(url)}, {"headers", std::move(headers)}};
}

// The page's side of the protocol, synchronously.
class Client {
 public:
  explicit Client(HttpBridge& bridge) : bridge_(bridge) {}

  Answer open(const Json& request, Bytes body = {}) {
    Waiter w;
    bridge_.open(request.dump(), std::move(body), w.responder());
    return w.get();
  }
  Answer send(std::uint64_t rid) {
    Waiter w;
    bridge_.send(rid, w.responder());
    return w.get();
  }
  Answer read(std::uint64_t rid) {
    Waiter w;
    bridge_.read_body(rid, w.responder());
    return w.get();
  }
  // Opened and sent in one call.
  Answer open_and_send(const Json& request, const std::string& key, Bytes body = {}) {
    Waiter w;
    bridge_.open_and_send(request.dump(), std::move(body), key, w.responder());
    return w.get();
  }
  void cancel_body(std::uint64_t rid) {
    Waiter w;
    bridge_.cancel_body(rid, w.responder());
    EXPECT_TRUE(w.get().ok());
  }

  // Opens and sends; the sent reply, or the failure of either step.
  Result<Json> fetch(const Json& request, Bytes body = {}) {
    auto rid = open(request, std::move(body));
    if (!rid) return rid.error();
    auto sent = send(std::get<Json>(*rid).get<std::uint64_t>());
    if (!sent) return sent.error();
    return std::get<Json>(*sent);
  }

  // Reads a body to its end.
  Result<std::string> body(const Json& sent) {
    std::string out;
    for (;;) {
      auto chunk = read(sent["rid"].get<std::uint64_t>());
      if (!chunk) return chunk.error();
      if (const Json* end = std::get_if<Json>(&*chunk)) {
        EXPECT_TRUE(end->is_null());
        return out;
      }
      const Bytes& bytes = std::get<Bytes>(*chunk);
      out.append(bytes.begin(), bytes.end());
    }
  }

 private:
  HttpBridge& bridge_;
};

std::string header(const Json& sent, std::string_view name) {
  for (const Json& pair : sent["headers"]) {
    std::string n = pair[0];
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return pair[1];
  }
  return {};
}

class Server {
 public:
  explicit Server(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets environment variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old)
        setenv(name, old->c_str(), 1);
      else
        unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class HttpBridgeTest : public testing::Test {
 protected:
  HttpBridgeTest() {
    server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_header_value("x-test"), "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("x-method", req.method);
      res.set_content(req.body, req.get_header_value("content-type"));
    });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(big, "application/octet-stream");
    });
    server.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
      ++hops;
    });
    server.Post("/see-other",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect(base_path("/method"), 303); });
    server.Get("/method", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + std::to_string(req.body.size()), "text/plain");
    });
    server.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(other_port) + "/hello");
    });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      released.wait_for(lock, 10s, [this] { return release; });
      res.set_content("late", "text/plain");
    });
    server.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "jar=kept; Max-Age=3600; Path=/");
    });
    server.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    other.Get("/hello", [this](const httplib::Request&, httplib::Response& res) {
      ++other_hits;
      res.set_content("other", "text/plain");
    });
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  }
  ~HttpBridgeTest() override {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }

  static std::string base_path(const std::string& path) { return path; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(running.port()) + path; }
  TransferOptions options() const { return {.scope_base = url(""), .trust = {}, .cookie_file = {}}; }

  std::string big = std::string(3 << 20, '\0');
  std::atomic<int> hops = 0;
  std::atomic<int> other_hits = 0;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;

  httplib::Server server;
  httplib::Server other;
  Server running{server};
  Server running_other{other};
  int other_port = running_other.port();
};

TEST_F(HttpBridgeTest, CarriesARequestAndItsReply) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto sent =
      client.fetch(request_text("GET", url("/hello"), Json::array({Json::array({"X-Test", "from the page"})})));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ((*sent)["status"], 200);
  EXPECT_EQ((*sent)["statusText"], "OK");
  EXPECT_EQ((*sent)["url"], url("/hello"));
  EXPECT_EQ(header(*sent, "content-type"), "text/plain");
  EXPECT_EQ(*client.body(*sent), "hello from the page");
  EXPECT_EQ(bridge.open_resources(), 0u);

  // A body of any bytes goes out as given, with the page's content type only.
  const std::string payload("\0binary\xff{\"a\":1}", 14);
  const auto posted =
      client.fetch(request_text("POST", url("/echo"), Json::array({Json::array({"content-type", "application/json"})})),
                   Bytes(payload.begin(), payload.end()));
  ASSERT_TRUE(posted.ok()) << posted.error().message;
  EXPECT_EQ((*posted)["status"], 201);
  EXPECT_EQ(header(*posted, "x-method"), "POST");
  EXPECT_EQ(header(*posted, "content-type"), "application/json");
  EXPECT_EQ(*client.body(*posted), payload);
}

TEST_F(HttpBridgeTest, ReadsALargeBodyInChunksWhileTheTransferIsHeldBack) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto sent = client.fetch(request_text("GET", url("/big")));
  ASSERT_TRUE(sent.ok());
  std::this_thread::sleep_for(200ms);  // let the reply outrun the reads and fill the buffer
  EXPECT_EQ(*client.body(*sent), big);
  EXPECT_EQ(bridge.open_resources(), 0u);
}

TEST_F(HttpBridgeTest, NoContentHasNothingToReadAndCancellingTheBodyFreesIt) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto sent = client.fetch(request_text("GET", url("/empty")));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ((*sent)["status"], 204);
  EXPECT_EQ(bridge.open_resources(), 1u);
  client.cancel_body((*sent)["rid"]);
  EXPECT_EQ(bridge.open_resources(), 0u);
  EXPECT_FALSE(client.read((*sent)["rid"]).ok()) << "a cancelled body is gone";
}

TEST_F(HttpBridgeTest, FollowsRedirectsWithinTheServiceAndReportsTheFinalUrl) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto sent = client.fetch(request_text("GET", url("/hop"), Json::array({Json::array({"x-test", "again"})})));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(hops, 1);
  EXPECT_EQ((*sent)["url"], url("/hello"));
  EXPECT_EQ(*client.body(*sent), "hello again");

  const auto see_other = client.fetch(request_text("POST", url("/see-other")), Bytes{1, 2, 3});
  ASSERT_TRUE(see_other.ok()) << see_other.error().message;
  EXPECT_EQ(*client.body(*see_other), "GET 0");
}

TEST_F(HttpBridgeTest, RefusesUrlsAndRedirectsOutsideTheService) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const std::string outside = "http://127.0.0.1:" + std::to_string(other_port) + "/hello";
  const auto opened = client.open(request_text("GET", outside));
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find(outside), std::string::npos) << opened.error().message;
  EXPECT_FALSE(client.open(request_text("GET", "file:///etc/passwd")).ok());

  const auto redirected = client.fetch(request_text("GET", url("/away")));
  ASSERT_FALSE(redirected.ok());
  EXPECT_NE(redirected.error().message.find(outside), std::string::npos) << redirected.error().message;
  EXPECT_EQ(other_hits, 0) << "nothing was sent out of scope";
  EXPECT_EQ(bridge.open_resources(), 0u);
}

TEST_F(HttpBridgeTest, RefusesMalformedRequestDescriptions) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const Json bad[] = {
      Json::array(),
      Json{{"url", url("/hello")}},
      request_text("GE T", url("/hello")),
      request_text("CONNECT", url("/hello")),
      request_text("GET", url("/hello"), Json::array({Json::array({"x-a", "b\r\nHost: evil"})})),
      request_text("GET", url("/hello"), Json::array({Json::array({"x a", "b"})})),
      request_text("GET", url("/hello"), Json{{"x", "y"}}),
  };
  for (const Json& request : bad) EXPECT_FALSE(client.open(request).ok()) << request;
  EXPECT_FALSE(client.send(12345).ok());
  EXPECT_EQ(bridge.open_resources(), 0u);
}

TEST_F(HttpBridgeTest, CancellingAWaitingRequestAnswersCancelledAndFreesIt) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto rid = client.open(request_text("GET", url("/slow")));
  ASSERT_TRUE(rid.ok());
  const std::uint64_t id = std::get<Json>(*rid);
  Waiter sent;
  bridge.send(id, sent.responder());
  Waiter cancelled;
  bridge.cancel_request(id, cancelled.responder());
  EXPECT_TRUE(cancelled.get().ok());
  const auto answer = sent.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Request cancelled");
  EXPECT_EQ(bridge.open_resources(), 0u);
}

TEST_F(HttpBridgeTest, OpenAndSendInOneAnswersASmallBodyWholeAndHoldsNothing) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const std::string payload("{\"a\":\"\xc3\xa9\"}");
  const auto sent = client.open_and_send(
      request_text("POST", url("/echo"), Json::array({Json::array({"content-type", "application/json"})})), "k1",
      Bytes(payload.begin(), payload.end()));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  const Json& reply = std::get<Json>(*sent);
  EXPECT_EQ(reply["status"], 201);
  EXPECT_EQ(header(reply, "x-method"), "POST");
  EXPECT_TRUE(reply["rid"].is_null());
  ASSERT_TRUE(reply["body"].is_binary());
  EXPECT_EQ(std::string(reply["body"].get_binary().begin(), reply["body"].get_binary().end()), payload);
  EXPECT_EQ(bridge.open_resources(), 0u);

  // The key is free again once answered; a 204 has an empty body and nothing held.
  const auto empty = client.open_and_send(request_text("GET", url("/empty")), "k1");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(std::get<Json>(*empty)["status"], 204);
  EXPECT_TRUE(std::get<Json>(*empty)["body"].get_binary().empty());
  EXPECT_EQ(bridge.open_resources(), 0u);

  // Out of scope, or without a usable key, nothing is sent.
  const std::string outside = "http://127.0.0.1:" + std::to_string(other_port) + "/hello";
  EXPECT_FALSE(client.open_and_send(request_text("GET", outside), "k2").ok());
  EXPECT_FALSE(client.open_and_send(request_text("GET", url("/hello")), "").ok());
  EXPECT_FALSE(client.open_and_send(request_text("GET", url("/hello")), std::string(65, 'k')).ok());
  EXPECT_EQ(other_hits, 0);
  EXPECT_EQ(bridge.open_resources(), 0u);
}

TEST_F(HttpBridgeTest, OpenAndSendInOneStreamsALargeBodyByItsId) {
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto sent = client.open_and_send(request_text("GET", url("/big")), "big");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  const Json& reply = std::get<Json>(*sent);
  EXPECT_FALSE(reply.contains("body"));
  ASSERT_TRUE(reply["rid"].is_number_unsigned());
  EXPECT_EQ(*client.body(reply), big);
  EXPECT_EQ(bridge.open_resources(), 0u);
}

TEST_F(HttpBridgeTest, OpenAndSendInOneIsCancelledByItsKeyWhileItWaits) {
  HttpBridge bridge(make_transfer_engine(options()));
  Waiter sent;
  bridge.open_and_send(request_text("GET", url("/slow")).dump(), {}, "slow", sent.responder());
  // A second request under the same key, while the first waits, is refused.
  Waiter twin;
  bridge.open_and_send(request_text("GET", url("/hello")).dump(), {}, "slow", twin.responder());
  EXPECT_FALSE(twin.get().ok());
  Waiter cancelled;
  bridge.cancel_key("slow", cancelled.responder());
  EXPECT_TRUE(cancelled.get().ok());
  const auto answer = sent.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Request cancelled");
  EXPECT_EQ(bridge.open_resources(), 0u);
  // A key that names nothing is cancelled without complaint.
  Waiter again;
  bridge.cancel_key("slow", again.responder());
  EXPECT_TRUE(again.get().ok());
}

TEST_F(HttpBridgeTest, NetworkFailuresFailTheSend) {
  TransferOptions opts = options();
  opts.scope_base = "http://127.0.0.1:1";
  HttpBridge bridge(make_transfer_engine(opts));
  Client client(bridge);
  EXPECT_FALSE(client.fetch(request_text("GET", "http://127.0.0.1:1/")).ok());
  EXPECT_FALSE(client.open_and_send(request_text("GET", "http://127.0.0.1:1/"), "k").ok());
  EXPECT_EQ(bridge.open_resources(), 0u);
}

// The engine holds a transfer to its request's limits: an endless body ends at the size limit,
// a trickle ends as a stall, each with its failure rather than running on.
TEST_F(HttpBridgeTest, TheEngineEndsEndlessAndTricklingTransfersAtTheirLimits) {
  // Shared with the server's threads, which may outlive this body by one piece.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  server.Get("/endless", [stop](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [stop](std::size_t, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, 'x');
      return !*stop && sink.write(piece.data(), piece.size());
    });
  });
  server.Get("/trickle", [stop](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [stop](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(100ms);
      return !*stop && sink.write("x", 1);
    });
  });
  struct Case {
    const char* path;
    TransferLimits limits;
    std::string failure;
  } cases[] = {
      {"/endless", {.max_body = 1 << 20}, body_too_large_failure(1 << 20)},
      {"/trickle", {.min_rate = 100, .stall_seconds = 1}, stalled_failure(1)},
  };
  auto engine = make_transfer_engine(options());
  for (const auto& c : cases) {
    auto parsed = parse_url(url(c.path));
    ASSERT_TRUE(parsed.ok());
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto done = std::make_shared<std::promise<Result<void>>>();
    TransferEvents events;
    events.on_data = [received](std::span<const std::uint8_t> piece) {
      *received += piece.size();
      return true;
    };
    events.on_done = [done](Result<void> r) { done->set_value(std::move(r)); };
    engine->start(HttpRequest{.method = "GET", .url = *parsed, .headers = {}, .body = {}, .limits = c.limits},
                  std::move(events));
    auto ended = done->get_future();
    // The bound only ends a broken run: without the limits these transfers never end.
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << c.path << " ran on past its limits";
    const Result<void> outcome = ended.get();
    ASSERT_FALSE(outcome.ok()) << c.path;
    EXPECT_EQ(outcome.error().message, c.failure) << c.path;
    if (c.limits.max_body) EXPECT_LE(received->load(), c.limits.max_body) << c.path;
  }
  *stop = true;
}

// A server that takes the connection and never finishes the handshake: the transfer ends at its
// connect time-out, with a failure that says so, not at the stall bound or after minutes.
TEST(HttpBridgeLimits, AHandshakeThatNeverEndsEndsAtTheConnectTimeOut) {
  // Connections wait in the listener's queue, connected and never answered.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto engine = make_transfer_engine({.scope_base = base, .trust = {}, .cookie_file = {}});
  const Url target = *parse_url(base + "/manager/latest.json");
  auto done = std::make_shared<std::promise<Result<void>>>();
  TransferEvents events;
  events.on_done = [done](Result<void> r) { done->set_value(std::move(r)); };
  engine->start(HttpRequest{.method = "GET",
                            .url = target,
                            .headers = {},
                            .body = {},
                            .limits = {.min_rate = 64, .stall_seconds = 30, .connect_seconds = 1}},
                std::move(events));
  auto ended = done->get_future();
  // The bound only ends a broken run: without the time-out the handshake waits for minutes.
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the handshake held the transfer";
  const Result<void> outcome = ended.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, connect_timeout_failure(target, 1));
  engine.reset();
  ::close(listener);
}

// One of the updater's fetches, waited for.
Result<updater::FetchReply> fetch_now(const updater::Fetch& fetch, const std::string& url) {
  auto done = std::make_shared<std::promise<Result<updater::FetchReply>>>();
  auto answer = done->get_future();
  fetch(url, {}, updater::FetchSink{}, [done](Result<updater::FetchReply> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(20s) != std::future_status::ready) return fail("no answer from the fetch");
  return answer.get();
}

// The updater's fetches share the engine but not the page's cookie jar: none of its cookies go
// out with them, and what their replies set is not kept.
TEST_F(HttpBridgeTest, TheUpdatersFetchesNeitherSendNorKeepCookies) {
  server.Get("/feed-sets-cookie", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "feed=kept; Max-Age=3600; Path=/");
    res.set_content("{}", "application/json");
  });
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto set = client.fetch(request_text("GET", url("/set-cookie")));
  ASSERT_TRUE(set.ok());
  ASSERT_TRUE(client.body(*set).ok());

  const updater::Fetch fetch = fetch_through(bridge.engine(), [](const Url&) -> Result<void> { return {}; });
  const auto echoed = fetch_now(fetch, url("/cookie"));
  ASSERT_TRUE(echoed.ok()) << echoed.error().message;
  EXPECT_EQ(echoed->body, "") << "the page's cookie went out with the updater's fetch";
  ASSERT_TRUE(fetch_now(fetch, url("/feed-sets-cookie")).ok());

  const auto page = client.fetch(request_text("GET", url("/cookie")));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(*client.body(*page), "jar=kept") << "the feed's cookie was kept";
}

// The updater's first address passes its rule before anything is sent, as its redirects do.
TEST_F(HttpBridgeTest, TheUpdatersFirstAddressPassesItsRuleBeforeAnyConnection) {
  HttpBridge bridge(make_transfer_engine(options()));
  const updater::Fetch fetch = fetch_through(bridge.engine(), update_address_rule(false));
  const auto refused = fetch_now(fetch, url("/hop"));  // http, and on this machine
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find(url("/hop")), std::string::npos) << refused.error().message;
  EXPECT_EQ(hops, 0) << "the refused address was fetched";
}

// Proxy variables are not configuration: the service is reached directly even when they name a
// proxy (here one that is not there).
TEST_F(HttpBridgeTest, ProxyVariablesOfTheEnvironmentAreNotHonoured) {
  const ScopedEnv env{{"http_proxy", "http://127.0.0.1:1"},
                      {"https_proxy", "http://127.0.0.1:1"},
                      {"HTTPS_PROXY", "http://127.0.0.1:1"},
                      {"ALL_PROXY", "http://127.0.0.1:1"},
                      {"all_proxy", "http://127.0.0.1:1"}};
  HttpBridge bridge(make_transfer_engine(options()));
  Client client(bridge);
  const auto sent = client.fetch(request_text("GET", url("/hello")));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(*client.body(*sent), "hello ");
}

TEST_F(HttpBridgeTest, CookieJarOutlivesTheBridge) {
  const fs::path dir = fs::path(testing::TempDir()) / "bridge-cookies";
  fs::remove_all(dir);
  TransferOptions opts = options();
  opts.cookie_file = dir / ".cookies";
  {
    HttpBridge bridge(make_transfer_engine(opts));
    Client client(bridge);
    const auto set = client.fetch(request_text("GET", url("/set-cookie")));
    ASSERT_TRUE(set.ok());
    ASSERT_TRUE(client.body(*set).ok());
    const auto echoed = client.fetch(request_text("GET", url("/cookie")));
    EXPECT_EQ(*client.body(*echoed), "jar=kept");
  }
  ASSERT_TRUE(fs::exists(opts.cookie_file));
  HttpBridge again(make_transfer_engine(opts));
  Client client(again);
  const auto echoed = client.fetch(request_text("GET", url("/cookie")));
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(*client.body(*echoed), "jar=kept");
  fs::remove_all(dir);
}

// The development authority's files, and an engine for a service on loopback that trusts it
// besides the system's authorities.
const fs::path pki = KELVOR_TEST_PKI;
bool have_pki() { return fs::exists(pki / "server.pem"); }
httplib::SSLServer tls_server() { return {(pki / "server.pem").c_str(), (pki / "server.key").c_str()}; }
std::string tls_base(const Server& running) { return "https://127.0.0.1:" + std::to_string(running.port()); }
TransferOptions trusting(const std::string& base) {
  return {.scope_base = base, .trust = {.extra_ca_pem = read_text(pki / "ca.pem")}, .cookie_file = {}};
}

// The build's own certificate authority is trusted besides the system's, from its text alone.
TEST(HttpBridgeTls, TrustsTheExtraAuthorityOnly) {
  if (!have_pki()) GTEST_SKIP() << "no development certificate authority in this build";
  httplib::SSLServer tls = tls_server();
  tls.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  tls.set_keep_alive_max_count(1);
  Server running{tls};
  const std::string base = tls_base(running);

  HttpBridge trusting_bridge(make_transfer_engine(trusting(base)));
  Client client(trusting_bridge);
  // The server closes every connection after one request, so each call makes a new
  // connection that must find the authority again.
  for (int call = 0; call < 3; ++call) {
    const auto sent = client.fetch(request_text("GET", base + "/hello"));
    ASSERT_TRUE(sent.ok()) << "call " << call << ": " << sent.error().message;
    EXPECT_EQ(*client.body(*sent), "secure");
  }

  HttpBridge system_only(make_transfer_engine({.scope_base = base, .trust = {}, .cookie_file = {}}));
  Client plain(system_only);
  EXPECT_FALSE(plain.fetch(request_text("GET", base + "/hello")).ok());
}

// A service may close a kept connection at any moment it stands idle, and the client only finds
// out when it sends on it. libcurl tries again, but on the next kept connection, which may be
// closed too; after a few such it gives up. The engine then sends once more on a new connection,
// so the page is not told of a failure for it.
TEST(HttpBridgeTls, ARequestOutlivesEveryKeptConnectionTheServiceClosed) {
  if (!have_pki()) GTEST_SKIP() << "no development certificate authority in this build";
  httplib::SSLServer tls = tls_server();
  std::atomic<int> answered = 0;
  tls.Get("/nap", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(100ms);  // long enough that each request needs a connection of its own
    res.set_content("ok", "text/plain");
  });
  tls.Post("/beat", [&](const httplib::Request&, httplib::Response& res) {
    ++answered;
    res.set_content("{}", "application/json");
  });
  // Every connection closed as soon as its reply is out, without saying so in the reply.
  tls.set_keep_alive_timeout(0);
  tls.new_task_queue = [] { return new httplib::ThreadPool(16); };
  Server running{tls};
  const std::string base = tls_base(running);

  HttpBridge bridge(make_transfer_engine(trusting(base)));
  Client client(bridge);
  std::vector<Waiter> naps(10);  // ten kept connections, each closed by now
  for (std::size_t i = 0; i < naps.size(); ++i) {
    bridge.open_and_send(request_text("GET", base + "/nap").dump(), {}, "nap-" + std::to_string(i),
                         naps[i].responder());
  }
  for (auto& nap : naps) ASSERT_TRUE(nap.get().ok());
  const auto beat = client.fetch(request_text("POST", base + "/beat"), Bytes{'{', '}'});
  ASSERT_TRUE(beat.ok()) << beat.error().message;
  EXPECT_EQ((*beat)["status"], 200);
  EXPECT_EQ(*client.body(*beat), "{}");
  EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace kelvor::host
