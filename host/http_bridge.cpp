/*
 * Serves the page's HTTP commands over libcurl: http_open checks a JSON request description and
 * registers it under an id, http_send starts it, http_read_body pulls the reply in chunks, and two
 * cancels end it. Each command posts a task to one worker thread, which runs tasks, drives the
 * curl multi handle and polls it, so Transfer and State are only touched there; mutex_ guards just
 * the task queue, the stop flag and the resource count. A request lives in by_id until its final
 * hop's headers arrive, then in by_body_id under a second id until its body is read to the end,
 * fails or is cancelled. Redirects are followed by hand, each target held to the scope.
 */
#include "http_bridge.hpp"

#include "curl_handle.hpp"
#include "identity.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

namespace kelvor::host {

// curl_global_init must run once before any handle is made; call_once keeps a second bridge from
// running it again.
void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Replies are held back from the wire once this much is buffered and unread.
constexpr std::size_t buffer_limit = 1 << 20;
// The largest chunk one read hands the page.
constexpr std::size_t chunk_limit = 256 * 1024;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A non-empty run of HTTP token characters; used for both the method and header names, so a name
// holding a space, colon or control character is refused.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view s) {
  // Refusing CR, LF and NUL keeps a value from adding header lines of its own.
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Headers that frame the message or name the peer belong to the transfer, not to the page.
bool is_transfer_header(const std::string& name) {
  static const std::set<std::string, std::less<>> names{
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade",
      "te",      "trailer",        "expect",            "proxy-authorization",     "proxy-connection"};
  // The prefix test covers every proxy header, the two listed ones included.
  return names.contains(name) || name.starts_with("proxy-");
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file yields empty text, so it adds nothing to the CA bundle.
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json sent_reply(long status, const std::string& status_text, const std::string& url,
                const std::vector<std::pair<std::string, std::string>>& headers, std::uint64_t body_id) {
  // Headers go out as [name, value] pairs in arrival order; "rid" is the body id that
  // http_read_body takes.
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return Json{{"status", status}, {"statusText", status_text}, {"url", url}, {"headers", list}, {"rid", body_id}};
}

}  // namespace

// One request across all its hops. id names it while pending, body_id once its reply is known;
// method, url, body and headers can change on a redirect. The hop fields are reset by start_hop
// and filled by on_header; on_sent and on_chunk hold at most one waiting answer each.
struct HttpBridge::Transfer {
  HttpBridge* bridge = nullptr;
  std::uint64_t id = 0;
  std::uint64_t body_id = 0;

  std::string method;
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;

  CurlEasy easy;
  CurlSlist header_list;
  std::array<char, CURL_ERROR_SIZE> error{};
  // Whether easy is in the multi handle, so drop and finish_hop remove it only once.
  bool in_multi = false;
  // Counted over all hops of the request against max_redirects.
  int redirects = 0;

  // The hop's reply as its header lines arrive.
  long status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> reply_headers;
  std::string location;
  // Set once a 3xx with a Location has its header block; on_body then stops the hop.
  bool redirecting = false;
  bool headers_done = false;

