// The transfer engine over WinHTTP. Each transfer does its blocking WinHTTP calls on an I/O
// thread of its own; every event is handed to the engine's one worker, so the thread rules
// are those of every engine. Redirects are never followed by WinHTTP: each hop's Location
// goes through the core's redirect rule and scope, as on Linux.
#include "http/transfer.hpp"

#include "base/identity.hpp"
#include "http/cookie_jar.hpp"
#include "wide.hpp"
#include "winhttp_head.hpp"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelvor::host {
namespace {

using win32::narrow;
using win32::widen;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string system_error(DWORD code) {
  if (code == ERROR_WINHTTP_SECURE_FAILURE) return "the server's certificate is not trusted";
  if (code == ERROR_WINHTTP_TIMEOUT) return "the server did not answer in time";
  if (code == ERROR_WINHTTP_CANNOT_CONNECT) return "cannot connect to the server";
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) return "the server's name is not known";
  return "the transfer failed (WinHTTP error " + std::to_string(code) + ")";
}

// The extra certificate authority, as a store of its own: trusted besides the system's.
class ExtraAuthority {
 public:
  explicit ExtraAuthority(const std::string& text) {
    if (text.empty()) return;
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store_) return;
    // Every certificate of the PEM file.
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
      const std::size_t stop = text.find(end, at);
      if (stop == std::string::npos) break;
      const std::string block = text.substr(at, stop + end.size() - at);
      DWORD size = 0;
      if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
        continue;
      }
      std::string der(size, '\0');
      if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        continue;
      }
      if (CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_ALWAYS, nullptr)) {
        ++count_;
      }
    }
    if (count_ == 0) return;
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof(config);
    config.hExclusiveRoot = store_;
    if (CertCreateCertificateChainEngine(&config, &engine_)) return;
    // Windows 7's layout ends before dwExclusiveFlags, which stays zero here anyway; some
    // systems (Wine among them) take only that one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    if (!CertCreateCertificateChainEngine(&config, &engine_)) engine_ = nullptr;
  }
  ~ExtraAuthority() {
    if (engine_) CertFreeCertificateChainEngine(engine_);
    if (store_) CertCloseStore(store_, 0);
  }
  ExtraAuthority(const ExtraAuthority&) = delete;
  ExtraAuthority& operator=(const ExtraAuthority&) = delete;

  [[nodiscard]] bool active() const { return engine_ != nullptr; }

  // The certificate is good for `host` under the system's roots or under the extra one.
  [[nodiscard]] bool trusts(PCCERT_CONTEXT certificate, const std::wstring& host) const {
    return verify(nullptr, certificate, host) || (engine_ && verify(engine_, certificate, host));
  }

 private:
  static bool verify(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, const std::wstring& host) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain)) {
      return false;
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    bool ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
    if (!ok && status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) && names_address(certificate, host)) {
      // Some systems (Wine among them) match a name only against the certificate's DNS names:
      // an address is matched against its address entries above, every other check is still
      // the system's.
      ssl.fdwChecks = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      status = CERT_CHAIN_POLICY_STATUS{};
      status.cbSize = sizeof(status);
      ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
    }
    CertFreeCertificateChain(chain);
    return ok;
  }

  // `host` is an IPv4 or IPv6 address that the certificate's subject alternative names list.
  static bool names_address(PCCERT_CONTEXT certificate, const std::wstring& host) {
    std::string address;
    IN_ADDR v4{};
    IN6_ADDR v6{};
    if (InetPtonW(AF_INET, host.c_str(), &v4) == 1) {
      address.assign(reinterpret_cast<const char*>(&v4), sizeof(v4));
    } else if (InetPtonW(AF_INET6, host.c_str(), &v6) == 1) {
      address.assign(reinterpret_cast<const char*>(&v6), sizeof(v6));
    } else {
      return false;
    }
    const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                        certificate->pCertInfo->rgExtension);
    if (!extension) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
      return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
      found =
          entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
          std::string_view(reinterpret_cast<const char*>(entry.IPAddress.pbData), entry.IPAddress.cbData) == address;
    }
    LocalFree(names);
    return found;
  }

  HCERTSTORE store_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
  int count_ = 0;
};

class WinHttpEngine final : public TransferEngine {
 public:
  explicit WinHttpEngine(TransferOptions options);
  ~WinHttpEngine() override;

