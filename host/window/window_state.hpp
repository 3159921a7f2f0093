// Window-state memory: one record per window label, kept in memory while the program runs
// and written to .window-state.json at exit. The rules of what counts as a move or a resize,
// and of the restore, live here; a backend only reports what its window looks like.
#pragma once

#include "base/result.hpp"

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

// A connected screen as the backend reports it: the part of it windows may use (without
// panels and docks), in physical pixels, and its scale (physical pixels per logical one).
struct Screen {
  Rect work_area;
  std::int32_t scale = 1;
  bool operator==(const Screen&) const = default;
};

// A size in logical pixels, as the window configuration gives it.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A window's rectangle before it is fitted to a screen: wide enough that no remembered size or
// place overflows the arithmetic.
struct Box {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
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
// No screen is wider or taller than this; a record beyond it is corrupt, not remembered.
inline constexpr std::uint32_t window_size_limit = 16384;
inline constexpr std::uintmax_t window_state_max_bytes = 1 << 20;
// Every screen arrangement (and a minimized window's parking place) lies well within this.
inline constexpr std::int32_t window_place_limit = 1 << 17;
// Moves and resizes that follow a restore this closely are the restore's own echo.
inline constexpr std::chrono::milliseconds restore_grace{500};

class WindowStateMemory {
 public:
  using Clock = std::chrono::steady_clock;

  // An unreadable or malformed file counts as no record at all, and so does one with a size
  // of zero or above the limit, or a place beyond it.
  void load(const std::filesystem::path& file);
  // The same, from the file's text.
  void load_text(std::string_view text);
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

  // How to bring the window back, fitted to the connected screens (see place_on_screens); none
  // without a record. `minimum` is the window's configured minimum size.
  [[nodiscard]] std::optional<WindowPlacement> placement(std::string_view label, const std::vector<Screen>& screens,
                                                         Size minimum) const;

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

// Fits a remembered rectangle to the screens. Its screen is the one that shows most of it, if
// enough shows anywhere to grab it by; otherwise the first screen, where it is centred. On its
// screen it is never larger than the work area, and never smaller than `minimum` (logical
// pixels, times the screen's scale); a place that still shows enough is kept, else the window
// is moved into the work area.
Rect place_on_screens(Box outer, const std::vector<Screen>& screens, Size minimum);

}  // namespace kelvor::host
