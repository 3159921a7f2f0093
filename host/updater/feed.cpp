/*
 * Builds the update feed's request address and headers, and turns a feed response into an offered
 * update. feed_endpoint fills placeholders in the configured address with percent-encoded build
 * facts, then requires https. classify_feed_status sorts the HTTP status. read_feed bounds the
 * JSON depth, checks version, notes and date, and compares versions. It then takes url and
 * signature from the first matching platform entry, or else from the top level. Only a published
 * version strictly above the running one yields an Update.
 */
#include "updater/feed.hpp"

#include "base/json_depth.hpp"
#include "updater/semver.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>

namespace kelvor::host::updater {

namespace {

bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Any byte outside letters, digits and - . _ ~ becomes %XX with uppercase hex, multibyte text
// included. For example, '/' (0x2F) gives c >> 4 = 2 and c & 15 = 15, hence "%2F".
std::string percent_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ASCII comparison without regard to case; the casts keep negative chars out of tolower.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Replaces every occurrence, the percent-encoded braces matched without regard to hex case.
void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
  const std::string plain = "{{" + std::string(name) + "}}";
  // The encoded form is compared case-insensitively as a whole, so "%7b%7bARCH%7d%7d" also matches
  // "arch".
  const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
  std::string out;
  // Replacements go into out, not text, so a value that itself contains a placeholder is not
  // expanded again.
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = std::string_view(text).substr(i);
    if (rest.starts_with(plain)) {
      out += value;
      i += plain.size();
    } else if (rest.size() >= encoded.size() && iequals(rest.substr(0, encoded.size()), encoded)) {
      out += value;
      i += encoded.size();
    } else {
      out += text[i++];
    }
  }
  text = std::move(out);
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // Returns false when the range runs past the end, so callers may probe positions without
  // checking the length first.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// No checks of its own: callers first confirm the range with digits.
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

std::vector<std::string> target_names(const BuildFacts& build) {
  const std::string base = build.target + "-" + build.arch;
  // Most specific name first. For example, target "linux", arch "x86_64" and bundle "deb" give
  // "linux-x86_64-deb", then "linux-x86_64".
  return {base + "-" + build.bundle_type, base};
}

bool is_https_url(std::string_view url) {
  if (url.size() < 9 || !iequals(url.substr(0, 8), "https://")) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) return false;
  const std::string_view rest = url.substr(8);
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  return !authority.empty() && authority.front() != ':';
}

Result<std::string> feed_endpoint(std::string_view configured, const BuildFacts& build) {
  std::string url(configured);
  // The values are percent-encoded, so they cannot add / ? or # to the address; the https check
  // runs on the final text.
  replace_placeholder(url, "current_version", percent_encode(build.current_version));
  replace_placeholder(url, "target", percent_encode(build.target));
  replace_placeholder(url, "arch", percent_encode(build.arch));
  replace_placeholder(url, "bundle_type", percent_encode(build.bundle_type));
  if (!is_https_url(url)) return fail("the update endpoint must be an https address: " + url);
  return url;
}

std::string user_agent(std::string_view version) { return "kelvor-manager-updater/" + std::string(version); }

std::vector<Header> feed_request_headers(std::string_view version) {
  return {{"Accept", "application/json"}, {"User-Agent", user_agent(version)}};
}

std::vector<Header> package_request_headers(std::string_view version) {
  return {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(version)}};
}

// 204 means no update; any other 2xx carries a feed. All other statuses, 1xx and 3xx among them,
// are failures.
FeedAnswer classify_feed_status(long status) {
  if (status == 204) return FeedAnswer::no_update;
  if (status >= 200 && status <= 299) return FeedAnswer::feed;
  return FeedAnswer::failure;
}

