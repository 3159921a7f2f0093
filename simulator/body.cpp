/*
 * Each opt_ reader returns empty when the key is absent and throws BadBody when the key is present
 * with the wrong type or out of bounds. Each req_ reader wraps its opt_ twin and throws as well
 * when the key is absent, so a missing key and a bad one get the same answer.
 */
#include "body.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kelvor::sim {

std::optional<std::string> opt_string(const Json& body, const char* key, std::size_t max_len) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_string()) throw BadBody{};
  const auto& s = it->get_ref<const std::string&>();
  // max_len counts bytes of the UTF-8 string, not characters.
  if (s.size() > max_len) throw BadBody{};
  return s;
}

std::string req_string(const Json& body, const char* key, std::size_t max_len) {
  auto s = opt_string(body, key, max_len);
  if (!s) throw BadBody{};
  return *s;
}

std::optional<std::int64_t> opt_whole(const Json& body, const char* key, std::int64_t lo, std::int64_t hi) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_number()) throw BadBody{};
  const double v = it->get<double>();
  // Bounds are inclusive. 2.5 fails the floor test, while 12.0 passes and returns 12.
  if (!std::isfinite(v) || std::floor(v) != v || v < static_cast<double>(lo) || v > static_cast<double>(hi))
    throw BadBody{};
  return static_cast<std::int64_t>(v);
}

std::int64_t req_whole(const Json& body, const char* key, std::int64_t lo, std::int64_t hi) {
  auto v = opt_whole(body, key, lo, hi);
  if (!v) throw BadBody{};
  return *v;
}

std::optional<std::int64_t> opt_time(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_number()) throw BadBody{};
  const double v = it->get<double>();
  // Values beyond ±1e15 are refused before conversion. Negative fractions floor downwards, so -1.5
  // becomes -2.
  if (!std::isfinite(v) || std::fabs(v) > 1e15) throw BadBody{};
  return static_cast<std::int64_t>(std::floor(v));
}

std::optional<bool> opt_bool(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_boolean()) throw BadBody{};
  return it->get<bool>();
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  // Empty or all-whitespace input gives the empty string before any npos arithmetic.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::size_t utf16_length(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, and a four-byte sequence counts as two units. A
    // 2-byte accented letter counts 1, while a 4-byte emoji counts 2.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

bool valid_nickname(const std::string& s) {
  // The byte length must be 3 to 16, and every byte must be a letter, a digit or an underscore.
  if (s.size() < 3 || s.size() > 16) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace kelvor::sim
