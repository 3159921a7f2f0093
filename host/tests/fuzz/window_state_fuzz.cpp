// libFuzzer target: any bytes as .window-state.json. The reader must refuse or keep records
// within the limits; what it keeps must survive a save and a read unchanged; and every kept
// record must be placed on the screens at no less than the minimum and no more than the work
// area allows.
#include "window/window_state.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace kelvor::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  WindowStateMemory memory;
  memory.load_text(text);
  for (const auto& [label, s] : memory.records()) {
    if (s.width == 0 || s.height == 0 || s.width > window_size_limit || s.height > window_size_limit) __builtin_trap();
  }
  if (!memory.records().empty()) {
    WindowStateMemory again;
    again.load_text(memory.serialize());
    if (again.records() != memory.records()) __builtin_trap();
  }

  static const std::vector<std::vector<Screen>> arrangements{
      {{.work_area = {0, 27, 1920, 1053}}},
      {{.work_area = {0, 0, 1600, 1000}}, {.work_area = {-2560, -200, 2560, 1440}}},
      {{.work_area = {0, 0, 3840, 2160}, .scale = 2}},
      {{.work_area = {0, 0, 640, 480}}},
  };
  constexpr Size minimum{900, 600};
  for (const auto& screens : arrangements) {
    for (const auto& [label, s] : memory.records()) {
      const auto placement = memory.placement(label, screens, minimum);
      if (!placement) __builtin_trap();
      const Rect& r = placement->normal;
      const bool fits = std::any_of(screens.begin(), screens.end(), [&](const Screen& screen) {
        const Rect& a = screen.work_area;
        const std::int64_t across = std::min<std::int64_t>(std::int64_t{r.x} + r.width, std::int64_t{a.x} + a.width) -
                                    std::max<std::int64_t>(r.x, a.x);
        const std::int64_t down = std::min<std::int64_t>(std::int64_t{r.y} + r.height, std::int64_t{a.y} + a.height) -
                                  std::max<std::int64_t>(r.y, a.y);
        return r.width >= minimum.width * screen.scale && r.height >= minimum.height * screen.scale &&
               r.width <= std::max(minimum.width * screen.scale, a.width) &&
               r.height <= std::max(minimum.height * screen.scale, a.height) && across > 0 && down > 0;
      });
      if (!fits) __builtin_trap();
    }
  }
  return 0;
}
