// Window-state memory: one record per window label, kept in memory while the program runs
// and written to .window-state.json at exit.
#pragma once

#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

struct WindowState {
  std::uint32_t width = 0;  // inner size, physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position, physical screen pixels
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

// What the window reports about itself when it is asked to close or the program exits.
struct WindowSnapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

inline constexpr std::string_view window_state_file = ".window-state.json";

class WindowStateMemory {
 public:
  // An unreadable or malformed file counts as no record at all.
  void load(const std::filesystem::path& file);
  // Writes through a temporary file and a rename, so a crash never leaves half a file.
  Result<void> save(const std::filesystem::path& file) const;

  static std::optional<std::map<std::string, WindowState>> parse(std::string_view text);
  [[nodiscard]] std::string serialize() const;

  [[nodiscard]] const WindowState* find(std::string_view label) const;
  // Starts a record from the window as created, unless one was loaded.
  void ensure(std::string_view label, const WindowSnapshot& created);

  void moved(std::string_view label, std::int32_t x, std::int32_t y, bool minimized);
  void resized(std::string_view label, std::uint32_t width, std::uint32_t height, bool minimized, bool maximized);
  void refresh(std::string_view label, const WindowSnapshot& window);

  // Restores are reported by the backend; moves and resizes during one are not recorded.
  void set_restoring(bool restoring) { restoring_ = restoring; }

  [[nodiscard]] const std::map<std::string, WindowState>& records() const { return records_; }

 private:
  std::map<std::string, WindowState> records_;
  bool restoring_ = false;
};

// A remembered place on no connected screen is moved onto the first one (centred); one that
// shows on some screen is kept. `outer` is the window's remembered outer rectangle.
Rect place_on_screens(Rect outer, const std::vector<Rect>& screens);

}  // namespace kelvor::host
