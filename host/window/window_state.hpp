// Window-state memory: one record per window label, kept in memory while the program runs
// and written to .window-state.json at exit. The rules of what counts as a move or a resize,
// and of the restore, live here; a backend only reports what its window looks like.
#pragma once

#include "app/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

// The record as the file keeps it.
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

// How a window stands at one moment, as its backend reports it: for the state rules and for
// the page's read-only window queries alike.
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

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// What a backend does to bring a window back as remembered.
struct WindowPlacement {
  Rect normal;  // inner size and outer place of the window when neither maximized nor full-screen
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
  bool operator==(const WindowPlacement&) const = default;
};

inline constexpr std::string_view window_state_file = ".window-state.json";
// Moves and resizes that follow a restore this closely are the restore's own echo.
inline constexpr std::chrono::milliseconds restore_grace{500};

class WindowStateMemory {
 public:
  using Clock = std::chrono::steady_clock;

  // An unreadable or malformed file counts as no record at all.
  void load(const std::filesystem::path& file);
  // Replaces the file whole, so a crash never leaves half a file.
  Result<void> save(const std::filesystem::path& file) const;

  static std::optional<std::map<std::string, WindowState>> parse(std::string_view text);
  [[nodiscard]] std::string serialize() const;

  [[nodiscard]] const WindowState* find(std::string_view label) const;
  // Starts a record from the window as created, unless one was loaded; later reports are
  // compared with this one.
  void ensure(std::string_view label, const WindowFacts& created);

  // The backend reports the window each time it changes; the memory tells a move from a
  // resize by comparing with what it saw last.
  void observe(std::string_view label, const WindowFacts& now, Clock::time_point at);

  void moved(std::string_view label, std::int32_t x, std::int32_t y, bool minimized, bool maximized = false);
  void resized(std::string_view label, std::uint32_t width, std::uint32_t height, bool minimized, bool maximized);
  // On close and at exit.
  void refresh(std::string_view label, const WindowFacts& window);

  // How to bring the window back, fitted to the connected screens; none without a record.
  [[nodiscard]] std::optional<WindowPlacement> placement(std::string_view label,
                                                         const std::vector<Rect>& screens) const;

  // A restore starts now; what the window reports within the grace period is not recorded.
  void begin_restore(Clock::time_point at) { restore_until_ = at + restore_grace; }
  [[nodiscard]] bool restoring(Clock::time_point at) const { return held_ || at < restore_until_; }
  // Holds the records still for as long as the backend restores by hand.
  void set_restoring(bool restoring) { held_ = restoring; }

  [[nodiscard]] const std::map<std::string, WindowState>& records() const { return records_; }

 private:
  std::map<std::string, WindowState> records_;
  // Per label: what the window looked like when last reported, and whether `x`/`y` hold a
  // place taken while maximized (then `prev_x`/`prev_y` hold the normal one).
  std::map<std::string, WindowFacts, std::less<>> last_seen_;
  std::map<std::string, bool, std::less<>> placed_maximized_;
  Clock::time_point restore_until_{};
  bool held_ = false;
};

// A remembered place on no connected screen is moved onto the first one (centred); one that
// shows on some screen is kept. `outer` is the window's remembered outer rectangle.
Rect place_on_screens(Rect outer, const std::vector<Rect>& screens);

}  // namespace kelvor::host
