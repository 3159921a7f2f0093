// The transfer engine over libcurl's multi interface, on one worker thread.
#include "http/curl_handle.hpp"
#include "http/transfer.hpp"

#include "base/durable_file.hpp"
#include "base/identity.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <pthread.h>
#include <array>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace kelvor::host {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct StoreFree {
  void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
using TrustStore = std::unique_ptr<X509_STORE, StoreFree>;

// The bundle's certificates, parsed once. libcurl parses a CA blob again for every connection it
// opens (about 25 ms for the system's 140 authorities under OpenSSL 3), and every connection the
// service closes costs a new one; a store made here is handed to each connection instead. None
// when libcurl does not run on OpenSSL or the bundle holds no certificate: the blob is used then.
TrustStore parse_trust_store(const std::string& bundle) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (bundle.empty() || !info->ssl_version || std::string_view(info->ssl_version).rfind("OpenSSL/", 0) != 0) return {};
  TrustStore store(X509_STORE_new());
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())),
                                               BIO_free);
  if (!store || !in) return {};
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store.get(), cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the bundle reads as an error
  return added > 0 ? std::move(store) : TrustStore{};
}

// libcurl's hook for each new TLS context: the shared store replaces the empty one.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) noexcept {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class CurlEngine final : public TransferEngine {
 public:
  explicit CurlEngine(TransferOptions options);
  ~CurlEngine() override;

  TransferId start(HttpRequest request, TransferEvents events) override;
  void cancel(TransferId id) override;
  void resume(TransferId id) override;
  void post(std::function<void()> task) override;
  [[nodiscard]] const UrlScope& scope() const override { return scope_; }

 private:
  struct Job {
    CurlEngine* engine = nullptr;
    TransferId id = 0;
    HttpRequest request;
    TransferEvents events;
    CurlEasy easy;
    CurlSlist header_list;
    std::array<char, CURL_ERROR_SIZE> error{};
    bool in_multi = false;
    bool cancelled = false;
    int redirects = 0;
    // The hop's reply as its header lines arrive.
    TransferHead head;
    std::string location;
    bool redirecting = false;
    bool headers_done = false;
    bool head_sent = false;
    bool reply_started = false;  // a line of the hop's reply has come
    bool connected = false;      // the hop's connection is made, TLS handshake included
    bool fresh_retry = false;    // sent again on a new connection after the kept ones died
    std::uint64_t received = 0;
    std::optional<std::string> over_limit;  // why the transfer was ended by its limits
  };

  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;
  static int on_connected(void* user, char*, char*, int, int) noexcept;
  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;

  void run();
  bool on_worker() const { return std::this_thread::get_id() == worker_id_; }
  void here_or_posted(std::function<void()> task);
  void start_hop(Job& job);
  void finish_hop(Job& job, CURLcode code);
  static bool died_on_kept_connections(const Job& job, CURLcode code);
  void remove(TransferId id);
  void save_cookies();

  TransferOptions options_;
  UrlScope scope_;
  std::string ca_bundle_;
  TrustStore trust_store_;  // the bundle parsed, when libcurl runs on OpenSSL
  CurlMulti multi_;
  CurlShare share_;
  CurlShare cookieless_share_;  // the same but the cookies, for requests that take no part in the jar
  std::atomic<TransferId> next_id_{1};

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;

  // Owned by the worker.
  std::map<TransferId, std::unique_ptr<Job>> jobs_;
  int in_callback_ = 0;
  std::thread worker_;
  std::atomic<std::thread::id> worker_id_{};
};

CurlEngine::CurlEngine(TransferOptions options) : options_(std::move(options)), scope_(options_.scope_base) {
  curl_global_once();
  // The extra authority is trusted besides the system's, so both go into one bundle.
  if (!options_.trust.extra_ca_pem.empty()) {
    std::filesystem::path system = options_.trust.system_bundle;
    if (system.empty()) {
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      if (info->cainfo) system = info->cainfo;
    }
    ca_bundle_ = (system.empty() ? std::string() : read_text_file(system)) + "\n" + options_.trust.extra_ca_pem;
  } else if (!options_.trust.system_bundle.empty()) {
    ca_bundle_ = read_text_file(options_.trust.system_bundle);
  }
  trust_store_ = parse_trust_store(ca_bundle_);
  multi_.reset(curl_multi_init());
  share_.reset(curl_share_init());
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // A handle on a share that holds cookies sends them; one without needs a share of its own.
  cookieless_share_.reset(curl_share_init());
  curl_share_setopt(cookieless_share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(cookieless_share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!options_.cookie_file.empty()) {
    const std::string jar = options_.cookie_file.string();
    CurlEasy loader(curl_easy_init());
    curl_easy_setopt(loader.get(), CURLOPT_SHARE, share_.get());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, jar.c_str());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
  }
  worker_ = std::thread([this] { run(); });
  worker_id_ = worker_.get_id();  // tasks only come once the constructor has returned
}

CurlEngine::~CurlEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_.get());
  worker_.join();
  // What the open transfers and the tasks never run still hold (an owner's callbacks, and
  // through them the page's pending answers) is let go of here, on the thread that ends the
  // engine, not on the worker.
  jobs_.clear();
  tasks_.clear();
  save_cookies();
}

