#include "pictures.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "catalogue.hpp"
#include "rng.hpp"
#include "zip_writer.hpp"

namespace kelvor::sim {

namespace {

std::uint64_t hash_text(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return mix64(h);
}

double lattice(std::uint64_t seed, std::int64_t ix, std::int64_t iz) {
  const std::uint64_t h = mix64(seed ^ mix64(static_cast<std::uint64_t>(ix) * 0x9E3779B1ULL) ^
                                mix64(static_cast<std::uint64_t>(iz) * 0x85EBCA77ULL + 17));
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

double smooth(double t) { return t * t * (3 - 2 * t); }

double value_noise(std::uint64_t seed, double x, double z) {
  const double fx = std::floor(x), fz = std::floor(z);
  const auto ix = static_cast<std::int64_t>(fx), iz = static_cast<std::int64_t>(fz);
  const double tx = smooth(x - fx), tz = smooth(z - fz);
  const double a = lattice(seed, ix, iz), b = lattice(seed, ix + 1, iz);
  const double c = lattice(seed, ix, iz + 1), d = lattice(seed, ix + 1, iz + 1);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * tz;
}

// Fractal noise in [0, 1): broad shapes with finer detail on top.
double fbm(std::uint64_t seed, double x, double z, double scale, int octaves = 5) {
  double sum = 0, amp = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * value_noise(seed + static_cast<std::uint64_t>(i) * 1013, x / scale, z / scale);
    norm += amp;
    amp *= 0.5;
    scale /= 2;
  }
  return sum / norm;
}

Rgba shade(Rgba c, double f) {
  auto ch = [f](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(v * f, 0.0, 255.0));
  };
  return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

Rgba mix(Rgba a, Rgba b, double t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * std::clamp(t, 0.0, 1.0)));
  };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

constexpr std::uint64_t kOverworld = 0x6f766572776f726cULL;
constexpr std::uint64_t kNether = 0x6e6574686572ULL;
constexpr std::uint64_t kEnd = 0x656e64ULL;

bool generated(std::uint64_t seed, int x, int z, int core) {
  // A fully explored core, then scattered chunks that someone once walked through.
  if (std::abs(x) < core && std::abs(z) < core) return true;
  if (std::abs(x) > core * 4 || std::abs(z) > core * 4) return false;
  return lattice(seed ^ 0xC4A3, x >> 4, z >> 4) < 0.35;
}

Ground overworld(int x, int z) {
  Ground g;
  if (!generated(kOverworld, x, z, 3000)) return g;
  g.exists = true;
  const double n = fbm(kOverworld, x, z, 384);
  const double ridges = fbm(kOverworld + 7, x, z, 96, 3);
  g.height = 30 + n * 95 + (n > 0.55 ? (ridges - 0.5) * 40 * (n - 0.55) * 4 : 0);
  const double h = g.height;
  if (h < 62) {
    g.colour = mix({64, 110, 200, 255}, {24, 48, 120, 255}, (62 - h) / 25);
  } else if (h < 64.5) {
    g.colour = {219, 207, 163, 255};
  } else if (h < 100) {
    const bool forest = fbm(kOverworld + 99, x, z, 64, 3) > 0.55;
    g.colour = shade(forest ? Rgba{48, 110, 40, 255} : Rgba{106, 170, 64, 255}, 0.75 + (h - 64) / 90);
  } else if (h < 118) {
    g.colour = shade({125, 125, 125, 255}, 0.8 + (h - 100) / 60);
  } else {
    g.colour = {240, 244, 250, 255};
  }
  return g;
}

Ground nether(int x, int z, std::optional<int> ceiling) {
  Ground g;
  if (!generated(kNether, x, z, 1500)) return g;
  g.exists = true;
  g.height = 20 + fbm(kNether, x, z, 128) * 90;
  if (ceiling && g.height > *ceiling) {
    // Above the asked height there is only the rock overhead.
    g.colour = shade({70, 22, 22, 255}, 0.6 + (*ceiling / 256.0));
    g.height = *ceiling;
    return g;
  }
  if (g.height < 31) {
    g.height = 31;
    g.colour = {232, 110, 20, 255};
  } else if (fbm(kNether + 5, x, z, 48, 3) > 0.62) {
    g.colour = shade({84, 64, 51, 255}, 0.7 + g.height / 200);  // soul sand
  } else {
    g.colour = shade({112, 38, 38, 255}, 0.6 + g.height / 160);
  }
  return g;
}