  Responder on_sent;  // waiting for status and headers
  Responder on_chunk;  // waiting for the next chunk
  // Body bytes that arrived while no read was waiting.
  Bytes buffered;
  // Set when on_body paused curl; read_body resumes it once buffered falls below buffer_limit.
  bool paused = false;
  // True only when the body ended without failure; failure holds the message for the next read.
  bool finished = false;
  std::optional<std::string> failure;
};

struct HttpBridge::State {
  CurlMulti multi;
  CurlShare share;
  // Request ids and body ids come from this one counter, so within a bridge they never collide,
  // and 0 never names anything.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<Transfer>> by_id;       // pending and sent requests
  std::map<std::uint64_t, std::shared_ptr<Transfer>> by_body_id;  // reply bodies
};

// Defined out of the anonymous namespace: it needs the bridge's private members.
struct BridgeCallbacks {
  // Plain static functions so curl can call them as C callbacks; user is the Transfer given as
  // HEADERDATA and WRITEDATA.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;
  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;
  static void headers_arrived(HttpBridge::Transfer& t);
};

HttpBridge::HttpBridge(HttpBridgeOptions options)
    : options_(std::move(options)), scope_(options_.service_url), state_(std::make_unique<State>()) {
  curl_global_once();
  // The extra authority is trusted besides the system's, so both go into one bundle.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // With no extra CA, ca_bundle_ stays empty and curl uses its default trust. Otherwise the file
  // curl names as its default CA store is read and the extra PEM appended after a newline, because
  // the blob replaces curl's default.
  if (!options_.extra_ca.empty()) {
    std::string system;
    // cainfo is null when curl has no default file; then only the extra authority is in the
    // bundle.
    if (info->cainfo) system = read_text_file(info->cainfo);
    ca_bundle_ = system + "\n" + read_text_file(options_.extra_ca);
  }
  state_->multi.reset(curl_multi_init());
  state_->share.reset(curl_share_init());
  // Every easy handle on the share sees one cookie jar, and DNS answers and TLS sessions are
  // reused from hop to hop.
  curl_share_setopt(state_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(state_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!options_.cookie_file.empty()) {
    // A handle used only for this: setting COOKIELIST to "RELOAD" reads the file into the shared
    // jar at once, and the handle is freed on leaving the block.
    CurlEasy loader(curl_easy_init());
    curl_easy_setopt(loader.get(), CURLOPT_SHARE, state_->share.get());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, options_.cookie_file.c_str());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
  }
  // Started last, after everything the worker reads.
  worker_ = std::thread([this] { run(); });
}

HttpBridge::~HttpBridge() {
  {
    // stopping_ is set under the lock and the poll woken, so the worker leaves within one round
    // rather than after its 1 s timeout; cookies are saved after join, when no transfer can still
    // change the jar.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(state_->multi.get());
  worker_.join();
  save_cookies();
}

void HttpBridge::save_cookies() {
  if (options_.cookie_file.empty()) return;
  std::error_code ec;
  // The directory is created so the jar can be written; a failure here is ignored through ec.
  std::filesystem::create_directories(options_.cookie_file.parent_path(), ec);
  CurlEasy saver(curl_easy_init());
  curl_easy_setopt(saver.get(), CURLOPT_SHARE, state_->share.get());
  curl_easy_setopt(saver.get(), CURLOPT_COOKIEJAR, options_.cookie_file.c_str());
  // "FLUSH" writes the shared jar to the COOKIEJAR file at once.
  curl_easy_setopt(saver.get(), CURLOPT_COOKIELIST, "FLUSH");
}

void HttpBridge::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Waking the poll lets the task run now rather than after up to a second.
  curl_multi_wakeup(state_->multi.get());
}

std::size_t HttpBridge::open_resources() {
  std::lock_guard lock(mutex_);
  return resource_count_;
}

// Each round runs the queued tasks, lets curl move every transfer, handles hops curl reports done,
// then waits up to a second for socket activity or a wakeup. Tasks are swapped out under the lock
// and run without it, so a task may post again; what it posts runs in the next round.
void HttpBridge::run() {
  CURLM* multi = state_->multi.get();
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // Stopping is checked before the queued tasks run, so tasks still queued then never run.
      if (stopping_) break;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      // CURLINFO_PRIVATE gives back the Transfer pointer that start_hop stored.
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      const CURLcode code = msg->data.result;
      if (t) finish_hop(*t, code);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Whatever is still open ends with the program.
  for (auto& [id, t] : state_->by_id) {
    // Each easy handle leaves the multi handle before the maps release the Transfers that own it.
    if (t->in_multi) curl_multi_remove_handle(multi, t->easy.get());
    t->in_multi = false;
  }
  for (auto& [id, t] : state_->by_body_id) {
    if (t->in_multi) curl_multi_remove_handle(multi, t->easy.get());
    t->in_multi = false;
  }
  state_->by_id.clear();
  state_->by_body_id.clear();
}

void HttpBridge::open(std::string request, Bytes body, Responder respond) {
  // Everything is checked on the caller's thread and failures are answered at once; only an
  // accepted request is posted to the worker, which gives it an id. No traffic starts before
  // http_send.
  const Json parsed = Json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    respond(fail("http_open: the request description is not a JSON object"));
    return;
  }
  const auto method = parsed.find("method");
  const auto url = parsed.find("url");
  const auto headers = parsed.find("headers");
  if (method == parsed.end() || !method->is_string() || !is_token(method->get<std::string>())) {
    respond(fail("http_open: no valid method"));
    return;
  }
  if (url == parsed.end() || !url->is_string()) {
    respond(fail("http_open: no URL"));
    return;
  }
  // The check parses the URL as well, so t->url is already in normal form; its refusal names the
  // URL.
  auto checked = scope_.check(url->get<std::string>());
  if (!checked) {
    respond(checked.error());
    return;
  }
  auto t = std::make_shared<Transfer>();
  t->bridge = this;
  t->method = method->get<std::string>();
  std::transform(t->method.begin(), t->method.end(), t->method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The method is upper-cased first, so "connect" is refused too.
  if (t->method == "CONNECT" || t->method == "TRACE" || t->method == "TRACK") {
    respond(fail("http_open: method not allowed: " + t->method));
    return;
  }
  t->url = std::move(checked.value());
  t->body = std::move(body);
  if (headers != parsed.end()) {
    if (!headers->is_array()) {
      respond(fail("http_open: headers must be a list of name-value pairs"));
      return;
    }
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        respond(fail("http_open: headers must be a list of name-value pairs"));
        return;
      }
      // Names are lowered so the framing-header test and the later "content-type" checks match
      // whatever case the page used.
      std::string name = lower(pair[0].get<std::string>());
      std::string value = pair[1].get<std::string>();
      if (!is_token(name) || !is_header_value(value)) {
        respond(fail("http_open: malformed header " + name));
        return;
      }
      // Framing headers are skipped rather than refused, and the request goes on without them.
      if (is_transfer_header(name)) continue;
      t->headers.emplace_back(std::move(name), std::move(value));
    }
  }
  post([this, t, respond = std::move(respond)] {
    // Ids are given out on the worker, since next_id is touched nowhere else.
    t->id = state_->next_id++;
    state_->by_id.emplace(t->id, t);
    {
      std::lock_guard lock(mutex_);
      // One count per live Transfer, whichever map holds it; drop takes it back and open_resources
      // reads it from any thread.
      ++resource_count_;
    }
    respond(Reply{Json(t->id)});
  });
}