void CurlEngine::save_cookies() {
  if (options_.cookie_file.empty()) return;
  // libcurl writes the jar readable by all under a common umask unless it is there already;
  // sign-in cookies are this user's alone.
  if (!ensure_private_file(options_.cookie_file)) return;
  const std::string jar = options_.cookie_file.string();
  CurlEasy saver(curl_easy_init());
  curl_easy_setopt(saver.get(), CURLOPT_SHARE, share_.get());
  curl_easy_setopt(saver.get(), CURLOPT_COOKIEJAR, jar.c_str());
  curl_easy_setopt(saver.get(), CURLOPT_COOKIELIST, "FLUSH");
}

void CurlEngine::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_.get());
}

void CurlEngine::here_or_posted(std::function<void()> task) {
  // Inside one of curl's callbacks the handle may not be touched; later, on the same thread.
  if (on_worker() && in_callback_ == 0) {
    task();
  } else {
    post(std::move(task));
  }
}

TransferId CurlEngine::start(HttpRequest request, TransferEvents events) {
  const TransferId id = next_id_++;
  auto job = std::make_shared<Job>();
  job->engine = this;
  job->id = id;
  job->request = std::move(request);
  job->events = std::move(events);
  here_or_posted([this, job]() mutable {
    auto owned = std::make_unique<Job>(std::move(*job));
    Job& j = *owned;
    jobs_.emplace(j.id, std::move(owned));
    start_hop(j);
  });
  return id;
}

void CurlEngine::cancel(TransferId id) {
  if (on_worker()) {
    // No event of this transfer arrives after this call, even if the handle goes later.
    if (const auto it = jobs_.find(id); it != jobs_.end()) it->second->cancelled = true;
  }
  here_or_posted([this, id] { remove(id); });
}

void CurlEngine::resume(TransferId id) {
  here_or_posted([this, id] {
    if (const auto it = jobs_.find(id); it != jobs_.end() && it->second->in_multi && !it->second->cancelled) {
      curl_easy_pause(it->second->easy.get(), CURLPAUSE_CONT);
    }
  });
}

void CurlEngine::remove(TransferId id) {
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  if (it->second->in_multi) curl_multi_remove_handle(multi_.get(), it->second->easy.get());
  jobs_.erase(it);
}

void CurlEngine::run() {
  // Named, so a profile or a process list tells the worker from the main thread.
  pthread_setname_np(pthread_self(), "kelvor-transfer");
  CURLM* multi = multi_.get();
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Job* job = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
      if (job) finish_hop(*job, msg->data.result);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Whatever is still open ends with the engine, which lets go of the jobs themselves.
  for (auto& [id, job] : jobs_) {
    if (job->in_multi) curl_multi_remove_handle(multi, job->easy.get());
    job->in_multi = false;
  }
}

void CurlEngine::start_hop(Job& job) {
  job.easy.reset(curl_easy_init());
  CURL* e = job.easy.get();
  job.error.fill(0);
  job.head = TransferHead{};
  job.location.clear();
  job.redirecting = false;
  job.headers_done = false;
  job.reply_started = false;
  job.connected = false;

  const HttpRequest& r = job.request;
  const std::string url = r.url.text();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.error.data());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each target passes the scope check.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SHARE, r.cookies ? share_.get() : cookieless_share_.get());
  if (job.fresh_retry) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  // Straight to the service: proxy variables in the environment are not configuration, and
  // the compiled-in address is the only one the program talks to.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (r.cookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  const std::string agent = std::string(identity::package_name) + "/" + std::string(identity::version);
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  if (trust_store_) {
    // Nothing loaded by libcurl itself: the context gets the parsed store.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trust_store_.get());
  } else if (!ca_bundle_.empty()) {
    curl_blob blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
  // libcurl's own bound on connecting is five minutes; the handshake counts as connecting.
  if (r.limits.connect_seconds > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(r.limits.connect_seconds));
  }
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &job);
  if (r.limits.min_rate > 0 && r.limits.stall_seconds > 0) {
    // libcurl leaves a paused transfer out of this check: a body the owner holds back is no stall.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.limits.min_rate));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.limits.stall_seconds));
  }

  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_type = false;
  for (const auto& [name, value] : r.headers) {
    if (name == "content-type") has_type = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No header the caller did not ask for, beyond what any HTTP client sends.
  list = curl_slist_append(list, "Expect:");
  if (!has_type) list = curl_slist_append(list, "Content-Type:");
  job.header_list.reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.header_list.get());

  curl_multi_add_handle(multi_.get(), e);
  job.in_multi = true;
}

