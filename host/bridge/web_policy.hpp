// The web policy: what the page may load, where it may go, and which answers carry the
// content security policy. Backends ask these questions; none of them decides on its own.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::host {

// "scheme://authority" of an absolute URL, empty when it has none.
std::string origin_of(std::string_view uri);

// The content security policy of the page. The command bridge is a script message, not a
// network request, so it adds no origin to connect-src; the bridge script is a user script,
// which the policy does not govern.
std::string content_policy(std::string_view service_url);

enum class Navigation { allow, deny };
enum class NavigationKind { navigate, new_window };

// The page may move within its own origin but never away from it, and opens no windows.
Navigation decide_navigation(NavigationKind kind, std::string_view uri);

}  // namespace kelvor::host