  TransferId start(HttpRequest request, TransferEvents events) override;
  void cancel(TransferId id) override;
  void resume(TransferId id) override;
  void post(std::function<void()> task) override;
  [[nodiscard]] const UrlScope& scope() const override { return scope_; }

 private:
  struct Job {
    TransferId id = 0;
    HttpRequest request;
    TransferEvents events;
    std::atomic<bool> cancelled{false};  // set on the worker; read by the I/O thread
    std::atomic<bool> untrusted{false};
    // The hop's connection is made, TLS handshake included (the request is about to go out); or
    // the worker gave up waiting for it. A hop's deadline names its number.
    std::atomic<bool> connected{false};
    std::atomic<bool> connect_timed_out{false};
    std::atomic<std::uint64_t> hop_number{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool resumed = false;
    HINTERNET open_request = nullptr;  // under `mutex`, so cancel can break a blocking call
    std::thread io;
  };

  void run();
  void expire_connect_deadlines();
  bool on_worker() const { return std::this_thread::get_id() == worker_id_; }
  void transfer(const std::shared_ptr<Job>& job);
  Result<void> hop(const std::shared_ptr<Job>& job, bool& redirected);
  // Runs `event` on the worker unless the transfer was cancelled; waits for it.
  template <class F>
  auto on_worker_wait(const std::shared_ptr<Job>& job, F event) -> decltype(event());
  void stop_io(Job& job);
  bool post_while_running(std::function<void()> task);
  static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) noexcept;
  // The jar's Cookie header for a hop, and a hop's Set-Cookie headers into the jar.
  std::string cookies_for(const Url& url);
  void take_cookies(const Url& url, const Headers& headers);

  TransferOptions options_;
  UrlScope scope_;
  ExtraAuthority extra_;
  Handle session_;
  std::atomic<TransferId> next_id_{1};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;

  std::map<TransferId, std::shared_ptr<Job>> jobs_;  // the worker's
  // WinHTTP bounds connecting but not the TLS handshake after it: each hop's whole connection
  // has a deadline, by which the worker closes a hop still connecting. The worker's.
  struct ConnectDeadline {
    std::weak_ptr<Job> job;
    std::uint64_t hop = 0;
  };
  std::multimap<std::chrono::steady_clock::time_point, ConnectDeadline> connect_deadlines_;

  // WinHTTP keeps cookies only for its session: the engine keeps its own, in the jar file libcurl
  // keeps on Linux. The I/O threads use it, so under its own lock.
  std::mutex cookies_mutex_;
  CookieJar cookies_;

  std::thread worker_;
  std::atomic<std::thread::id> worker_id_{};
};

WinHttpEngine::WinHttpEngine(TransferOptions options)
    : options_(std::move(options)), scope_(options_.scope_base), extra_(options_.trust.extra_ca_pem) {
  const std::wstring agent = widen(std::string(identity::package_name) + "/" + std::string(identity::version));
  // Straight to the service, as on every platform: not through the system's proxy settings.
  session_.h =
      WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session_.h) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    if (!WinHttpSetOption(session_.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    WinHttpSetStatusCallback(session_.h, on_status, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  }
  // A jar that cannot be read starts empty, as libcurl's does.
  if (!options_.cookie_file.empty()) (void)cookies_.load_file(options_.cookie_file, std::time(nullptr));
  worker_ = std::thread([this] { run(); });
  worker_id_ = worker_.get_id();
}

WinHttpEngine::~WinHttpEngine() {
  // Whatever is still open ends with the engine.
  post([this] {
    for (auto& [id, job] : jobs_) {
      job->cancelled = true;
      stop_io(*job);
    }
  });
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  for (auto& [id, job] : jobs_) {
    if (job->io.joinable()) job->io.join();
  }
  jobs_.clear();
  // Written whole or not at all; a failed save keeps the last one.
  if (!options_.cookie_file.empty()) {
    std::lock_guard lock(cookies_mutex_);
    (void)cookies_.save_file(options_.cookie_file, std::time(nullptr));
  }
}

std::string WinHttpEngine::cookies_for(const Url& url) {
  std::lock_guard lock(cookies_mutex_);
  return cookies_.header_for(url, std::time(nullptr));
}

void WinHttpEngine::take_cookies(const Url& url, const Headers& headers) {
  std::lock_guard lock(cookies_mutex_);
  cookies_.take(url, headers, std::time(nullptr));
}

void WinHttpEngine::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

bool WinHttpEngine::post_while_running(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

void WinHttpEngine::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stopping_ || !tasks_.empty(); };
      // The deadlines are the worker's own, read here on the worker.
      if (connect_deadlines_.empty()) {
        wake_.wait(lock, ready);
      } else {
        wake_.wait_until(lock, connect_deadlines_.begin()->first, ready);
      }
      if (tasks_.empty() && stopping_) break;  // stopping, and nothing is left to run
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    expire_connect_deadlines();
    if (!task) continue;
    try {
      task();
    } catch (...) {
      // An event handler's failure ends nothing but its own event.
    }
  }
}

