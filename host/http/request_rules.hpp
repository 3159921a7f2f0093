// The rules a request must meet before it goes out, and how a redirect changes it. Pure: no
// transfer, no thread; the HTTP bridge and the updater share them.
#pragma once

#include "base/result.hpp"
#include "http/url.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor::host {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a transfer may cost before the engine gives it up with a failure. Zero: no such limit.
struct TransferLimits {
  std::uint64_t max_body = 0;  // bytes of the reply's body; more ends the transfer at once
  std::uint32_t min_rate = 0;  // bytes a second, on average over `stall_seconds`: less is a stall
  std::uint32_t stall_seconds = 0;
  // From the start of each hop until its connection is made, TLS handshake included.
  std::uint32_t connect_seconds = 30;
};

// Where a request's redirects may lead when not to the engine's scope; the refusal says why.
using AddressRule = std::function<Result<void>(const Url&)>;

struct HttpRequest {
  std::string method;  // upper case
  Url url;
  Headers headers;  // names lower case; framing headers left out
  std::vector<std::uint8_t> body;
  TransferLimits limits;
  // Every redirect target passes this rule instead of the engine's scope: the updater's own
  // addresses are not the service's. Whoever makes the request checks its first address.
  AddressRule reach;
  // Whether the engine's cookie jar sends to and keeps from this request's hops.
  bool cookies = true;
};

// The failures the engines report for a limit.
std::string body_too_large_failure(std::uint64_t max_body);
std::string stalled_failure(std::uint32_t stall_seconds);
std::string connect_timeout_failure(const Url& url, std::uint32_t connect_seconds);

// A host that names this machine or a private network: "localhost" and its subdomains, and
// loopback, private, link-local, shared and unspecified addresses of either family. A number
// in a form other than the dotted decimal one counts too: resolvers read "127.1" or
// "0x7f000001" as loopback.
bool is_local_host(std::string_view host);

// The updater's rule for the feed, the package and every redirect of theirs: https only and,
// unless `local_allowed` (a build whose own service is local), no local host.
AddressRule update_address_rule(bool local_allowed);

bool is_token(std::string_view s);
bool is_header_value(std::string_view s);
// Headers that frame the message or name the peer belong to the transfer, not to the caller.
bool is_transfer_header(std::string_view lower_name);

// Checks a method, URL and header list and builds the request; the refusal says what is
// wrong, naming the URL when it is out of `scope`. `who` starts each refusal.
Result<HttpRequest> make_request(std::string_view who, std::string_view method, std::string_view url,
                                 const Headers& headers, std::vector<std::uint8_t> body, const UrlScope& scope);

// The page's description of a request: the JSON text {"method", "url", "headers": [[n, v], ...]}.
Result<HttpRequest> read_request_description(std::string_view text, std::vector<std::uint8_t> body,
                                             const UrlScope& scope);

bool is_redirect(long status);

// The next hop of a redirect: resolved, held to the scope, and, as the web does, 303 (and
// 301/302 after a POST) go on as a GET without a body or its content headers.
Result<HttpRequest> follow_redirect(const HttpRequest& request, long status, std::string_view location,
                                    const UrlScope& scope);

// Reading the reply's header block, one line at a time.
struct StatusLine {
  std::string reason;
};
std::optional<StatusLine> read_status_line(std::string_view line);
std::optional<std::pair<std::string, std::string>> read_header_line(std::string_view line);

}  // namespace kelvor::host
