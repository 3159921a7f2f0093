/*
 * Serves the staff API, avatar images, the resource pack, the manager update feed and the built
 * interface over HTTPS, plus a plain-HTTP loopback control server that tests use to inject faults,
 * flip service states and read counters. start creates both cpp-httplib servers, applies
 * common_limits to each, adds routes through route_public and route_control, binds both ports and
 * runs each listener on its own thread; stop halts and joins them. Bodies of POST, PUT, PATCH and
 * DELETE reach handlers only through bounded, which caps them at a byte limit. Requests the public
 * server logs are tallied in hits_, and slow-body faults update three atomic counters that the
 * control server reports.
 */
#include "http_server.hpp"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "crypto.hpp"

namespace kelvor::sim {

namespace fs = std::filesystem;

namespace {

// Body cap for the control server, fixed whatever the public payload limit is; it is both that
// server's payload_max_length and the bounded() cap on every control POST.
constexpr std::size_t control_payload = 64 * 1024;

// The Accept-Encoding list without brotli. The library compresses brotli at its highest
// quality, a setting for files compressed once: on a small JSON reply it costs several times the
// whole exchange. A web server compressing as it answers uses gzip or a low brotli quality.
std::string without_brotli(std::string_view accepted) {
  // Rebuilds the list item by item, so kept items keep their own spacing and parameters such as
  // q-values. Example: "gzip, br;q=0.5, deflate" splits into "gzip", " br;q=0.5" and " deflate",
  // and yields "gzip, deflate".
  std::string kept;
  while (!accepted.empty()) {
    const std::size_t comma = accepted.find(',');
    std::string_view item = accepted.substr(0, comma);
    // On the last item find gives npos, substr(0, npos) takes the rest, and accepted becomes
    // empty, which ends the loop.
    accepted = comma == std::string_view::npos ? std::string_view() : accepted.substr(comma + 1);
    // Only the coding name before any parameter is compared, after trimming spaces and tabs.
    std::string_view name = item.substr(0, item.find(';'));
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // ORing 0x20 lowers ASCII letters, so "br", "BR" and "Br" are all dropped, while longer names
    // such as "brotli" are kept.
    if (name.size() == 2 && (name[0] | 0x20) == 'b' && (name[1] | 0x20) == 'r') continue;
    if (!kept.empty()) kept += ',';
    kept += item;
  }
  // Empty when brotli was the only coding listed; the pre-routing handler then removes the header
  // altogether.
  return kept;
}

// Every JSON reply is marked no-store; the caller chooses the status.
void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, const std::string& code) {
  // The HTTP status comes from status_of for the code, so a given error code always maps to the
  // same status; the body is {"error": code}.
  send_json(res, status_of(code), Json{{"error", code}});
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_json_type(const std::string& value) {
  // Compares only the media type before any parameter, case-insensitively and trimmed, so
  // "Application/JSON; charset=utf-8" passes and "application/json-patch+json" does not.
  const std::string media = lower(value.substr(0, value.find(';')));
  const auto b = media.find_first_not_of(" \t");
  const auto e = media.find_last_not_of(" \t");
  // b is npos for an empty or all-blank value, which is refused.
  return b != std::string::npos && media.substr(b, e - b + 1) == "application/json";
}

std::string bearer_of(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  // The scheme matches in any case and needs at least one character after it; the rest is returned
  // untrimmed. An absent header or another scheme gives an empty string.
  if (h.size() > 7 && lower(h.substr(0, 7)) == "bearer ") return h.substr(7);
  return {};
}

// The origin a client used, for absolute URLs in feeds; only a plain host[:port] is trusted.
std::string origin_of(const httplib::Request& req, int port, const std::string& public_url) {
  // A configured public URL is used as is, whatever Host says.
  if (!public_url.empty()) return public_url;
  // Accepts a name of letters, digits, dots and hyphens up to 253 characters, or a bracketed IPv6
  // literal, each with an optional port of up to five digits; anything else, including an empty
  // Host, falls back to loopback with the listening port.
  static const std::regex host_re(R"(^([A-Za-z0-9.\-]{1,253}|\[[0-9A-Fa-f:.]{2,45}\])(:[0-9]{1,5})?$)");
  const std::string host = req.get_header_value("Host");
  if (std::regex_match(host, host_re)) return "https://" + host;
  return "https://127.0.0.1:" + std::to_string(port);
}

// Answers with the headers and then closes, so the client reads a cut-short reply.
void drop_connection(httplib::Response& res) {
  // Declares 1024 bytes, but the provider returns false at once, so the library stops after the
  // headers and the client gets less than it was promised.
  res.status = 200;
  res.set_content_provider(1024, "application/json",
                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

// cpp-httplib bounds a body only by its declared Content-Length: a chunked body, or one without a
// length, would be read whole however long it is. So every route that may get a body reads it here,
// keeping at most `limit` bytes and reading the rest only to drop it, so the connection stays in step.
enum class BodyRead { ok, too_large, unreadable };

BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& reader, std::size_t limit,
                   std::string& out) {
  // over latches: once a chunk would pass the limit, out is emptied and later chunks are still
  // read but dropped. Example: with a limit of 10 and chunks of 6 and 6, the first is kept, the
  // second makes 12, so over is set and out is cleared.
  bool over = false;
  auto keep = [&](const char* data, std::size_t n) {
    if (over || out.size() + n > limit) {
      over = true;
      out.clear();
    } else {
      out.append(data, n);
    }
    // Returning true keeps the library reading to the end of the body.
    return true;
  };
  // A multipart body goes through the library's form parser, which needs a header callback too.
  const bool read = req.is_multipart_form_data() ? reader([](const httplib::MultipartFormData&) { return true; }, keep)
                                                 : reader(keep);
  // A declared length over the limit is refused before any of it is handed over.
  if (!read && req.has_header("Content-Length") && req.get_header_value<std::uint64_t>("Content-Length") > limit)
    over = true;
  // too_large wins over unreadable, so an oversized body is reported as such even if reading also
  // failed.
  if (over) return BodyRead::too_large;
  return read ? BodyRead::ok : BodyRead::unreadable;
}

// `handler` as a route that gets its body through read_body.
httplib::Server::HandlerWithContentReader bounded(httplib::Server::Handler handler, std::size_t limit) {
  // Each call copies the request so the handler sees the bounded body in place of whatever
  // req.body held.
  return [handler = std::move(handler), limit](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
    httplib::Request with_body = req;
    with_body.body.clear();
    // Each case returns, so the handler runs only on a body read whole within the limit.
    switch (read_body(req, reader, limit, with_body.body)) {
      case BodyRead::too_large:
        return send_error(res, "too_large");
      case BodyRead::unreadable:
        return send_error(res, "bad_body");
      case BodyRead::ok:
        return handler(with_body, res);
    }
  };
}

// Routes for every method that may carry a body, after all others, so no body is read unbounded.
void bound_other_bodies(httplib::Server& s, httplib::Server::Handler handler, std::size_t limit) {
  // The library tries routes in the order they were added, so these catch-alls take only requests
  // that no earlier route of the same method matched.
  s.Post(".*", bounded(handler, limit));
  s.Put(".*", bounded(handler, limit));
  s.Patch(".*", bounded(handler, limit));
  s.Delete(".*", bounded(handler, limit));
}

std::optional<Json> parse_object(const std::string& body) {
  // With exceptions off, bad JSON comes back as a discarded value; arrays, strings and numbers are
  // refused as well, so callers can index the result as an object.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

void common_limits(httplib::Server& s, std::size_t payload) {
  // A declared Content-Length above this is refused by the library itself, before bounded runs.
  s.set_payload_max_length(payload);
  // Each connection gets 10-second read and write timeouts and serves at most 100 requests over
  // keep-alive.
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
  s.set_keep_alive_max_count(100);
  s.set_tcp_nodelay(true);  // small JSON replies must not wait for delayed acknowledgements
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // The library reads a PRI request's body, with no route to bound it, before any handler runs.
    if (req.method == "PRI") {
      // Answered here before routing, so that no route is ever chosen for PRI.
      send_error(res, "method_not_allowed");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Ranges are defined for GET alone, and only files are worth a part of; the library would cut
    // any JSON reply to them, or answer 416 with no body. The request is the library's own object.
    if (req.method != "GET" || req.path.rfind("/api/", 0) == 0 || req.path.rfind("/control/", 0) == 0)
      const_cast<httplib::Request&>(req).ranges.clear();
    // Rewriting Accept-Encoding before routing keeps the library's own reply compression from
    // choosing brotli; when nothing remains the header is removed and replies go uncompressed.
    if (req.has_header("Accept-Encoding")) {
      auto& headers = const_cast<httplib::Request&>(req).headers;
      const std::string accepted = without_brotli(req.get_header_value("Accept-Encoding"));
      headers.erase("Accept-Encoding");
      if (!accepted.empty()) headers.emplace("Accept-Encoding", accepted);
    }
    // Unhandled lets routing continue as usual.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) { send_error(res, "internal"); });
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // Replies that already carry a body, a content provider (content_length_ set) or a 204 are
    // left alone; only bare errors get a JSON body here.
    if (!res.body.empty() || res.content_length_ > 0 || res.status == 204)
      return httplib::Server::HandlerResponse::Unhandled;
    // Default for unmatched routes, for example a 404 on an unknown path.
    std::string code = "not_found";
    if (res.status == 413 || res.status == 414 || res.status == 431)
      code = "too_large";
    else if (res.status == 416)
      code = "bad_body";  // a Range header that does not read
    else if (res.status == 405)
      code = "method_not_allowed";
    else if (res.status == 400)
      // An unknown method stops the request line before the path is read.
      code = (!req.method.empty() && req.path.empty()) || (req.path.rfind("/api/", 0) == 0 && req.method != "POST")
                 ? "method_not_allowed"
                 : "bad_body";
    else if (res.status >= 500)
      code = "internal";
    // Method errors always go out as 405, whatever the library's status; for example, a malformed
    // non-POST request under /api/ turns from 400 into 405. Every other code keeps the library's
    // status.
    send_json(res, code == "method_not_allowed" ? 405 : res.status, Json{{"error", code}});
    return httplib::Server::HandlerResponse::Handled;
  }));
}

// What serve-release may name. The folder of the command line is the operator's choice, so it
// is one of them too.
std::vector<fs::path> release_roots(const FrontendConfig& config) {
  // Configured roots come first, then release_dir when it is set.
  std::vector<fs::path> roots(config.release_roots.begin(), config.release_roots.end());
  if (!config.release_dir.empty()) roots.emplace_back(config.release_dir);
  return roots;
}

}  // namespace

// release_folder_ is declared after config_, so release_roots reads the moved-in config_ rather
// than the moved-from parameter; reordering the members would break this.
HttpFrontend::HttpFrontend(StaffApi& api, FrontendConfig config, std::function<void()> on_restart)
    : api_(api),
      config_(std::move(config)),
      on_restart_(std::move(on_restart)),
      release_folder_(release_roots(config_)) {
  // Served from release_dir at start when one is configured; serve-release can repoint it later.
  release_folder_.point_at(config_.release_dir);
}

// Stopping and joining here keeps the listener threads from outliving the servers, api_ and the
// counters they use.
HttpFrontend::~HttpFrontend() { stop(); }

std::string HttpFrontend::start() {
  // Both PEM paths must name existing files; otherwise no server is created and the reason is
  // returned.
  if (config_.cert.empty() || !fs::exists(config_.cert) || config_.key.empty() || !fs::exists(config_.key))
    return "no certificate: give --cert and --key (PEM files)";
  https_ = std::make_unique<httplib::SSLServer>(config_.cert.c_str(), config_.key.c_str());
  if (!https_->is_valid()) return "the certificate or its key could not be loaded";
  // Each request the public server logs, including error replies, is noted by method and path.
  https_->set_logger(
      [this](const httplib::Request& req, const httplib::Response&) { hits_.note(req.method, req.path); });
  // The control server is plain HTTP.
  control_ = std::make_unique<httplib::Server>();
  // Limits and error handling are set before any route is added; each route_ function adds its
  // catch-alls last.
  common_limits(*https_, config_.payload_limit);
  common_limits(*control_, control_payload);
  route_public();
  route_control();

  // Port 0 asks for any free port, and bind_to_any_port returns the one chosen; a fixed port is
  // bound in the condition below. A non-positive result is a failure.
  port_ = config_.port == 0 ? https_->bind_to_any_port(config_.host) : config_.port;
  if (port_ <= 0 || (config_.port != 0 && !https_->bind_to_port(config_.host, port_)))
    return "cannot listen on " + config_.host + ":" + std::to_string(config_.port);
  // The control interface never leaves the machine.
  control_port_ = config_.control_port == 0 ? control_->bind_to_any_port("127.0.0.1") : config_.control_port;
  if (control_port_ <= 0 || (config_.control_port != 0 && !control_->bind_to_port("127.0.0.1", control_port_)))
    return "cannot listen on 127.0.0.1:" + std::to_string(config_.control_port) + " for control";
  // Threads start only once both ports are bound, so a failed start leaves no listener running.
  https_thread_ = std::thread([this] { https_->listen_after_bind(); });
  control_thread_ = std::thread([this] { control_->listen_after_bind(); });
  return {};
}

void HttpFrontend::stop() {
  // Both servers are told to stop before either join, so neither join waits on a server still
  // listening; threads never started are skipped by joinable.
  if (https_) https_->stop();
  if (control_) control_->stop();
  if (https_thread_.joinable()) https_thread_.join();
  if (control_thread_.joinable()) control_thread_.join();
}

void HttpFrontend::route_public() {
  auto& s = *https_;
  // One handler serves every method under /api/staff/, so a non-POST request gets 405 with Allow:
  // POST rather than the catch-all's reply.
  auto api = [this](const httplib::Request& req, httplib::Response& res) {
    // The rest of the path after /api/staff/, which may be empty or contain slashes.
    const std::string endpoint = req.matches[1];
    if (req.method != "POST") {
      res.set_header("Allow", "POST");
      return send_error(res, "method_not_allowed");
    }
    // Checks run in order: method, endpoint, content type, JSON object. An unknown endpoint is
    // therefore 404 even with a bad body.
    if (!StaffApi::is_endpoint(endpoint)) return send_error(res, "not_found");
    if (!is_json_type(req.get_header_value("Content-Type"))) return send_error(res, "json_only");
    auto body = parse_object(req.body);
    if (!body) return send_error(res, "bad_body");
    // A fault is applied only to requests that passed every check above: first any delay, then
    // either a dropped reply or a fixed error status; otherwise the call proceeds.
    const auto fault = api_.take_fault(endpoint);
    if (fault) {
      if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      if (fault->drop) return drop_connection(res);
      if (fault->status > 0)
        return send_json(res, fault->status, Json{{"error", fault->code.empty() ? "internal" : fault->code}});
    }
    // The bearer token and the client's address go to the call alongside the parsed body.
    const Reply reply = api_.call(endpoint, *body, bearer_of(req), req.remote_addr);
    // With a body delay the call still runs first, so its effects take place and only the reply is
    // slowed.
    if (fault && fault->body_delay_ms > 0) return send_slowly(res, reply, fault->body_delay_ms);
    send_json(res, reply.status, reply.body);
  };
  const std::string pattern = R"(/api/staff/(.*))";
  const std::size_t limit = config_.payload_limit;
  s.Post(pattern, bounded(api, limit));
  // GET and OPTIONS are routed without a body reader and are answered 405 by the handler.
  s.Get(pattern, api);
  s.Put(pattern, bounded(api, limit));
  s.Patch(pattern, bounded(api, limit));
  s.Delete(pattern, bounded(api, limit));
  s.Options(pattern, api);

  // Names of up to 64 characters with no slash; found images may be cached for an hour.
  s.Get(R"(/avatar/([^/]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
    auto png = api_.head_png_for(req.matches[1]);
    if (!png) return send_error(res, "not_found");
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(*png, "image/png");
  });