void HttpBridge::start_hop(Transfer& t) {
  // A fresh easy handle per hop, and the hop fields reset, so nothing from a previous hop's reply
  // carries over.
  t.easy.reset(curl_easy_init());
  CURL* e = t.easy.get();
  t.error.fill(0);
  t.status = 0;
  t.status_text.clear();
  t.reply_headers.clear();
  t.location.clear();
  t.redirecting = false;
  t.headers_done = false;

  const std::string url = t.url.text();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // curl keeps a raw pointer to t; the shared_ptr in by_id or by_body_id keeps t alive while the
  // handle is in the multi.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error.data());
  // Without NOSIGNAL curl may use signals for DNS timeouts, which a multithreaded program cannot
  // allow.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each target passes the scope check.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SHARE, state_->share.get());
  // An empty COOKIEFILE turns the cookie engine on without reading a file; cookies come from the
  // share.
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  // An empty string offers every encoding curl supports and has curl decode the body before
  // on_body sees it.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  const std::string agent = std::string(identity::package_name) + "/" + std::string(identity::version);
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  if (!ca_bundle_.empty()) {
    // NOCOPY makes curl read ca_bundle_ in place, so it must not change while hops run; only the
    // constructor sets it.
    curl_blob blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, BridgeCallbacks::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, BridgeCallbacks::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  // HEAD asks for no body and a bodiless GET is a plain GET; anything else, a GET with a body
  // included, sends the body as POST fields under its own verb.
  if (t.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (t.method == "GET" && t.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    // An empty body still gets a non-null pointer, so curl sends zero bytes instead of reading
    // from a read callback.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.empty() ? "" : reinterpret_cast<const char*>(t.body.data()));
    if (t.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_type = false;
  for (const auto& [name, value] : t.headers) {
    if (name == "content-type") has_type = true;
    // curl sends an empty value only when written as "name;"; "name:" would remove the header
    // instead.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No header the page did not ask for, beyond what any HTTP client sends.
  list = curl_slist_append(list, "Expect:");
  if (!has_type) list = curl_slist_append(list, "Content-Type:");
  t.header_list.reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list.get());

  // From here run's curl_multi_perform drives the hop.
  curl_multi_add_handle(state_->multi.get(), e);
  t.in_multi = true;
}

size_t BridgeCallbacks::on_header(char* data, size_t size, size_t count, void* user) noexcept {
  // Called for each header line of every reply, interim and final. A status line resets the reply;
  // the blank line ending a block decides whether it was interim (1xx but not 101) or final. An
  // exception returns 0, which curl treats as an error ending the hop.
  auto& t = *static_cast<HttpBridge::Transfer*>(user);
  const std::size_t length = size * count;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim reply or the next hop starts afresh.
      t.reply_headers.clear();
      t.location.clear();
      t.status_text.clear();
      t.headers_done = false;
      // The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found"; "HTTP/2 200"
      // has no second space and leaves it empty.
      const std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        const std::string_view rest = line.substr(sp + 1);
        const std::size_t sp2 = rest.find(' ');
        if (sp2 != std::string_view::npos) t.status_text = std::string(rest.substr(sp2 + 1));
      }
      return length;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200 && status != 101) return length;  // interim: keep waiting
      t.status = status;
      t.headers_done = true;
      headers_arrived(t);
      // Returning 0 makes curl end the hop with a write error; finish_hop sees redirecting and
      // goes on without looking at the code.
      return t.redirecting ? 0 : length;  // a redirect's body is not wanted
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The name is kept as received for the page; only the comparison is lowered.
    if (lower(name) == "location") t.location = std::string(value);
    t.reply_headers.emplace_back(std::move(name), std::string(value));
    return length;
  } catch (...) {
    return 0;
  }
}


void BridgeCallbacks::headers_arrived(HttpBridge::Transfer& t) {
  // A 3xx without a Location is not followed and reaches the page as the final reply.
  const bool redirect = (t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308);
  if (redirect && !t.location.empty()) {
    t.redirecting = true;
    return;
  }
  // on_sent is cleared once answered, so only the first final header block answers http_send and
  // moves the transfer.
  if (t.on_sent) {
    // From now on the transfer is known by its body's id.
    auto& state = *t.bridge->state_;
    if (const auto it = state.by_id.find(t.id); it != state.by_id.end()) {
      state.by_body_id.emplace(t.body_id, it->second);
      state.by_id.erase(it);
    }
    Responder respond = std::move(t.on_sent);
    t.on_sent = nullptr;
    respond(Reply{sent_reply(t.status, t.status_text, t.url.text(), t.reply_headers, t.body_id)});
  }
}

size_t BridgeCallbacks::on_body(char* data, size_t size, size_t count, void* user) noexcept {
  // A waiting read takes the piece whole, whatever its size. Otherwise bytes are buffered until
  // buffered reaches buffer_limit: with 1,040,000 bytes held, a 16,384-byte piece is still taken,
  // giving 1,056,384, and the next piece pauses the transfer; curl hands that same piece again
  // once unpaused.
  auto& t = *static_cast<HttpBridge::Transfer*>(user);
  const std::size_t length = size * count;
  try {
    if (t.redirecting) return CURL_WRITEFUNC_ERROR;  // stop reading a redirect's body
    if (t.on_chunk) {
      Responder respond = std::move(t.on_chunk);
      t.on_chunk = nullptr;
      respond(Reply{Bytes(data, data + length)});
      return length;
    }
    if (t.buffered.size() >= buffer_limit) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.buffered.insert(t.buffered.end(), data, data + length);
    return length;
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
}

void HttpBridge::send(std::uint64_t rid, Responder respond) {
  post([this, rid, respond = std::move(respond)]() mutable {
    // Only a request still in by_id can be sent; one whose reply has arrived is in by_body_id and
    // gets "no pending request".
    const auto it = state_->by_id.find(rid);
    if (it == state_->by_id.end()) {
      respond(fail("http_send: no pending request " + std::to_string(rid)));
      return;
    }
    Transfer& t = *it->second;
    // A sent request stays in by_id until its final headers, with body_id already set, so a second
    // send is refused.
    if (t.body_id != 0 || t.on_sent) {
      respond(fail("http_send: request " + std::to_string(rid) + " was already sent"));
      return;
    }
    // The body id is taken now, but the transfer enters by_body_id only when the final headers
    // arrive.
    t.body_id = state_->next_id++;
    t.on_sent = std::move(respond);
    start_hop(t);
  });
}

void HttpBridge::finish_hop(Transfer& t, int code_value) {
  // Called for each hop curl reports done. A redirecting hop either starts the next hop on the
  // same Transfer or records a failure; otherwise a curl error or a missing final header block
  // becomes the failure. Then the waiting party, if any, is answered.
  const auto code = static_cast<CURLcode>(code_value);
  curl_multi_remove_handle(state_->multi.get(), t.easy.get());
  t.in_multi = false;

  if (t.redirecting) {
    // With max_redirects at 20, the 21st redirect fails.
    if (++t.redirects > options_.max_redirects) {
      t.failure = "too many redirects from " + t.url.text();
    } else {
      // The Location is resolved against this hop's URL, so a relative one follows the chain.
      auto next = resolve_url(t.url, t.location);
      if (!next) {
        t.failure = next.error().message;
      } else if (!scope_.contains(*next)) {
        t.failure = "redirect refused: URL outside the staff service: " + next->text();
      } else {
        // As the web does: 303, and 301/302 after a POST, go on as a GET without a body.
        if ((t.status == 303 && t.method != "HEAD") || ((t.status == 301 || t.status == 302) && t.method == "POST")) {
          t.method = "GET";
          t.body.clear();
          // The headers that described the dropped body go with it.
          std::erase_if(t.headers, [](const auto& h) {
            return h.first == "content-type" || h.first == "content-encoding" || h.first == "content-language" ||
                   h.first == "content-location";
          });
        }
        t.url = std::move(next.value());
        start_hop(t);
        return;
      }
    }
  } else if (code != CURLE_OK) {
    // curl's error buffer holds the more specific detail; the generic text for the code serves
    // when it is empty.
    const std::string detail = t.error[0] ? std::string(t.error.data()) : std::string(curl_easy_strerror(code));
    t.failure = detail;
  } else if (!t.headers_done) {
    t.failure = "no reply from " + t.url.text();
  }

  // Resources are freed before the page hears the answer, so that what it sees next is
  // already consistent.
  if (t.on_sent) {
    // Never got as far as a reply: the request fails and is gone.
    Responder respond = std::move(t.on_sent);
    t.on_sent = nullptr;
    Answer answer = fail(t.failure.value_or("no reply from " + t.url.text()));
    drop(t);  // may destroy t
    respond(std::move(answer));
    return;
  }
  // A failure stays in t->failure, so the next read reports it instead of the end.
  t.finished = !t.failure;
  // A waiting read with nothing buffered is answered now, with null for the end or with the
  // failure; with no read waiting, the outcome waits for read_body.
  if (t.on_chunk && t.buffered.empty()) {
    Responder respond = std::move(t.on_chunk);
    t.on_chunk = nullptr;
    Answer answer = t.failure ? Answer(fail(*t.failure)) : Answer(Reply{Json(nullptr)});
    drop(t);  // may destroy t
    respond(std::move(answer));
  }
}

void HttpBridge::read_body(std::uint64_t rid, Responder respond) {
  // Buffered bytes come first, at most chunk_limit per read: 600 KiB buffered is handed out as
  // 256, 256 and 88 KiB. After that a failure or the end drops the transfer; otherwise the read
  // waits for on_body or finish_hop.
  post([this, rid, respond = std::move(respond)]() mutable {
    const auto it = state_->by_body_id.find(rid);
    if (it == state_->by_body_id.end()) {
      respond(fail("http_read_body: no reply body " + std::to_string(rid)));
      return;
    }
    const std::shared_ptr<Transfer> t = it->second;
    if (t->on_chunk) {
      respond(fail("http_read_body: a read of body " + std::to_string(rid) + " is already waiting"));
      return;
    }
    if (!t->buffered.empty()) {
      Bytes chunk;
      if (t->buffered.size() <= chunk_limit) {
        chunk.swap(t->buffered);
      } else {
        chunk.assign(t->buffered.begin(), t->buffered.begin() + chunk_limit);
        t->buffered.erase(t->buffered.begin(), t->buffered.begin() + chunk_limit);
      }
      respond(Reply{std::move(chunk)});
      // Once below the limit curl is resumed and delivers the piece it was refused.
      if (t->paused && t->buffered.size() < buffer_limit) {
        t->paused = false;
        curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
      }
      return;
    }
    if (t->failure) {
      // t is a local shared_ptr, so the Transfer survives drop long enough to read its failure.
      drop(*t);
      respond(fail(*t->failure));
      return;
    }
    if (t->finished) {
      drop(*t);
      respond(Reply{Json(nullptr)});
      return;
    }
    t->on_chunk = std::move(respond);
  });
}

void HttpBridge::drop(Transfer& t) {
  if (t.in_multi) {
    curl_multi_remove_handle(state_->multi.get(), t.easy.get());
    t.in_multi = false;
  }
  const std::uint64_t id = t.id;
  const std::uint64_t body_id = t.body_id;
  // A Transfer is in only one map, and no key is 0, so at most one erase succeeds; a second drop
  // removes nothing and leaves the count alone.
  const std::size_t removed = state_->by_id.erase(id) + state_->by_body_id.erase(body_id);
  if (removed > 0) {
    std::lock_guard lock(mutex_);
    resource_count_ -= 1;
  }
}

void HttpBridge::cancel_request(std::uint64_t rid, Responder respond) {
  // Acts only on a request not yet answered with headers; any waiting http_send hears the
  // cancellation, and the cancel itself succeeds even for an unknown id.
  post([this, rid, respond = std::move(respond)] {
    if (const auto it = state_->by_id.find(rid); it != state_->by_id.end()) {
      const std::shared_ptr<Transfer> t = it->second;
      Responder waiting = std::move(t->on_sent);
      t->on_sent = nullptr;
      drop(*t);
      if (waiting) waiting(fail(std::string(request_cancelled)));
    }
    respond(Reply{Json(nullptr)});
  });
}

void HttpBridge::cancel_body(std::uint64_t rid, Responder respond) {
  // Acts only on a reply body; any waiting read hears the cancellation, and the cancel succeeds
  // even for an unknown id.
  post([this, rid, respond = std::move(respond)] {
    std::shared_ptr<Transfer> t;
    if (const auto it = state_->by_body_id.find(rid); it != state_->by_body_id.end()) t = it->second;
    if (t) {
      Responder waiting = std::move(t->on_chunk);
      t->on_chunk = nullptr;
      drop(*t);
      if (waiting) waiting(fail(std::string(request_cancelled)));
    }
    respond(Reply{Json(nullptr)});
  });
}

void HttpBridge::register_with(Router& router) {
  // http_open takes its description from the x-kelvor-request header and its body from the call's
  // body.
  router.add({.name = "http_open", .run = [this](Call call, Responder respond) {
                const auto it = call.headers.find("x-kelvor-request");
                if (it == call.headers.end()) {
                  respond(fail("http_open: missing the x-kelvor-request header"));
                  return;
                }
                open(it->second, std::move(call.body), std::move(respond));
              }});
  // Adapts each operation taking a rid and a responder to the router's handler, reading rid from
  // the call's arguments as an unsigned 64-bit number.
  const auto with_rid = [](auto op) {
    return [op](Call call, Responder respond) { op(call.args["rid"].get<std::uint64_t>(), std::move(respond)); };
  };
  router.add({.name = "http_send",
              .number_args = {"rid"},
              .run = with_rid([this](std::uint64_t rid, Responder r) { send(rid, std::move(r)); })});
  router.add({.name = "http_read_body",
              .number_args = {"rid"},
              .run = with_rid([this](std::uint64_t rid, Responder r) { read_body(rid, std::move(r)); })});
  router.add({.name = "http_cancel_request",
              .number_args = {"rid"},
              .run = with_rid([this](std::uint64_t rid, Responder r) { cancel_request(rid, std::move(r)); })});
  router.add({.name = "http_cancel_body",
              .number_args = {"rid"},
              .run = with_rid([this](std::uint64_t rid, Responder r) { cancel_body(rid, std::move(r)); })});
}

}  // namespace kelvor::host
