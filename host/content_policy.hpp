// The content security policy of the page. The command bridge is a script message, not a
// network request, so it adds no origin to connect-src; the bridge script itself is a user
// script, which the policy does not govern.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::host {

inline std::string content_policy(std::string_view service_url) {
  std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: ";
  policy += service_url;
  policy += "; connect-src 'self'";
  return policy;
}

}  // namespace kelvor::host