void WinHttpEngine::expire_connect_deadlines() {
  const auto now = std::chrono::steady_clock::now();
  while (!connect_deadlines_.empty() && connect_deadlines_.begin()->first <= now) {
    const ConnectDeadline deadline = connect_deadlines_.begin()->second;
    connect_deadlines_.erase(connect_deadlines_.begin());
    const auto job = deadline.job.lock();
    if (!job || job->hop_number != deadline.hop || job->connected || job->cancelled) continue;
    job->connect_timed_out = true;
    stop_io(*job);  // breaks the hop's blocking call
  }
}

void WinHttpEngine::stop_io(Job& job) {
  std::lock_guard lock(job.mutex);
  if (job.open_request) {
    // Closing the request breaks the I/O thread's blocking call.
    WinHttpCloseHandle(job.open_request);
    job.open_request = nullptr;
  }
  job.wake.notify_all();
}

TransferId WinHttpEngine::start(HttpRequest request, TransferEvents events) {
  const TransferId id = next_id_++;
  auto job = std::make_shared<Job>();
  job->id = id;
  job->request = std::move(request);
  job->events = std::move(events);
  auto begin = [this, job] {
    jobs_.emplace(job->id, job);
    job->io = std::thread([this, job] { transfer(job); });
  };
  if (on_worker()) {
    begin();
  } else {
    post(begin);
  }
  return id;
}

void WinHttpEngine::cancel(TransferId id) {
  auto now = [this, id] {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    it->second->cancelled = true;
    stop_io(*it->second);
  };
  if (on_worker()) {
    now();
  } else {
    post(now);
  }
}

void WinHttpEngine::resume(TransferId id) {
  post([this, id] {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    std::lock_guard lock(it->second->mutex);
    it->second->resumed = true;
    it->second->wake.notify_all();
  });
}

template <class F>
auto WinHttpEngine::on_worker_wait(const std::shared_ptr<Job>& job, F event) -> decltype(event()) {
  using R = decltype(event());
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  const bool queued = post_while_running([job, event, promise]() mutable {
    if (job->cancelled) {
      promise->set_value(R{});
      return;
    }
    try {
      promise->set_value(event());
    } catch (...) {
      promise->set_value(R{});
    }
  });
  if (!queued) return R{};  // the engine is ending: nobody hears this transfer any more
  return answer.get();
}

void CALLBACK WinHttpEngine::on_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) noexcept {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
  // The handshake is done and nothing is sent yet: the hop is connected, and this is the one
  // place to check the server's certificate against the extra authority before a header leaves.
  auto* hop = reinterpret_cast<std::pair<const ExtraAuthority*, Job*>*>(context);
  hop->second->connected = true;
  if (!hop->first) return;
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(certificate);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate) {
    hop->second->untrusted = true;
  } else {
    if (!hop->first->trusts(certificate, widen(hop->second->request.url.host))) hop->second->untrusted = true;
    CertFreeCertificateContext(certificate);
  }
  if (hop->second->untrusted) {
    std::lock_guard lock(hop->second->mutex);
    if (hop->second->open_request) {
      WinHttpCloseHandle(hop->second->open_request);
      hop->second->open_request = nullptr;
    }
  }
}

