/*
 * Turns "YYYY-MM-DDTHH:MM" Warsaw wall-clock text into UTC epoch milliseconds. The text is checked
 * field by field and days_from_civil counts the days. summer_at then decides which of the two
 * offsets fits, using the March and October change instants worked out for that year.
 */
#include "warsaw_time.hpp"

namespace kelvor::sim {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 13 and 14 of the year before, so the leap day falls at
  // the end of the counted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days are counted from 1 March: 1 March gives 0, and 1 January (m = 1) gives 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The subtraction moves the origin from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {
constexpr std::int64_t hour_ms = 3600000;
constexpr std::int64_t day_ms = 24 * hour_ms;

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// 01:00 UTC of the last Sunday of the month, in epoch milliseconds.
std::int64_t last_sunday_1am_utc(std::int64_t y, unsigned m) {
  const std::int64_t last = days_from_civil(y, m, days_in_month(y, m));
  // Adding 7 keeps the remainder non-negative for days before 1970. The result is 0 for Sunday,
  // and day 0 gives (0 + 7 + 4) % 7 = 4, Thursday.
  const std::int64_t weekday = ((last % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  return (last - weekday) * day_ms + hour_ms;
}

bool summer_at(std::int64_t utc_ms, std::int64_t y) {
  return utc_ms >= last_sunday_1am_utc(y, 3) && utc_ms < last_sunday_1am_utc(y, 10);
}

std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    // The caller has already checked the length is 16, so every index read here exists.
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}
}  // namespace

std::optional<std::int64_t> parse_warsaw_local(std::string_view t) {
  return warsaw_moment_between(t, INT64_MIN, INT64_MAX);
}

std::optional<std::int64_t> warsaw_moment_between(std::string_view t, std::int64_t earliest, std::int64_t latest) {
  if (t.size() != 16 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':') return std::nullopt;
  auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2), h = digits(t, 11, 2), mi = digits(t, 14, 2);
  if (!y || !mo || !d || !h || !mi) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59) return std::nullopt;
  const std::int64_t wall =
      days_from_civil(*y, *mo, *d) * day_ms + static_cast<std::int64_t>(*h) * hour_ms + *mi * 60000LL;
  // Try summer time first so that the repeated autumn hour resolves to its first occurrence.
  for (std::int64_t offset : {2 * hour_ms, hour_ms}) {
    const std::int64_t utc = wall - offset;
    // An offset counts only if the UTC moment it gives lies in that offset's own season. For a
    // skipped spring 02:30, summer time gives 00:30 UTC, which is still winter. Winter time gives
    // 01:30 UTC, which is already summer. Both fail, so the result is nothing.
    if (summer_at(utc, *y) == (offset == 2 * hour_ms) && utc >= earliest && utc <= latest) return utc;
  }
  return std::nullopt;  // skipped by the spring change, or outside the window
}

}  // namespace kelvor::sim
