#include "http/request_rules.hpp"

#include "base/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace kelvor::host {
namespace {

using Json = nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_transfer_header(std::string_view name) {
  static constexpr std::array<std::string_view, 10> names{
      "host",    "content-length", "transfer-encoding",  "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect",         "proxy-authorization"};
  return std::find(names.begin(), names.end(), name) != names.end() || name.starts_with("proxy-");
}

Result<HttpRequest> make_request(std::string_view who, std::string_view method, std::string_view url,
                                 const Headers& headers, std::vector<std::uint8_t> body, const UrlScope& scope) {
  const std::string prefix = std::string(who) + ": ";
  if (!is_token(method)) return fail(prefix + "no valid method");
  auto checked = scope.check(url);
  if (!checked) return checked.error();
  HttpRequest request{
      .method = upper(method), .url = std::move(checked.value()), .headers = {}, .body = std::move(body)};
  if (request.method == "CONNECT" || request.method == "TRACE" || request.method == "TRACK") {
    return fail(prefix + "method not allowed: " + request.method);
  }
  for (const auto& [given, value] : headers) {
    std::string name = lower(given);
    if (!is_token(name) || !is_header_value(value)) return fail(prefix + "malformed header " + name);
    if (is_transfer_header(name)) continue;
    request.headers.emplace_back(std::move(name), value);
  }
  return request;
}

Result<HttpRequest> read_request_description(std::string_view text, std::vector<std::uint8_t> body,
                                             const UrlScope& scope) {
  constexpr std::string_view who = "http_open";
  if (!json_depth_within(text)) return fail("http_open: the request description is nested too deeply");
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return fail("http_open: the request description is not a JSON object");
  const auto method = parsed.find("method");
  const auto url = parsed.find("url");
  const auto headers = parsed.find("headers");
  if (method == parsed.end() || !method->is_string() || !is_token(method->get_ref<const std::string&>())) {
    return fail("http_open: no valid method");
  }
  if (url == parsed.end() || !url->is_string()) return fail("http_open: no URL");
  Headers list;
  if (headers != parsed.end()) {
    if (!headers->is_array()) return fail("http_open: headers must be a list of name-value pairs");
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail("http_open: headers must be a list of name-value pairs");
      }
      list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  return make_request(who, method->get_ref<const std::string&>(), url->get_ref<const std::string&>(), list,
                      std::move(body), scope);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<HttpRequest> follow_redirect(const HttpRequest& request, long status, std::string_view location,
                                    const UrlScope& scope) {
  auto next = resolve_url(request.url, location);
  if (!next) return next.error();
  if (!scope.contains(*next)) return fail("redirect refused: URL outside the staff service: " + next->text());
  HttpRequest hop = request;
  hop.url = std::move(next.value());
  if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.clear();
    std::erase_if(hop.headers, [](const auto& h) {
      return h.first == "content-type" || h.first == "content-encoding" || h.first == "content-language" ||
             h.first == "content-location";
    });
  }
  return hop;
}

std::optional<StatusLine> read_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  StatusLine status;
  const std::size_t sp = line.find(' ');
  if (sp != std::string_view::npos) {
    const std::string_view rest = line.substr(sp + 1);
    const std::size_t sp2 = rest.find(' ');
    if (sp2 != std::string_view::npos) status.reason = std::string(rest.substr(sp2 + 1));
  }
  return status;
}

std::optional<std::pair<std::string, std::string>> read_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))};
}

std::string body_too_large_failure(std::uint64_t max_body) {
  return "the reply is larger than " + std::to_string(max_body) + " bytes";
}

std::string stalled_failure(std::uint32_t stall_seconds) {
  return "the transfer stalled: too little arrived in " + std::to_string(stall_seconds) + " s";
}

}  // namespace kelvor::host
