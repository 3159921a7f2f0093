/*
 * Maps error codes to HTTP statuses and wraps a code in a reply whose body is {"error": code}. The
 * table is built once, on first use. Lookup is exact and case-sensitive, so "NOT_FOUND" and
 * "not_found" are separate entries that both give 404.
 */
#include "reply.hpp"

#include <map>

namespace kelvor::sim {

int status_of(const std::string& code) {
  static const std::map<std::string, int> statuses = {{"INVALID_LOGIN", 401},
                                                      {"RATE_LIMITED", 429},
                                                      {"NOT_STAFF", 403},
                                                      {"CODE_REQUIRED", 401},
                                                      {"WRONG_CODE", 401},
                                                      {"UNAVAILABLE", 503},
                                                      {"SESSION_ENDED", 401},
                                                      {"FORBIDDEN", 403},
                                                      {"CATEGORY_FORBIDDEN", 403},
                                                      {"KIND_FORBIDDEN", 403},
                                                      {"BAD_ANNOUNCEMENT", 400},
                                                      {"NO_ACCOUNT", 404},
                                                      {"PROTECTED_TARGET", 403},
                                                      {"CONFIRMATION_FAILED", 403},
                                                      {"BAD_DATE", 400},
                                                      {"ORDER_PENDING", 409},
                                                      {"NOT_CONFIGURED", 409},
                                                      {"NOT_CANCELLABLE", 409},
                                                      {"NOT_FOUND", 404},
                                                      {"bad_body", 400},
                                                      {"json_only", 415},
                                                      {"too_large", 413},
                                                      {"method_not_allowed", 405},
                                                      {"not_found", 404},
                                                      {"internal", 500}};
  // Any code missing from the table, including a misspelt one, falls back to 500.
  auto it = statuses.find(code);
  return it == statuses.end() ? 500 : it->second;
}

// error_reply("RATE_LIMITED") gives status 429 with body {"error":"RATE_LIMITED"}; the code goes
// into the body unchanged even when its status defaulted to 500.
Reply error_reply(const std::string& code) { return {status_of(code), Json{{"error", code}}}; }

}  // namespace kelvor::sim
