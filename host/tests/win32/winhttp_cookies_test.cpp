// The WinHTTP engine's cookie jar against a small server in the test itself: the jar's cookies
// go out on every hop (once: WinHTTP's own are off), every hop's Set-Cookie comes in, redirects
// too, and the jar file outlives the engine; a request may go without the jar. And the engine's
// connect time-out, against a server that never answers.
#include "http/transfer.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

// One connection at a time, closed after each reply; records each request's path and its
// Cookie header lines ("|" between them, so a second line shows).
class CookieServer {
 public:
  CookieServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(listener_, 8) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~CookieServer() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }

  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> take_seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  static std::string reply(const std::string& path) {
    const std::string end = "Content-Length: 2\r\nConnection: close\r\n\r\nok";
    if (path == "/login") {
      return "HTTP/1.1 302 Found\r\nLocation: /home\r\nSet-Cookie: sid=abc; Path=/; Max-Age=3600; HttpOnly\r\n" + end;
    }
    if (path == "/home") return "HTTP/1.1 200 OK\r\nSet-Cookie: theme=dark\r\n" + end;
    if (path == "/logout") return "HTTP/1.1 200 OK\r\nSet-Cookie: theme=; Max-Age=0\r\n" + end;
    return "HTTP/1.1 200 OK\r\n" + end;
  }

  void serve() {
    for (;;) {
      const SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t from = request.find(' ') + 1;
      const std::string path = request.substr(from, request.find(' ', from) - from);
      std::string cookies;
      for (std::size_t at = request.find("\r\n"); at != std::string::npos; at = request.find("\r\n", at + 2)) {
        const std::size_t end = request.find("\r\n", at + 2);
        const std::string line = request.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        if (line.size() > 7 && _strnicmp(line.c_str(), "cookie:", 7) == 0) {
          cookies += (cookies.empty() ? "" : "|") + line.substr(line.find_first_not_of(' ', 7));
        }
      }
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(path + " " + cookies);
      }
      const std::string answer = reply(path);
      send(s, answer.data(), static_cast<int>(answer.size()), 0);
      shutdown(s, SD_SEND);
      closesocket(s);
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

void fetch(TransferEngine& engine, const std::string& url, bool cookies = true) {
  auto parsed = parse_url(url);
  ASSERT_TRUE(parsed.ok()) << url;
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto ended = done->get_future();
  TransferEvents events;
  events.on_data = [](std::span<const std::uint8_t>) { return true; };
  events.on_done = [done](Result<void> outcome) { done->set_value(std::move(outcome)); };
  engine.start(HttpRequest{.method = "GET", .url = *parsed, .headers = {}, .body = {}, .cookies = cookies},
               std::move(events));
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready) << url;
  const Result<void> outcome = ended.get();
  ASSERT_TRUE(outcome.ok()) << url << ": " << outcome.error().message;
}

TEST(WinHttpCookies, TheJarGoesOutOnEveryHopAndOutlivesTheEngine) {
  CookieServer server;
  const fs::path dir = fs::temp_directory_path() / "winhttp-cookies";
  fs::remove_all(dir);
  const TransferOptions options{.scope_base = server.base(), .trust = {}, .cookie_file = dir / ".cookies"};
  {
    auto engine = make_transfer_engine(options);
    fetch(*engine, server.base() + "/login");
    fetch(*engine, server.base() + "/echo");
  }
  EXPECT_EQ(server.take_seen(), (std::vector<std::string>{"/login ", "/home sid=abc", "/echo sid=abc; theme=dark"}));
  std::ifstream in(options.cookie_file, std::ios::binary);
  const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  EXPECT_NE(saved.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t"), std::string::npos) << saved;

  // The next engine starts from the file, and a deletion is saved too.
  {
    auto engine = make_transfer_engine(options);
    fetch(*engine, server.base() + "/echo");
    fetch(*engine, server.base() + "/logout");
  }
  {
    auto engine = make_transfer_engine(options);
    fetch(*engine, server.base() + "/echo");
  }
  EXPECT_EQ(server.take_seen(),
            (std::vector<std::string>{"/echo sid=abc; theme=dark", "/logout sid=abc; theme=dark", "/echo sid=abc"}));
  fs::remove_all(dir);
}

// The updater's requests go without the jar: none of its cookies out, none of theirs in.
TEST(WinHttpCookies, ARequestWithoutCookiesNeitherSendsNorKeepsThem) {
  CookieServer server;
  auto engine = make_transfer_engine({.scope_base = server.base(), .trust = {}, .cookie_file = {}});
  fetch(*engine, server.base() + "/home");          // the jar's: theme=dark
  fetch(*engine, server.base() + "/login", false);  // sid, not kept
  fetch(*engine, server.base() + "/echo", true);
  EXPECT_EQ(server.take_seen(), (std::vector<std::string>{"/home ", "/login ", "/home ", "/echo theme=dark"}));
}

// A server that takes the connection and never finishes the TLS handshake: the hop ends at its
// connect time-out with its own failure, not when WinHTTP's own waits run out.
TEST(WinHttpLimits, AHandshakeThatNeverEndsEndsAtTheConnectTimeOut) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // Connections wait in the listener's queue, connected and never answered.
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const Url target = *parse_url(base + "/manager/latest.json");
  {
    auto engine = make_transfer_engine({.scope_base = base, .trust = {}, .cookie_file = {}});
    auto done = std::make_shared<std::promise<Result<void>>>();
    TransferEvents events;
    events.on_done = [done](Result<void> outcome) { done->set_value(std::move(outcome)); };
    engine->start(HttpRequest{.method = "GET",
                              .url = target,
                              .headers = {},
                              .body = {},
                              .limits = {.min_rate = 64, .stall_seconds = 30, .connect_seconds = 1}},
                  std::move(events));
    auto ended = done->get_future();
    // The bound only ends a broken run: without the time-out the handshake waits far longer.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the handshake held the hop";
    const Result<void> outcome = ended.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, connect_timeout_failure(target, 1));
  }
  closesocket(listener);
  WSACleanup();
}

}  // namespace
}  // namespace kelvor::host
