// The web view loads pictures (player heads) straight from the staff service. When the build
// trusts an extra certificate authority (development: the simulator's), the web view has no way
// to add an authority; instead the service's certificate is fetched, checked against the
// compiled-in authority here, and allowed for the service's host alone.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace kelvor::host::gtk {

// Does nothing when `ca_pem` is empty. Retries quietly while the service cannot be reached.
void allow_service_certificate(WebKitWebContext* web, std::string_view service_url, std::string_view ca_pem);

}  // namespace kelvor::host::gtk
