#pragma once
// Time-based one-time codes (RFC 6238 over RFC 4226): HMAC-SHA1, 6 digits, 30-second steps,
// what every authenticator app uses by default.
#include <cstdint>
#include <optional>
#include <string>

#include "crypto.hpp"

namespace kelvor::sim {

std::string totp_code(const Bytes& secret, std::int64_t unix_seconds);
// The step counter that matches the code within one step either side, if any.
std::optional<std::int64_t> totp_match(const Bytes& secret, const std::string& code, std::int64_t unix_seconds);
std::string otpauth_uri(const std::string& issuer, const std::string& account, const std::string& base32_secret);

}  // namespace kelvor::sim
