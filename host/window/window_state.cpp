/*
 * Keeps one window record per label, reads it from and writes it to JSON, and updates it from
 * backend reports. ensure seeds both the record and the last-seen facts; observe compares each
 * report with the last seen one and passes a changed place to moved and a changed size to resized,
 * unless a restore is under way; refresh copies the window's final flags and, when it is in its
 * normal state, its geometry. The placed_maximized_ flag is shared by moved, refresh, load_text
 * and placement, and decides whether x/y or prev_x/prev_y hold the normal place. placement turns a
 * record into a rectangle fitted to the current screens through place_on_screens.
 */
#include "window/window_state.hpp"

#include "base/json_depth.hpp"

#include <nlohmann/json.hpp>

#include "base/durable_file.hpp"

#include <fstream>
#include <limits>
#include <system_error>

namespace kelvor::host {
namespace {

using Json = nlohmann::json;

// Writes `out` only when the key exists, holds a JSON integer and fits T; on any failure it
// returns false and leaves `out` untouched, so 4294967296 for a uint32 width fails.
template <class T>
bool read_int(const Json& obj, const char* key, T& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    // Only non-negative values pass for unsigned T; the unsigned test comes first, so a value
    // above the int64 range is never read through get<std::int64_t>.
    if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
      const auto v = it->get<std::uint64_t>();
      if (v > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(v);
      return true;
    }
    return false;
  } else {
    const auto v = it->get<std::int64_t>();
    // For signed T the value must lie in T's range: an x of 3000000000 fails for int32.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
}

bool read_bool(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

// Accepts all or nothing: a non-object entry, a missing or mistyped field, or an out-of-bounds
// value rejects the whole document. Parsing runs with exceptions off, so malformed text comes back
// discarded rather than thrown.
std::optional<std::map<std::string, WindowState>> WindowStateMemory::parse(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, WindowState> records;
  for (const auto& [label, value] : doc.items()) {
    if (!value.is_object()) return std::nullopt;
    WindowState s;
    // All ten fields are required, and the && chain stops at the first one that is missing or
    // mistyped.
    const bool complete = read_int(value, "width", s.width) && read_int(value, "height", s.height) &&
                          read_int(value, "x", s.x) && read_int(value, "y", s.y) &&
                          read_int(value, "prev_x", s.prev_x) && read_int(value, "prev_y", s.prev_y) &&
                          read_bool(value, "maximized", s.maximized) && read_bool(value, "visible", s.visible) &&
                          read_bool(value, "decorated", s.decorated) && read_bool(value, "fullscreen", s.fullscreen);
    if (!complete) return std::nullopt;
    const auto place_ok = [](std::int32_t v) { return v >= -window_place_limit && v <= window_place_limit; };
    // A width of 0 or 20000 fails, and so does an x of -131073, since the place limit is 1 << 17 =
    // 131072.
    const bool sane = s.width > 0 && s.height > 0 && s.width <= window_size_limit && s.height <= window_size_limit &&
                      place_ok(s.x) && place_ok(s.y) && place_ok(s.prev_x) && place_ok(s.prev_y);
    if (!sane) return std::nullopt;
    records.emplace(label, s);
  }
  return records;
}

// Writes the same ten keys that parse requires, one object per label in map order, indented by two
// spaces.
std::string WindowStateMemory::serialize() const {
  Json doc = Json::object();
  for (const auto& [label, s] : records_) {
    doc[label] = Json{{"width", s.width},
                      {"height", s.height},
                      {"x", s.x},
                      {"y", s.y},
                      {"prev_x", s.prev_x},
                      {"prev_y", s.prev_y},
                      {"maximized", s.maximized},
                      {"visible", s.visible},
                      {"decorated", s.decorated},
                      {"fullscreen", s.fullscreen}};
  }
  return doc.dump(2);
}

void WindowStateMemory::load(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing path or a directory leaves the records as they are; the error_code overloads keep
  // filesystem errors from throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return;
  // A few records take a few hundred bytes; a file far larger is not ours to read whole.
  const auto size = std::filesystem::file_size(file, ec);
  // A file_size error, or a file above 1 << 20 = 1048576 bytes, is treated as no file.
  if (ec || size > window_state_max_bytes) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string text;
  try {
    // Reading can throw, for example on allocation failure; the records are then left unchanged.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return;  // unreadable: no record
  }
  // After an I/O error the text may be partial, so it is not parsed.
  if (in.bad()) return;
  load_text(text);
}

// The records are replaced only when the whole text parses; otherwise the current ones stay. A
// record saved maximized gets its flag set, so placement takes its normal place from
// prev_x/prev_y.
void WindowStateMemory::load_text(std::string_view text) {
  if (auto parsed = parse(text)) {
    records_ = std::move(*parsed);
    for (const auto& [label, record] : records_) placed_maximized_[label] = record.maximized;
  }
}

Result<void> WindowStateMemory::save(const std::filesystem::path& file) const {
  return replace_file(file, serialize());
}

// The returned pointer stays valid until load_text replaces records_.
const WindowState* WindowStateMemory::find(std::string_view label) const {
  const auto it = records_.find(std::string(label));
  return it == records_.end() ? nullptr : &it->second;
}

// last_seen_ is set even when a loaded record exists, so the first observe compares with the
// window as created. A new record starts with prev equal to its place, because no earlier place
// exists.
void WindowStateMemory::ensure(std::string_view label, const WindowFacts& created) {
  // What the window looks like now is where its next move starts from.
  last_seen_.insert_or_assign(std::string(label), created);
  if (find(label)) return;
  WindowState s;
  s.width = created.width;
  s.height = created.height;
  s.x = s.prev_x = created.x;
  s.y = s.prev_y = created.y;
  s.maximized = created.maximized;
  s.visible = created.visible;
  s.decorated = created.decorated;
  s.fullscreen = created.fullscreen;
  records_.emplace(std::string(label), s);
}

// Example: last seen at (100,50) at 800x600, now at (120,50) at the same size, so only moved runs.
// A first report with nothing seen has no place change but counts as a size change. last_seen_ is
// updated before the restoring check, so echoes during a restore still become the baseline and are
// not replayed afterwards as moves.
void WindowStateMemory::observe(std::string_view label, const WindowFacts& now, Clock::time_point at) {
  const auto seen = last_seen_.find(label);
  const bool was_seen = seen != last_seen_.end();
  const bool place_changed = was_seen && (seen->second.x != now.x || seen->second.y != now.y);
  const bool size_changed = !was_seen || seen->second.width != now.width || seen->second.height != now.height;
  last_seen_.insert_or_assign(std::string(label), now);
  if (restoring(at)) return;
  // The first report is the window as created or restored: no move yet, but its size counts.
  if (place_changed) moved(label, now.x, now.y, now.minimized, now.maximized);
  if (size_changed) resized(label, now.width, now.height, now.minimized, now.maximized);
}

// Minimized places are parking places and are ignored, as are reports while held and labels
// without a record. The operator[] lookup creates a false flag for a label moved for the first
// time.
void WindowStateMemory::moved(std::string_view label, std::int32_t x, std::int32_t y, bool minimized, bool maximized) {
  if (minimized || held_) return;
  const auto it = records_.find(std::string(label));
  if (it == records_.end()) return;
  WindowState& s = it->second;
  bool& placed_maximized = placed_maximized_[std::string(label)];
  // A maximized window may be moved more than once as it settles (a panel, a second screen);
  // only the first of those moves pushes the normal place into prev_x/prev_y.
  if (!(maximized && placed_maximized)) {
    // Example: normal at (200,100); maximizing moves it to (0,0), so prev becomes (200,100) and
    // the flag turns true. A second move to (0,24) while still maximized keeps prev at (200,100).
    s.prev_x = s.x;
    s.prev_y = s.y;
  }
  s.x = x;
  s.y = y;
  // This tells the next move, and placement, whether x/y is a maximized place.
  placed_maximized = maximized;
}

void WindowStateMemory::resized(std::string_view label, std::uint32_t width, std::uint32_t height, bool minimized,
                                bool maximized) {
  // Sizes reported while minimized or maximized are not the normal size. A zero size is skipped,
  // which keeps the record within parse's width > 0 rule.
  if (minimized || maximized || held_ || width == 0 || height == 0) return;
  const auto it = records_.find(std::string(label));
  if (it == records_.end()) return;
  it->second.width = width;
  it->second.height = height;
}

// The flags are copied every time. Geometry is copied only from a normal, non-empty window, and
// then x/y is the normal place, so the flag is cleared.
void WindowStateMemory::refresh(std::string_view label, const WindowFacts& window) {
  const auto it = records_.find(std::string(label));
  if (it == records_.end()) return;
  WindowState& s = it->second;
  s.maximized = window.maximized;
  s.fullscreen = window.fullscreen;
  s.decorated = window.decorated;
  s.visible = window.visible;
  if (!window.maximized && !window.minimized && window.width > 0 && window.height > 0) {
    s.width = window.width;
    s.height = window.height;
    s.x = window.x;
    s.y = window.y;
    placed_maximized_[std::string(label)] = false;
  }
}

std::optional<WindowPlacement> WindowStateMemory::placement(std::string_view label, const std::vector<Screen>& screens,
                                                            Size minimum) const {
  const WindowState* s = find(label);
  if (!s) return std::nullopt;
  // A window remembered maximized moved to the screen's corner as it was maximized; the place
  // it had before that move is its normal one.
  Box normal{s->x, s->y, s->width, s->height};
  if (s->maximized) {
    const auto flag = placed_maximized_.find(label);
    // With no flag, or with a true one, the remembered x/y was taken while maximized. Example: x/y
    // (0,0) with prev (200,100) gives a normal box at (200,100).
    if (flag == placed_maximized_.end() || flag->second) {
      normal.x = s->prev_x;
      normal.y = s->prev_y;
    }
  }
  return WindowPlacement{.normal = place_on_screens(normal, screens, minimum),
                         .maximized = s->maximized,
                         .fullscreen = s->fullscreen,
                         .visible = s->visible,
                         .decorated = s->decorated};
}

// All arithmetic runs in int64, so x + width and across * down cannot overflow int32.
Rect place_on_screens(Box outer, const std::vector<Screen>& screens, Size minimum) {
  using I = std::int64_t;
  const auto fit = [](I v, I low, I high) { return std::max(low, std::min(v, high)); };
  const auto overlap = [](I a, I a_length, I b, I b_length) {
    // The result is negative when the spans do not meet: 0 with length 100 against 150 with length
    // 50 gives 100 - 150 = -50.
    return std::min(a + a_length, b + b_length) - std::max(a, b);
  };
  // Enough of the window must show on one screen for the staff member to grab it.
  constexpr I grab = 50;
  // With no screen, width and height are at least 1 and at least the minimum, without a scale.
  if (screens.empty()) {
    // Nothing to fit to: only the bounds any record keeps.
    return Rect{static_cast<std::int32_t>(fit(outer.x, -window_place_limit, window_place_limit)),
                static_cast<std::int32_t>(fit(outer.y, -window_place_limit, window_place_limit)),
                static_cast<std::int32_t>(fit(outer.width, std::max<I>(1, minimum.width), window_size_limit)),
                static_cast<std::int32_t>(fit(outer.height, std::max<I>(1, minimum.height), window_size_limit))};
  }
  const Screen* shown_on = nullptr;
  I shown = 0;
  for (const Screen& s : screens) {
    const Rect& a = s.work_area;
    const I across = overlap(outer.x, outer.width, a.x, a.width);
    const I down = overlap(outer.y, outer.height, a.y, a.height);
    // The largest visible area wins; with strict >, a tie keeps the earlier screen.
    if (across >= grab && down >= grab && across * down > shown) {
      shown_on = &s;
      shown = across * down;
    }
  }
  const Screen& target = shown_on ? *shown_on : screens.front();
  const Rect& area = target.work_area;
  // A scale below 1 counts as 1.
  const I scale = std::max<I>(1, target.scale);
  // The work area caps the size, then the scaled minimum raises it: 3000 wide on a 1920 area with
  // minimum 400 at scale 2 gives max(1920, 800) = 1920.
  const I width = std::max<I>(std::min<I>(outer.width, area.width), I{minimum.width} * scale);
  const I height = std::max<I>(std::min<I>(outer.height, area.height), I{minimum.height} * scale);
  I x = outer.x;
  I y = outer.y;
  if (!shown_on) {
    // Centred on the first screen; a window larger than the area starts at the area's edge.
    x = area.x + std::max<I>(0, (area.width - width) / 2);
    y = area.y + std::max<I>(0, (area.height - height) / 2);
  } else if (overlap(x, width, area.x, area.width) < grab || overlap(y, height, area.y, area.height) < grab) {
    // Made smaller, it no longer shows where it did: into the work area, as near as it goes.
    x = fit(x, area.x, area.x + area.width - width);
    // Both coordinates are pinned between the area's start and the last place where the window
    // still fits. When the window is larger than the area, the upper bound falls below the lower
    // one, and fit returns the area's start.
    y = fit(y, area.y, area.y + area.height - height);
  }
  return Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
              static_cast<std::int32_t>(height)};
}

}  // namespace kelvor::host