size_t CurlEngine::on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& job = *static_cast<Job*>(user);
  const std::size_t length = size * count;
  if (job.cancelled) return 0;
  job.reply_started = true;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (auto status = read_status_line(line)) {
      // A new status line: an interim reply or the next hop starts afresh.
      job.head.headers.clear();
      job.head.status_text = std::move(status->reason);
      job.location.clear();
      job.headers_done = false;
      return length;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(job.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200 && status != 101) return length;  // interim: keep waiting
      job.head.status = status;
      job.headers_done = true;
      if (is_redirect(status) && !job.location.empty()) {
        job.redirecting = true;
        return 0;  // a redirect's body is not wanted
      }
      curl_off_t declared = -1;
      curl_easy_getinfo(job.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      if (declared >= 0) job.head.content_length = static_cast<std::uint64_t>(declared);
      const std::uint64_t max_body = job.request.limits.max_body;
      if (max_body > 0 && job.head.content_length && *job.head.content_length > max_body) {
        job.over_limit = body_too_large_failure(max_body);
        return 0;
      }
      job.head.url = job.request.url.text();
      job.head_sent = true;
      CurlEngine& engine = *job.engine;
      ++engine.in_callback_;
      if (job.events.on_head) job.events.on_head(job.head);
      --engine.in_callback_;
      return job.cancelled ? 0 : length;
    }
    if (auto header = read_header_line(line)) {
      if (lower(header->first) == "location") job.location = header->second;
      job.head.headers.push_back(std::move(*header));
    }
    return length;
  } catch (...) {
    return 0;
  }
}

// Called once the connection is made (or a kept one taken) and before the request goes out.
int CurlEngine::on_connected(void* user, char*, char*, int, int) noexcept {
  static_cast<Job*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

size_t CurlEngine::on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& job = *static_cast<Job*>(user);
  const std::size_t length = size * count;
  if (job.redirecting || job.cancelled) return CURL_WRITEFUNC_ERROR;
  if (const std::uint64_t max_body = job.request.limits.max_body; max_body > 0 && job.received + length > max_body) {
    job.over_limit = body_too_large_failure(max_body);
    return CURL_WRITEFUNC_ERROR;
  }
  CurlEngine& engine = *job.engine;
  try {
    ++engine.in_callback_;
    const bool taken = !job.events.on_data || job.events.on_data({reinterpret_cast<const std::uint8_t*>(data), length});
    if (taken && !job.cancelled) {
      job.received += length;
      if (job.events.on_progress) job.events.on_progress(job.received, job.head.content_length);
    }
    --engine.in_callback_;
    if (job.cancelled) return CURL_WRITEFUNC_ERROR;
    return taken ? length : CURL_WRITEFUNC_PAUSE;
  } catch (...) {
    --engine.in_callback_;
    return CURL_WRITEFUNC_ERROR;
  }
}

// A service closes a kept connection when it has stood idle for its own limit, and the client
// learns of it only when it sends there. libcurl then sends again, but on the next kept
// connection, which the service may have closed at the same moment; after five it gives up.
// A hop that failed so, with nothing of a reply received and only kept connections tried, is
// sent once more, as libcurl itself would have, on a new connection.
bool CurlEngine::died_on_kept_connections(const Job& job, CURLcode code) {
  if (job.fresh_retry || job.reply_started || job.over_limit) return false;
  if (code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR && code != CURLE_GOT_NOTHING) return false;
  long connects = -1;
  curl_easy_getinfo(job.easy.get(), CURLINFO_NUM_CONNECTS, &connects);
  return connects == 0;
}

void CurlEngine::finish_hop(Job& job, CURLcode code) {
  curl_multi_remove_handle(multi_.get(), job.easy.get());
  job.in_multi = false;
  if (job.cancelled) {
    remove(job.id);
    return;
  }
  if (died_on_kept_connections(job, code)) {
    job.fresh_retry = true;
    start_hop(job);
    return;
  }
  std::optional<std::string> failure;
  if (job.redirecting) {
    if (++job.redirects > options_.max_redirects) {
      failure = "too many redirects from " + job.request.url.text();
    } else if (auto next = follow_redirect(job.request, job.head.status, job.location, scope_); !next) {
      failure = next.error().message;
    } else {
      job.request = std::move(next.value());
      start_hop(job);
      return;
    }
  } else if (job.over_limit) {
    failure = job.over_limit;
  } else if (code == CURLE_OPERATION_TIMEDOUT && !job.connected && job.request.limits.connect_seconds > 0) {
    failure = connect_timeout_failure(job.request.url, job.request.limits.connect_seconds);
  } else if (code == CURLE_OPERATION_TIMEDOUT && job.request.limits.stall_seconds > 0) {
    failure = stalled_failure(job.request.limits.stall_seconds);
  } else if (code != CURLE_OK) {
    failure = job.error[0] ? std::string(job.error.data()) : std::string(curl_easy_strerror(code));
  } else if (!job.headers_done) {
    failure = "no reply from " + job.request.url.text();
  }
  // The job is gone before its owner hears the end, so what the owner does next sees it gone.
  TransferEvents events = std::move(job.events);
  remove(job.id);
  if (events.on_done) events.on_done(failure ? Result<void>(fail(*failure)) : Result<void>());
}

}  // namespace

std::unique_ptr<TransferEngine> make_transfer_engine(TransferOptions options) {
  return std::make_unique<CurlEngine>(std::move(options));
}

}  // namespace kelvor::host
