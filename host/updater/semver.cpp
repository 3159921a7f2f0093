/*
 * Turns version text into a SemVer and orders two of them. parse_semver works from the right of
 * the text. Everything after the first '+' becomes build identifiers. Everything after the first
 * '-' in what remains becomes pre-release identifiers. The rest must be exactly three
 * dot-separated numbers. compare checks major, minor and patch, then walks the pre-release
 * identifiers with compare_identifier. It never reads the build identifiers.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace kelvor::host::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused before from_chars, so "0" passes and "01" fails. from_chars then
  // rejects anything above 2^64-1 as out of range.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// Empty pieces are kept: "1..2" gives three parts with an empty middle, and "" gives one empty
// part. That lets the callers' non-empty checks reject doubled, leading or trailing dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = s.find(sep, start);
    // On the last piece, at is npos, and npos - start used as a count takes the rest of the
    // string.
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Numeric identifiers are compared as numbers; a numeric one is lower than an alphanumeric one.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so length orders
    return a.compare(b) <=> 0;
  }
  // For example, "1" against "alpha" is less, and "alpha" against "1" is greater.
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("not a semantic version: \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    // Build identifiers may keep leading zeros; only pre-release numbers are checked for them.
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return bad();
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  // The dash is searched only after the build metadata is cut off, so "1.0.0+exp-sha" has no
  // pre-release.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return bad();
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version with pre-release identifiers is lower than the same version without.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list is higher: "1.0.0-alpha" is lower than
  // "1.0.0-alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace kelvor::host::updater
