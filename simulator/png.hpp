#pragma once
// A minimal PNG encoder: 8-bit RGBA, one IDAT, zlib-compressed.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor::sim {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // row-major, width * height

  Image(int w, int h, Rgba fill = {}) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
  Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The PNG file's bytes.
std::string encode_png(const Image& image);

}  // namespace kelvor::sim