  s.Get("/kelvorpackage/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
    // The pack is read once per request, so the URL, sha1 and version all describe the same pack.
    const PackInfo p = api_.pack();
    send_json(res, 200,
              Json{{"url", origin_of(req, port_, config_.public_url) + "/kelvorpackage/" + p.file_name},
                   {"sha1", p.sha1},
                   {"version", std::to_string(p.generation)}});
  });
  s.Get(R"(/kelvorpackage/([^/]{1,128}))", [this](const httplib::Request& req, httplib::Response& res) {
    const PackInfo p = api_.pack();
    // Only the current pack's file name is served; any other name gets 404.
    if (req.matches[1] != p.file_name) return send_error(res, "not_found");
    res.set_content(p.bytes, "application/zip");
  });

  s.Get("/manager/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
    // An active release folder replaces the simulator's own feed entirely, both here and for the
    // files below.
    if (release_folder_.active()) {
      auto feed = release_folder_.feed();
      if (!feed) return send_error(res, "not_found");
      return res.set_content(*feed, "application/json");
    }
    // The feed is built with this request's origin, so its URLs point back at the same host.
    auto feed = api_.update_feed(origin_of(req, port_, config_.public_url));
    if (!feed) {
      res.status = 204;  // nothing newer is published
      return;
    }
    send_json(res, 200, *feed);
  });
  s.Get(R"(/manager/([^/]{1,128}))", [this](const httplib::Request& req, httplib::Response& res) {
    // Both sources give optional bytes; none means 404.
    auto bytes =
        release_folder_.active() ? release_folder_.file(req.matches[1].str()) : api_.update_file(req.matches[1]);
    if (!bytes) return send_error(res, "not_found");
    res.set_content(*bytes, "application/octet-stream");
  });

  // The interface, on the same origin; its own routes all fall back to the page.
  if (!config_.ui_dir.empty() && fs::exists(fs::path(config_.ui_dir) / "index.html")) {
    s.set_mount_point("/", config_.ui_dir);
    std::ifstream in(fs::path(config_.ui_dir) / "index.html", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    index_html_ = ss.str();
  }
  // Any other GET path gets the interface page so its own routes load, but paths under the
  // service's prefixes get a JSON 404 rather than HTML.
  s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/", 0) == 0 || req.path.rfind("/avatar/", 0) == 0 ||
        req.path.rfind("/kelvorpackage/", 0) == 0 || req.path.rfind("/manager/", 0) == 0)
      return send_error(res, "not_found");
    if (index_html_.empty()) {
      res.status = 404;
      return res.set_content("<!doctype html><title>Kelvor Manager</title><p>The interface is not built.</p>",
                             "text/html");
    }
    // no-cache makes browsers revalidate the page on each load.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(index_html_, "text/html");
  });
  // Other methods on unmatched paths: 404 under /api/, 405 everywhere else.
  auto other = [](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/", 0) == 0) return send_error(res, "not_found");
    send_error(res, "method_not_allowed");
  };
  bound_other_bodies(s, other, limit);
}

