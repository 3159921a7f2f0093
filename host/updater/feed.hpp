// Finding an update: the feed endpoint, the requests' headers, the answer's status and the
// feed itself. Pure functions; the transfer is someone else's.
#pragma once

#include "base/result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host::updater {

// What this build is, as the feed endpoint's placeholders and the feed's target names see it.
struct BuildFacts {
  std::string current_version;  // "0.3.0"
  std::string target;           // the operating system: "windows", "linux"
  std::string arch;             // "x86_64"
  std::string bundle_type;      // the installer kind this build was packaged with: "nsis", "run"
};

// The target names to look for in a feed, most specific first: "<target>-<arch>-<bundle>", then
// "<target>-<arch>".
std::vector<std::string> target_names(const BuildFacts& build);

// Substitutes {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also in their
// percent-encoded form, and refuses anything but an https address.
Result<std::string> feed_endpoint(std::string_view configured, const BuildFacts& build);

// An absolute https URL with a host and nothing a request line could not carry.
bool is_https_url(std::string_view url);

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

std::string user_agent(std::string_view version);
std::vector<Header> feed_request_headers(std::string_view version);
std::vector<Header> package_request_headers(std::string_view version);

enum class FeedAnswer { no_update, feed, failure };
// 204: nothing published; another 2xx: a feed to read; anything else fails the check.
FeedAnswer classify_feed_status(long status);

struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // pub_date
  std::optional<std::string> body;  // notes
  std::string raw_json;             // the whole feed object
  std::string target;               // the target name the entry came from; empty for a flat feed
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Reads a feed. No value: the feed's version is not greater than the running one.
Result<std::optional<Update>> read_feed(std::string_view body, const BuildFacts& build);

// An RFC 3339 date-time ("2026-12-13T12:00:00Z", "...T12:00:00.5+01:00").
bool is_rfc3339(std::string_view text);

}  // namespace kelvor::host::updater