bool is_rfc3339(std::string_view s) {
  // date-fullyear "-" date-month "-" date-mday "T" time-hour ":" time-minute ":" time-second
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2))
    return false;
  const int month = number(s, 5, 2), day = number(s, 8, 2);
  // The day may go up to 31 in any month; a second of 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(s, 11, 2) > 23 || number(s, 14, 2) > 59 ||
      number(s, 17, 2) > 60)
    return false;
  std::size_t i = 19;
  // A fraction needs at least one digit after the dot.
  if (s[i] == '.') {
    std::size_t n = 0;
    while (digits(s, i + 1 + n, 1)) ++n;
    if (n == 0) return false;
    i += 1 + n;
  }
  const std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  // The zone must be the whole rest of the text: Z or z, or ±HH:MM with hours up to 23 and minutes
  // up to 59.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
         digits(zone, 4, 2) && number(zone, 1, 2) <= 23 && number(zone, 4, 2) <= 59;
}

Result<std::optional<Update>> read_feed(std::string_view body, const BuildFacts& build) {
  using nlohmann::json;
  // The feed is not signed: its nesting is bounded before it is parsed, copied or printed.
  if (!json_depth_within(body)) return fail("the update feed is nested too deeply");
  // Parses without exceptions; bad JSON comes back as a discarded value.
  const json feed = json::parse(body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return fail("the update feed is not a JSON object");

  // Returns a pointer into the parsed value, valid while feed lives, or null when the member is
  // absent or not text.
  const auto text_member = [&](const json& obj, const char* name) -> const std::string* {
    const auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  // An optional member is absent or text; null counts as absent.
  const auto optional_text = [&](const char* name) -> Result<std::optional<std::string>> {
    const auto it = feed.find(name);
    if (it == feed.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(std::string("the update feed's ") + name + " is not text");
    return std::optional<std::string>{it->get<std::string>()};
  };

  const std::string* version = text_member(feed, "version");
  if (!version) return fail("the update feed has no version");
  auto published = parse_semver(*version);
  if (!published) return published.error();
  // A running version that does not parse also fails the whole read.
  auto running = parse_semver(build.current_version);
  if (!running) return running.error();

  auto notes = optional_text("notes");
  if (!notes) return notes.error();
  auto date = optional_text("pub_date");
  if (!date) return date.error();
  // The date is checked only when present.
  if (*date && !is_rfc3339(**date)) return fail("the update feed's pub_date is not an RFC 3339 date-time");

  // Equal or lower is no update: downgrades are never offered.
  if (compare(*published, *running) <= 0) return std::optional<Update>{};

  Update update;
  update.current_version = build.current_version;
  update.version = *version;
  update.date = std::move(*date);
  update.body = std::move(*notes);
  // raw_json is the feed serialized again, not the original body bytes.
  update.raw_json = feed.dump();

  bool found = false;
  // The first name in target_names found under platforms wins. A found entry without url and
  // signature fails rather than falling back to the top level.
  if (const auto platforms = feed.find("platforms"); platforms != feed.end() && platforms->is_object()) {
    for (const auto& name : target_names(build)) {
      const auto entry = platforms->find(name);
      if (entry == platforms->end()) continue;
      const std::string* url = entry->is_object() ? text_member(*entry, "url") : nullptr;
      const std::string* signature = entry->is_object() ? text_member(*entry, "signature") : nullptr;
      if (!url || !signature) return fail("the update feed's entry " + name + " lacks url or signature");
      update.target = name;
      update.url = *url;
      update.signature = *signature;
      found = true;
      break;
    }
  }
  // With no platforms object, or no matching entry in it, the top-level url and signature are
  // used.
  if (!found) {
    const std::string* url = text_member(feed, "url");
    const std::string* signature = text_member(feed, "signature");
    if (!url || !signature) return fail("the update feed has no package for this system");
    update.url = *url;
    update.signature = *signature;
  }
  // The https check applies to whichever source supplied the url.
  if (!is_https_url(update.url)) return fail("the update package's address is not https: " + update.url);
  if (update.signature.empty()) return fail("the update package's signature is empty");
  return std::optional<Update>{std::move(update)};
}

}  // namespace kelvor::host::updater
