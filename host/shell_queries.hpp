// The shell's read-only queries that the main window is granted: who the program is, and how
// its window stands at the moment of asking. None of them changes anything.
#pragma once

#include "router.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace kelvor::host {

struct WindowFacts {
  std::uint32_t width = 0;  // inner size, physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position, physical screen pixels
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focused = false;
  bool decorated = true;
  std::string title;
  bool dark = false;  // the desktop's theme, as the toolkit sees it
};

// Registers app_name, app_version, app_identifier and the window_* queries. `window` is asked
// afresh on every query, on the thread that dispatches calls.
void register_shell_queries(Router& router, std::function<WindowFacts()> window);

}  // namespace kelvor::host