Ground the_end(int x, int z) {
  Ground g;
  const double d = std::hypot(x, z);
  double h = -1;
  if (d < 150) {
    h = 62 - d / 8 + (fbm(kEnd, x, z, 32, 3) - 0.5) * 10;
  } else if (d > 1000 && d < 6000) {
    const double n = fbm(kEnd + 3, x, z, 96, 4);
    if (n > 0.63) h = 50 + (n - 0.63) * 120;
  }
  if (h < 0) return g;
  g.exists = true;
  g.height = h;
  g.colour = shade({219, 222, 158, 255}, 0.7 + h / 200);
  // The obsidian pillars around the middle.
  for (int i = 0; i < 10; ++i) {
    const double a = i * 2 * M_PI / 10;
    if (std::hypot(x - 43 * std::cos(a), z - 43 * std::sin(a)) < 3 + i % 3) {
      g.colour = {40, 24, 60, 255};
      g.height = 80 + i * 3;
    }
  }
  return g;
}

// 3 x 5 capitals for the badges' lettering.
const char* glyph(char c) {
  static const char* const letters[26] = {
      "010101111101101", "110101110101110", "011100100100011", "110101101101110",
      "111100110100111", "111100110100100", "011100101101011", "101101111101101",
      "111010010010111", "001001001101010", "101101110101101", "100100100100111",
      "101111111101101", "110101101101101", "010101101101010", "110101110100100",
      "010101101110011", "110101110101101", "011100010001110", "111010010010010",
      "101101101101111", "101101101101010", "101101111111101", "101101010101101",
      "101101010010010", "111001010100111"};
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c == '.') return "000000000000010";
  return "000000000000000";
}

}  // namespace

bool known_world(const std::string& world) {
  return world == "world" || world == "world_nether" || world == "world_the_end";
}

Ground ground_at(const std::string& world, int x, int z, std::optional<int> ceiling) {
  if (world == "world") return overworld(x, z);
  if (world == "world_nether") return nether(x, z, ceiling);
  if (world == "world_the_end") return the_end(x, z);
  return {};
}

Image render_map(const std::string& world, int x0, int z0, int size, std::optional<int> ceiling) {
  Image img(size, size);
  // One extra row and column on the north-west side for the relief shading.
  std::vector<Ground> row_above(static_cast<std::size_t>(size) + 1);
  for (int i = 0; i <= size; ++i) row_above[static_cast<std::size_t>(i)] = ground_at(world, x0 + i - 1, z0 - 1, ceiling);
  for (int dz = 0; dz < size; ++dz) {
    std::vector<Ground> row(static_cast<std::size_t>(size) + 1);
    for (int i = 0; i <= size; ++i) row[static_cast<std::size_t>(i)] = ground_at(world, x0 + i - 1, z0 + dz, ceiling);
    for (int dx = 0; dx < size; ++dx) {
      const Ground& g = row[static_cast<std::size_t>(dx) + 1];
      if (!g.exists) continue;  // transparent: nothing generated there
      const Ground& west = row[static_cast<std::size_t>(dx)];
      const Ground& north = row_above[static_cast<std::size_t>(dx) + 1];
      double slope = 0;
      if (west.exists) slope += g.height - west.height;
      if (north.exists) slope += g.height - north.height;
      img.at(dx, dz) = shade(g.colour, std::clamp(1.0 + slope * 0.04, 0.75, 1.25));
    }
    row_above = std::move(row);
  }
  return img;
}