// The headers at once, then a body that takes `delay_ms` to arrive: white space before a JSON
// value is still JSON, so it trickles in a space at a time, and a write that fails tells that
// the client gave up.
void HttpFrontend::send_slowly(httplib::Response& res, const Reply& reply, std::int64_t delay_ms) {
  // Counted on every slow reply, so started minus abandoned minus finished gives those still in
  // flight.
  ++slow_started_;
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  // The deadline is set here, not when the provider first runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  // Not the bare "application/json": that the library would compress, holding back every space.
  res.set_chunked_content_provider("application/json; charset=utf-8",
                                   [this, text = reply.body.dump(), until](std::size_t, httplib::DataSink& sink) {
                                     // Example: a delay of 1000 ms sends about five spaces, one
                                     // every 200 ms, then the JSON; the last sleep can run up to
                                     // 200 ms past the deadline.
                                     while (std::chrono::steady_clock::now() < until) {
                                       if (!sink.write(" ", 1)) {
                                         ++slow_abandoned_;
                                         return false;
                                       }
                                       std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                     }
                                     if (!sink.write(text.data(), text.size())) {
                                       ++slow_abandoned_;
                                       return false;
                                     }
                                     // Ends the chunked stream; the reply counts as finished only
                                     // after the whole text was written.
                                     sink.done();
                                     ++slow_finished_;
                                     return true;
                                   });
}

