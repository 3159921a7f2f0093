// The read-only queries about the program and its window that the main window is granted: who
// the program is, and how its window stands at the moment of asking. None of them changes
// anything.
#pragma once

#include "bridge/router.hpp"
#include "window/window_state.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace kelvor::host {

// Registers app_name, app_version, app_identifier and the window_* queries. `window` is asked
// afresh on every query, on the thread that dispatches calls.
void register_app_window_queries(Router& router, std::function<WindowFacts()> window);

}  // namespace kelvor::host
