// The script each backend puts into the top frame of the app's page before any page script
// runs. It defines __KELVOR_HOST__ over the backend's way of posting a message; the token
// lives only in this closure, so a message without it (another frame, another origin, a page
// script posting by itself) is refused natively. Its first message says a new document has
// begun (a load, a reload, a page brought back after its process ended), ahead of any the
// document's own scripts send.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::host {

// `post` is a script expression, evaluated once in the page, that yields a function taking the
// message text and returning a promise of the answer text.
std::string page_script(std::string_view token, std::string_view post);

}  // namespace kelvor::host