void HttpFrontend::route_control() {
  auto& c = *control_;
  // Wraps an action: checks the token in constant time, parses the body (empty counts as {}), and
  // turns any std::exception from the action, such as a missing key, a wrong type or
  // invalid_argument, into bad_body.
  auto guarded = [this](std::function<Json(const Json&)> action) {
    return [this, action](const httplib::Request& req, httplib::Response& res) {
      if (!equal_constant_time(bearer_of(req), config_.control_token))
        return send_json(res, 401, Json{{"error", "unauthorised"}});
      auto body = parse_object(req.body.empty() ? "{}" : req.body);
      if (!body) return send_error(res, "bad_body");
      try {
        send_json(res, 200, action(*body));
      } catch (const std::exception&) {
        send_error(res, "bad_body");
      }
    };
  };
  // Every control route is a bounded POST except health.
  auto post = [&c](const std::string& path, httplib::Server::Handler handler) {
    c.Post(path, bounded(std::move(handler), control_payload));
  };
  // Requires a real JSON boolean; a string "true" or the number 1 throws and gives bad_body.
  auto flag = [](const Json& b, const char* key) {
    if (!b.contains(key) || !b[key].is_boolean()) throw std::invalid_argument(key);
    return b[key].get<bool>();
  };
  post("/control/stale", guarded([this, flag](const Json& b) {
         api_.set_stale(flag(b, "stale"));
         return Json{{"ok", true}};
       }));
  post("/control/two-step", guarded([this, flag](const Json& b) {
         api_.set_two_step_unavailable(flag(b, "unavailable"));
         return Json{{"ok", true}};
       }));
  post("/control/reset-config", guarded([this, flag](const Json& b) {
         api_.set_reset_configured(flag(b, "configured"));
         return Json{{"ok", true}};
       }));
  post("/control/fault", guarded([this](const Json& b) {
         // at throws when endpoint is missing; "*" is accepted besides real endpoints.
         const std::string endpoint = b.at("endpoint").get<std::string>();
         if (endpoint != "*" && !StaffApi::is_endpoint(endpoint)) throw std::invalid_argument("endpoint");
         // With clear set, the fault is removed and every other field is ignored.
         if (b.value("clear", false)) {
           api_.set_fault(endpoint, std::nullopt);
           return Json{{"ok", true}};
         }
         Fault f;
         // Delays are clamped to 0 to 120000 ms; for example, 500000 becomes 120000 and -5 becomes
         // 0.
         f.delay_ms = std::clamp<std::int64_t>(b.value("delayMs", 0), 0, 120000);
         f.status = b.value("status", 0);
         f.code = b.value("code", "");
         f.drop = b.value("drop", false);
         // times defaults to -1 and is passed unchanged as remaining.
         f.remaining = b.value("times", -1);
         f.body_delay_ms = std::clamp<std::int64_t>(b.value("bodyDelayMs", 0), 0, 120000);
         // Status 0 means no fixed status; otherwise it must be between 200 and 599.
         if (f.status != 0 && (f.status < 200 || f.status > 599)) throw std::invalid_argument("status");
         api_.set_fault(endpoint, f);
         return Json{{"ok", true}};
       }));
  post("/control/end-sessions", guarded([this](const Json& b) {
         std::optional<std::string> name;
         // Without a name, nullopt goes to end_sessions; a name that is not a string throws.
         if (b.contains("name")) name = b["name"].get<std::string>();
         return Json{{"ended", api_.end_sessions(name)}};
       }));
  post("/control/forget-codes", guarded([this](const Json&) {
         api_.forget_used_codes();
         return Json{{"ok", true}};
       }));
  post("/control/hits", guarded([this](const Json& b) {
         // method defaults to GET and path is required; only paths HitCounter kept are counted.
         return Json{{"count", hits_.count(b.value("method", "GET"), b.at("path").get<std::string>())}};
       }));
  post("/control/slow-bodies", guarded([this](const Json&) {
         return Json{{"started", slow_started_.load()},
                     {"abandoned", slow_abandoned_.load()},
                     {"finished", slow_finished_.load()}};
       }));
  post("/control/clear-rate-limits", guarded([this](const Json&) {
         api_.clear_rate_limits();
         return Json{{"ok", true}};
       }));
  post("/control/publish-pack", guarded([this](const Json& b) {
         const PackInfo p = api_.publish_pack(b.value("without", std::vector<std::string>{}));
         return Json{{"version", std::to_string(p.generation)}, {"file", p.file_name}, {"sha1", p.sha1}};
       }));
  post("/control/publish-update", guarded([this](const Json& b) {
         UpdateRequest r;
         r.version = b.at("version").get<std::string>();
         // Three numeric parts of up to six digits each, with an optional suffix; "1.2.3-beta.1"
         // passes and "1.2" does not.
         static const std::regex semver(R"(^[0-9]{1,6}\.[0-9]{1,6}\.[0-9]{1,6}(-[0-9A-Za-z.-]{1,40})?$)");
         if (!std::regex_match(r.version, semver)) throw std::invalid_argument("version");
         r.notes = b.value("notes", "");
         if (b.contains("targets")) r.targets = b["targets"].get<std::vector<std::string>>();
         r.flat = b.value("flat", false);
         r.trusted_version = b.value("trustedVersion", "");
         r.foreign_key = b.value("foreignKey", false);
         r.package_file = b.value("packageFile", "");
         // The reply joins the release's version and file with the update public key line.
         const Json release = api_.publish_update(r);
         return Json{
             {"version", release["version"]}, {"file", release["file"]}, {"publicKey", api_.update_public_key_line()}};
       }));
  post("/control/rank", guarded([this](const Json& b) {
         const std::string rank = b.at("rank").get<std::string>();
         // One to ten lowercase ASCII letters or digits.
         if (rank.empty() || rank.size() > 10 ||
             rank.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
           throw std::invalid_argument("rank");
         return Json{{"ok", api_.set_rank(b.at("name").get<std::string>(), rank)}};
       }));
  post("/control/serve-release", guarded([this](const Json& b) {
         // A missing folder passes an empty string; the reply says whether a folder is served now.
         release_folder_.point_at(b.value("folder", ""));
         return Json{{"serving", release_folder_.active()}};
       }));
  post("/control/withdraw-update", guarded([this](const Json&) {
         api_.withdraw_update();
         return Json{{"ok", true}};
       }));
  post("/control/reset-order", guarded([this](const Json& b) {
         const std::string status = b.at("status").get<std::string>();
         // Only the three listed statuses pass.
         if (status != "running" && status != "done" && status != "due") throw std::invalid_argument("status");
         return Json{{"ok", api_.mark_reset_order(b.at("id").get<std::int64_t>(), status)}};
       }));
  post("/control/code", guarded([this](const Json& b) {
         std::optional<std::string> name;
         // With reset true no name is read and nullopt is passed; otherwise name is required.
         if (!b.value("reset", false)) name = b.at("name").get<std::string>();
         auto code = api_.current_code(name);
         // JSON null when there is no current code.
         return code ? Json{{"code", *code}} : Json{{"code", nullptr}};
       }));
  post("/control/restart", guarded([this](const Json&) {
         // In main this only sets a flag; this reply is sent before the servers stop.
         if (on_restart_) on_restart_();
         return Json{{"restarting", true}};
       }));
  // Health is a GET and still requires the token.
  c.Get("/control/health", guarded([](const Json&) { return Json{{"ok", true}}; }));
  // Any other control request gets 404.
  bound_other_bodies(
      c, [](const httplib::Request&, httplib::Response& res) { send_error(res, "not_found"); }, control_payload);
}

}  // namespace kelvor::sim