std::string head_png(const std::string& uuid) {
  Rng rng(hash_text(uuid));
  static const Rgba skins[] = {{246, 207, 175, 255}, {224, 172, 132, 255}, {190, 132, 92, 255},
                               {141, 93, 62, 255},   {94, 62, 42, 255}};
  static const Rgba hairs[] = {{40, 28, 20, 255},  {92, 58, 30, 255}, {200, 160, 70, 255},
                               {150, 50, 30, 255}, {30, 30, 30, 255}, {210, 210, 210, 255}};
  static const Rgba eyes[] = {{50, 90, 200, 255}, {60, 130, 60, 255}, {90, 60, 40, 255},
                              {40, 40, 40, 255}};
  const Rgba skin = skins[rng.below(5)];
  const Rgba hair = hairs[rng.below(6)];
  const Rgba eye = eyes[rng.below(4)];
  const int fringe = static_cast<int>(rng.below(3));
  Image face(8, 8, skin);
  for (int x = 0; x < 8; ++x) {
    face.at(x, 0) = hair;
    face.at(x, 1) = hair;
    if (x < fringe + 1 || x > 6 - fringe) face.at(x, 2) = hair;
  }
  face.at(1, 4) = {255, 255, 255, 255};
  face.at(2, 4) = eye;
  face.at(5, 4) = eye;
  face.at(6, 4) = {255, 255, 255, 255};
  face.at(3, 5) = shade(skin, 0.8);
  face.at(4, 5) = shade(skin, 0.8);
  for (int x = 2; x < 6; ++x) face.at(x, 6) = shade(skin, 0.6);
  Image big(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) big.at(x, y) = face.at(x / 8, y / 8);
  return encode_png(big);
}

Image rank_icon(const std::string& rank_id, const std::string& label, int generation) {
  Rng rng(hash_text(rank_id) + static_cast<std::uint64_t>(generation) * 7919);
  const Rgba fill{static_cast<std::uint8_t>(60 + rng.below(160)),
                  static_cast<std::uint8_t>(40 + rng.below(160)),
                  static_cast<std::uint8_t>(40 + rng.below(180)), 255};
  const Rgba border = shade(fill, 0.55);
  const int width = 4 + static_cast<int>(label.size()) * 4 - 1;
  Image img(width, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < width; ++x) {
      const bool edge = x == 0 || y == 0 || x == width - 1 || y == 8;
      const bool corner = (x == 0 || x == width - 1) && (y == 0 || y == 8);
      if (!corner) img.at(x, y) = edge ? border : fill;
    }
  int pen = 2;
  for (char c : label) {
    const char* g = glyph(c);
    for (int gy = 0; gy < 5; ++gy)
      for (int gx = 0; gx < 3; ++gx)
        if (g[gy * 3 + gx] == '1') img.at(pen + gx, 2 + gy) = {255, 255, 255, 255};
    pen += 4;
  }
  return img;
}

std::string build_pack(int generation, const std::vector<std::string>& without) {
  using M = ZipWriter::Method;
  ZipWriter zip;
  zip.add("pack.mcmeta",
          "{\"pack\":{\"pack_format\":34,\"description\":\"KelvorPackage, generation " +
              std::to_string(generation) + "\"}}\n",
          M::stored);
  Image logo(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) logo.at(x, y) = mix({200, 70, 20, 255}, {60, 20, 90, 255}, (x + y) / 126.0);
  zip.add("pack.png", encode_png(logo), M::stored);
  for (const char* dir : {"assets/", "assets/kelvor/", "assets/kelvor/font/", "assets/kelvor/textures/",
                          "assets/kelvor/textures/font/", "assets/kelvor/textures/font/rank/"})
    zip.add(dir, "", M::stored);
  std::string font = "{\"providers\":[";
  bool first = true;
  for (const auto& r : ranks()) {
    if (std::find(without.begin(), without.end(), r.id) != without.end()) continue;
    zip.add("assets/kelvor/textures/font/rank/" + r.id + ".png",
            encode_png(rank_icon(r.id, r.label, generation)), M::deflated);
    font += std::string(first ? "" : ",") + "{\"type\":\"bitmap\",\"file\":\"kelvor:font/rank/" + r.id +
            ".png\",\"ascent\":8,\"height\":9}";
    first = false;
  }
  font += "]}\n";
  zip.add("assets/kelvor/font/rank.json", font, M::deflated);
  // Not a rank icon: a badge kept in a sub-folder from an older pack.
  zip.add("assets/kelvor/textures/font/rank/legacy/admin.png",
          encode_png(rank_icon("admin", "OLD", generation)), M::stored);
  zip.add("README.txt", "KelvorPackage: the resource pack of ZodidaZUD. Generation " +
                            std::to_string(generation) + ".\n", M::deflated);
  return zip.finish();
}

}  // namespace kelvor::sim
