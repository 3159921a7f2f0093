// Who the program is and how its one window is configured. Compiled in; nothing here is
// read at run time.
#pragma once

#include <kelvor/config.hpp>

#include <string_view>

namespace kelvor::host {

namespace identity {
inline constexpr std::string_view identifier = "zare.didozazod.ozivude";
inline constexpr std::string_view product_name = "Kelvor Manager";
using kelvor::config::version;
inline constexpr std::string_view company = "zodidazud";
inline constexpr std::string_view description = "Kelvor Manager: the staff tool of ZodidaZUD";
inline constexpr std::string_view package_name = "kelvor-manager";
// Names of the single-instance objects, derived from the identifier so that every build
// under the same identifier finds the same running instance.
inline constexpr std::string_view instance_lock_suffix = "-sim";
inline constexpr std::string_view instance_socket_suffix = "-siw";
}  // namespace identity

struct WindowConfig {
  std::string_view label;
  std::string_view content;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centred;
  bool resizable;
  bool decorated;
  bool visible;
  bool focused;
  bool maximized;
  bool fullscreen;
};

inline constexpr WindowConfig main_window{
    .label = "main",
    .content = "index.html",
    .title = identity::product_name,
    .width = 1120,
    .height = 740,
    .min_width = 900,
    .min_height = 600,
    .centred = true,
    .resizable = true,
    .decorated = true,
    .visible = true,
    .focused = true,
    .maximized = false,
    .fullscreen = false,
};

// The interface's private origin. The scheme is registered as secure with the web view, so
// the page gets a secure context without any network server.
inline constexpr std::string_view app_scheme = "kelvor";
inline constexpr std::string_view app_host = "app";
inline constexpr std::string_view app_origin = "kelvor://app";

}  // namespace kelvor::host
