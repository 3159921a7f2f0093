// Semantic versions (2.0.0): parsing and precedence. Build metadata is kept but never
// takes part in a comparison.
#pragma once

#include "base/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
};

// Strict: no leading "v", no leading zeros in numbers, identifiers of [0-9A-Za-z-] only.
Result<SemVer> parse_semver(std::string_view text);

// Precedence as the standard orders it; equal when only build metadata differs.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace kelvor::host::updater