Result<void> WinHttpEngine::hop(const std::shared_ptr<Job>& job, bool& redirected) {
  redirected = false;
  const HttpRequest& r = job->request;
  if (!session_.h) return fail("WinHTTP could not be started");
  Handle connection(WinHttpConnect(session_.h, widen(r.url.host).c_str(), r.url.port, 0));
  if (!connection.h) return fail(system_error(GetLastError()));
  const bool secure = r.url.scheme == "https";
  HINTERNET request =
      WinHttpOpenRequest(connection.h, widen(r.method).c_str(), widen(win32::object_name(r.url)).c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request) return fail(system_error(GetLastError()));
  {
    std::lock_guard lock(job->mutex);
    if (job->cancelled) {
      WinHttpCloseHandle(request);
      return {};
    }
    job->open_request = request;
  }
  // Closes the request unless cancel or the certificate check already did.
  struct Close {
    Job& job;
    ~Close() {
      std::lock_guard lock(job.mutex);
      if (job.open_request) WinHttpCloseHandle(job.open_request);
      job.open_request = nullptr;
    }
  } close{*job};

  // WinHTTP's own cookies are off: they would go besides the jar's and end with the session.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
  const TransferLimits limits = r.limits;
  const bool stall_check = limits.min_rate > 0 && limits.stall_seconds > 0;
  // Once connected: a read that waits a whole stall period for its first byte is a stall by
  // itself; without a stall check, WinHTTP's own waits.
  const int wait_ms = stall_check ? static_cast<int>(limits.stall_seconds) * 1000 : 30'000;
  const int connect_ms = stall_check ? wait_ms : 60'000;
  // Resolving, connecting and the TLS handshake all happen inside the send, and WinHTTP bounds
  // the handshake only by its waits for data (Wine by the wait for the reply's headers): until
  // the hop is connected, each of them is the connect time-out.
  const int connecting_ms = static_cast<int>(limits.connect_seconds) * 1000;
  DWORD response_wait = 0;
  DWORD option_size = sizeof(response_wait);
  const bool response_wait_known =
      WinHttpQueryOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait, &option_size) != 0;
  if (connecting_ms > 0) {
    WinHttpSetTimeouts(request, connecting_ms, connecting_ms, connecting_ms, connecting_ms);
    DWORD bound = static_cast<DWORD>(connecting_ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &bound, sizeof(bound));
  } else if (stall_check) {
    WinHttpSetTimeouts(request, 0, connect_ms, wait_ms, wait_ms);
  }
  // The status callback hears of the connection through this; the extra authority is checked
  // there only when it is in use.
  std::pair<const ExtraAuthority*, Job*> check{nullptr, job.get()};
  if (secure && extra_.active()) {
    // The system's check would refuse the extra authority; ours runs before anything is sent.
    // Both the authority and the name are checked there (ExtraAuthority::trusts).
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    check.first = &extra_;
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&check);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));

  std::wstring headers;
  for (const auto& [name, value] : r.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  if (r.cookies) {
    if (const std::string jar = cookies_for(r.url); !jar.empty()) headers += L"Cookie: " + widen(jar) + L"\r\n";
  }
  // Where closing the request breaks a blocking call, the worker also ends a hop still
  // connecting at its deadline, whatever WinHTTP's waits do.
  job->connected = false;
  job->connect_timed_out = false;
  const std::uint64_t hop_number = ++job->hop_number;
  if (limits.connect_seconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.connect_seconds);
    post_while_running([this, weak = std::weak_ptr<Job>(job), hop_number, deadline] {
      connect_deadlines_.emplace(deadline, ConnectDeadline{weak, hop_number});
    });
  }
  const auto send_began = std::chrono::steady_clock::now();
  bool sent = WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                 headers.empty() ? 0 : static_cast<DWORD>(-1L),
                                 r.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<std::uint8_t*>(r.body.data()),
                                 static_cast<DWORD>(r.body.size()), static_cast<DWORD>(r.body.size()), 0);
  if (sent && connecting_ms > 0) {
    WinHttpSetTimeouts(request, 0, connect_ms, wait_ms, wait_ms);
    if (response_wait_known)
      WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait, sizeof(response_wait));
  }
  sent = sent && WinHttpReceiveResponse(request, nullptr);
  const DWORD send_error = sent ? 0 : GetLastError();
  if (job->untrusted) return fail("the server's certificate is not trusted");
  if (job->cancelled) return {};
  // Not connected when the send gave up, for lack of time: whatever error the system names.
  const bool out_of_time = std::chrono::steady_clock::now() - send_began >= std::chrono::milliseconds(connecting_ms);
  if (!sent && !job->connected && connecting_ms > 0 &&
      (job->connect_timed_out || send_error == ERROR_WINHTTP_TIMEOUT || out_of_time))
    return fail(connect_timeout_failure(r.url, limits.connect_seconds));
  if (!sent && stall_check && send_error == ERROR_WINHTTP_TIMEOUT) return fail(stalled_failure(limits.stall_seconds));
  if (!sent) return fail(system_error(send_error));

  DWORD status = 0;
  DWORD size = sizeof(status);
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    raw.clear();
  }
  raw.resize(wcsnlen(raw.c_str(), raw.size()));
  win32::RawHead read = win32::read_raw_head(narrow(raw));
  if (r.cookies) take_cookies(r.url, read.headers);  // every hop's, redirects too

  if (is_redirect(static_cast<long>(status)) && !read.location.empty()) {
    auto next = follow_redirect(r, static_cast<long>(status), read.location, scope_);
    if (!next) return next.error();
    job->request = std::move(next.value());
    redirected = true;
    return {};
  }

  TransferHead head{.status = static_cast<long>(status),
                    .status_text = std::move(read.status_text),
                    .url = r.url.text(),
                    .headers = std::move(read.headers),
                    .content_length = read.content_length};
  on_worker_wait(job, [job, &head] {
    if (job->events.on_head) job->events.on_head(head);
    return true;
  });
  if (job->cancelled) return {};
  if (limits.max_body > 0 && head.content_length && *head.content_length > limits.max_body)
    return fail(body_too_large_failure(limits.max_body));

  std::vector<std::uint8_t> chunk(64 * 1024);
  std::uint64_t received = 0;
  // The stall check's period: bytes since it began; a hold by the owner starts a new one.
  auto period_start = std::chrono::steady_clock::now();
  std::uint64_t period_bytes = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
      if (job->cancelled) return {};
      if (stall_check && GetLastError() == ERROR_WINHTTP_TIMEOUT) return fail(stalled_failure(limits.stall_seconds));
      return fail(system_error(GetLastError()));
    }
    if (got == 0) return {};
    if (limits.max_body > 0 && received + got > limits.max_body) return fail(body_too_large_failure(limits.max_body));
    if (stall_check) {
      period_bytes += got;
      if (std::chrono::steady_clock::now() - period_start >= std::chrono::seconds(limits.stall_seconds)) {
        if (period_bytes < std::uint64_t{limits.min_rate} * limits.stall_seconds)
          return fail(stalled_failure(limits.stall_seconds));
        period_start = std::chrono::steady_clock::now();
        period_bytes = 0;
      }
    }
    const std::span<const std::uint8_t> piece(chunk.data(), got);
    // Held back: the same bytes again after resume().
    for (;;) {
      const bool taken = on_worker_wait(job, [job, piece, &received, &head] {
        const bool ok = !job->events.on_data || job->events.on_data(piece);
        if (ok && !job->cancelled) {
          received += piece.size();
          if (job->events.on_progress) job->events.on_progress(received, head.content_length);
        }
        return ok;
      });
      if (job->cancelled) return {};
      if (taken) break;
      std::unique_lock lock(job->mutex);
      job->wake.wait(lock, [&job] { return job->resumed || job->cancelled.load(); });
      job->resumed = false;
      if (job->cancelled) return {};
      period_start = std::chrono::steady_clock::now();
      period_bytes = 0;
    }
  }
}

void WinHttpEngine::transfer(const std::shared_ptr<Job>& job) {
  Result<void> outcome;
  for (int redirects = 0;; ++redirects) {
    bool redirected = false;
    outcome = hop(job, redirected);
    if (!outcome || !redirected || job->cancelled) break;
    if (redirects + 1 > options_.max_redirects) {
      outcome = fail("too many redirects from " + job->request.url.text());
      break;
    }
  }
  post([this, job, outcome = std::move(outcome)]() mutable {
    // The job is gone before its owner hears the end, so what the owner does next sees it gone.
    jobs_.erase(job->id);
    if (job->io.joinable()) job->io.detach();  // this thread ends right after posting
    if (job->cancelled) return;
    TransferEvents events = std::move(job->events);
    if (events.on_done) events.on_done(std::move(outcome));
  });
}

}  // namespace

std::unique_ptr<TransferEngine> make_transfer_engine(TransferOptions options) {
  return std::make_unique<WinHttpEngine>(std::move(options));
}

}  // namespace kelvor::host
