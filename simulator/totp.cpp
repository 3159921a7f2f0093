/*
 * Makes and checks six-digit time-based codes. totp_code and totp_match divide a Unix time into
 * 30-second steps and pass the step number to hotp, which runs HMAC over it and cuts the digest
 * down to six digits. otpauth_uri builds the enrolment link with matching parameters.
 */
#include "totp.hpp"

#include <cctype>
#include <cstdio>

namespace kelvor::sim {

namespace {
constexpr std::int64_t step_seconds = 30;

std::string hotp(const Bytes& secret, std::uint64_t counter) {
  // The counter is written as 8 bytes, most significant byte first: counter 1 gives seven zero
  // bytes and then 0x01.
  Bytes msg(8);
  for (int i = 7; i >= 0; --i) {
    msg[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  auto mac = hmac_sha1(secret, msg);
  // The low four bits of the last digest byte give an offset from 0 to 15, so offset + 3 is at
  // most 18 and stays inside the 20-byte SHA-1 digest.
  const unsigned offset = mac[19] & 0x0f;
  const std::uint32_t bin =
      (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
      (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
  char buf[8];
  // The format pads with leading zeros, so 1234 becomes "001234". The buffer holds six digits plus
  // the terminator.
  std::snprintf(buf, sizeof buf, "%06u", bin % 1000000u);
  return buf;
}

std::string percent_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}
}  // namespace

std::string totp_code(const Bytes& secret, std::int64_t unix_seconds) {
  return hotp(secret, static_cast<std::uint64_t>(unix_seconds / step_seconds));
}

std::optional<std::int64_t> totp_match(const Bytes& secret, const std::string& code, std::int64_t unix_seconds) {
  if (code.size() != 6) return std::nullopt;
  const std::int64_t now = unix_seconds / step_seconds;
  // Accepts the previous, current and next step to allow for clock drift. step >= 0 skips the
  // negative step just after the epoch.
  for (std::int64_t step = now - 1; step <= now + 1; ++step) {
    if (step >= 0 && equal_constant_time(hotp(secret, static_cast<std::uint64_t>(step)), code)) return step;
  }
  return std::nullopt;
}

std::string otpauth_uri(const std::string& issuer, const std::string& account, const std::string& base32_secret) {
  return "otpauth://totp/" + percent_encode(issuer) + ":" + percent_encode(account) + "?secret=" + base32_secret +
         "&issuer=" + percent_encode(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

}  // namespace kelvor::sim
