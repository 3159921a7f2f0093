#pragma once
// Europe/Warsaw wall-clock time: CET (UTC+1) in winter, CEST (UTC+2) from the last Sunday
// of March 01:00 UTC to the last Sunday of October 01:00 UTC, the rule in force since 1996.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvor::sim {

// Milliseconds since the epoch for a "YYYY-MM-DDTHH:MM" Warsaw wall-clock text. Nothing for a
// malformed text, a date that does not exist, or a time skipped by the spring change; of the
// hour repeated in autumn, the first occurrence (summer time).
std::optional<std::int64_t> parse_warsaw_local(std::string_view text);
// The same, but only a moment from `earliest` to `latest` (both included) counts: in the repeated
// autumn hour the second occurrence is taken when the first lies outside the window.
std::optional<std::int64_t> warsaw_moment_between(std::string_view text, std::int64_t earliest, std::int64_t latest);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace kelvor::sim
