#pragma once
// Reading a call's JSON body: each reader refuses a value of the wrong type or out of bounds by
// throwing BadBody, which the call table answers as bad_body. Also the text rules the calls share.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvor::sim {

using Json = nlohmann::ordered_json;

// A body that breaks the call's shape; answered as bad_body.
struct BadBody {};

std::optional<std::string> opt_string(const Json& body, const char* key, std::size_t max_len);
std::string req_string(const Json& body, const char* key, std::size_t max_len);
// A whole number, whether it arrived as 12 or as 12.0.
std::optional<std::int64_t> opt_whole(const Json& body, const char* key, std::int64_t lo, std::int64_t hi);
std::int64_t req_whole(const Json& body, const char* key, std::int64_t lo, std::int64_t hi);
// A moment in milliseconds; fractions are floored.
std::optional<std::int64_t> opt_time(const Json& body, const char* key);
std::optional<bool> opt_bool(const Json& body, const char* key);

std::string trim(const std::string& s);
std::string lower_ascii(std::string s);
// Length as the interface counts it: UTF-16 code units.
std::size_t utf16_length(const std::string& s);
bool valid_nickname(const std::string& s);

}  // namespace kelvor::sim
