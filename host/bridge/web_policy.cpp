/*
 * Answers the backends' web questions as pure functions of their arguments and the app origin.
 */
#include "bridge/web_policy.hpp"

#include "base/identity.hpp"

namespace kelvor::host {

std::string origin_of(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t path = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, path));
}

std::string content_policy(std::string_view service_url) {
  std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: ";
  policy += service_url;
  policy += "; connect-src 'self'";
  return policy;
}

Navigation decide_navigation(NavigationKind kind, std::string_view uri) {
  if (kind == NavigationKind::new_window) return Navigation::deny;
  // Anything without a scheme gives an empty origin, which is denied.
  return origin_of(uri) == app_origin ? Navigation::allow : Navigation::deny;
}

}  // namespace kelvor::host
