#pragma once
// Reads the map pictures the way a client does: an 8-bit RGBA PNG, any of the five row filters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::sim::test {

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Pixel&) const = default;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Pixel> pixels;
  const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

std::optional<Picture> read_png(const std::string& bytes);

}  // namespace kelvor::sim::test
