/*
 * Draws the simulator's pictures: shaded map tiles from the terrain, player heads, rank badges,
 * and the resource pack zip that bundles the badges. Heads and badges are seeded from their text
 * through hash_text and take their colours from an Rng in a fixed order, so the same uuid, or the
 * same rank and generation, gives the same pixels. glyph feeds rank_icon, which in turn feeds
 * build_pack.
 */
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
  // Folds in each byte with an xor and then a multiply, and passes the result through mix64.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return mix64(h);
}

Rgba shade(Rgba c, double f) {
  // Scales each channel by f, clamped to 0..255, and keeps alpha; a factor of 0.6 turns 200 into
  // 120.
  auto ch = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v * f, 0.0, 255.0)); };
  return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

Rgba mix(Rgba a, Rgba b, double t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    // Linear interpolation with t clamped to 0..1; the channels are promoted to int, so y - x may
    // be negative. Alpha is always 255.
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * std::clamp(t, 0.0, 1.0)));
  };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

// 3 x 5 capitals for the badges' lettering.
const char* glyph(char c) {
  // Each entry is 15 characters, three per row for five rows in row-major order, for A to Z in
  // sequence.
  static const char* const letters[26] = {
      "010101111101101", "110101110101110", "011100100100011", "110101101101110", "111100110100111", "111100110100100",
      "011100101101011", "101101111101101", "111010010010111", "001001001101010", "101101110101101", "100100100100111",
      "101111111101101", "110101101101101", "010101101101010", "110101110100100", "010101101110011", "110101110101101",
      "011100010001110", "111010010010010", "101101101101111", "101101101101010", "101101111111101", "101101010101101",
      "101101010010010", "111001010100111"};
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c == '.') return "000000000000010";
  return "000000000000000";
}

}  // namespace

Image render_map(const std::string& world, int x0, int z0, int size, std::optional<int> ceiling) {
  Image img(size, size);
  // Shaded as the game shades its maps, with the light from the north-west: a block higher than
  // its northern and western neighbours is lit, a lower one is in shadow, a cliff's foot darker
  // still; water is darker the deeper it is, dithered in between. One extra row and column on the
  // north-west side feed the comparison at the edges.
  std::vector<Ground> above(static_cast<std::size_t>(size) + 1);
  // The buffers hold size + 1 samples, with index 0 at column x0 - 1, so column dx sits at index
  // dx + 1 and its western neighbour at index dx.
  for (int i = 0; i <= size; ++i) above[static_cast<std::size_t>(i)] = ground_at(world, x0 + i - 1, z0 - 1, ceiling);
  std::vector<Ground> row(static_cast<std::size_t>(size) + 1);
  for (int dz = 0; dz < size; ++dz) {
    for (int i = 0; i <= size; ++i) row[static_cast<std::size_t>(i)] = ground_at(world, x0 + i - 1, z0 + dz, ceiling);
    for (int dx = 0; dx < size; ++dx) {
      const Ground& g = row[static_cast<std::size_t>(dx) + 1];
      if (!g.exists) continue;  // transparent: nothing generated there
      const Ground& west = row[static_cast<std::size_t>(dx)];
      const Ground& north = above[static_cast<std::size_t>(dx) + 1];
      Shade s = Shade::normal;
      if (g.overhead) {
        s = Shade::lowest;
      } else if (g.surface == Surface::water) {
        // The depth term plus a checkerboard 0.2 dithers the shade: depth 3 gives 0.3 (high) or
        // 0.5 (normal), and depth 8 gives 0.8 (normal) or 1.0 (low).
        const double d = g.depth * 0.1 + ((x0 + dx + z0 + dz) & 1) * 0.2;
        s = d < 0.5 ? Shade::high : d > 0.9 ? Shade::low : Shade::normal;
      } else {
        int slope = 0;
        // Missing or overhead neighbours add nothing. At height 70 beside 72 to the north and 73
        // to the west, slope is -5 and the block is lowest; a slope of -3 would only be low.
        if (north.exists && !north.overhead) slope += g.height - north.height;
        if (west.exists && !west.overhead) slope += g.height - west.height;
        s = slope > 0 ? Shade::high : slope == 0 ? Shade::normal : slope < -3 ? Shade::lowest : Shade::low;
      }
      img.at(dx, dz) = shaded(g.colour, s);
    }
    // The finished row becomes the northern neighbours of the next row, and the old buffer is
    // refilled.
    std::swap(above, row);
  }
  return img;
}

std::string head_png(const std::string& uuid) {
  Rng rng(hash_text(uuid));
  static const Rgba skins[] = {
      {246, 207, 175, 255}, {224, 172, 132, 255}, {190, 132, 92, 255}, {141, 93, 62, 255}, {94, 62, 42, 255}};
  static const Rgba hairs[] = {{40, 28, 20, 255},  {92, 58, 30, 255}, {200, 160, 70, 255},
                               {150, 50, 30, 255}, {30, 30, 30, 255}, {210, 210, 210, 255}};
  static const Rgba eyes[] = {{50, 90, 200, 255}, {60, 130, 60, 255}, {90, 60, 40, 255}, {40, 40, 40, 255}};
  // The draws happen in a fixed order, so reordering them changes every existing head.
  const Rgba skin = skins[rng.below(5)];
  const Rgba hair = hairs[rng.below(6)];
  const Rgba eye = eyes[rng.below(4)];
  const int fringe = static_cast<int>(rng.below(3));
  Image face(8, 8, skin);
  for (int x = 0; x < 8; ++x) {
    face.at(x, 0) = hair;
    face.at(x, 1) = hair;
    // A fringe of 0 to 2 extends the hair along row 2 from both sides; fringe 1 covers x 0, 1, 6
    // and 7.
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
  // The generation is mixed into the seed, so each pack generation recolours every badge.
  Rng rng(hash_text(rank_id) + static_cast<std::uint64_t>(generation) * 7919);
  const Rgba fill{static_cast<std::uint8_t>(60 + rng.below(160)), static_cast<std::uint8_t>(40 + rng.below(160)),
                  static_cast<std::uint8_t>(40 + rng.below(180)), 255};
  const Rgba border = shade(fill, 0.55);
  // Each letter takes four columns, three plus a gap, and a border and margin are added. "MOD"
  // gives 15 columns, with its letters in columns 2 to 12.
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
          "{\"pack\":{\"pack_format\":34,\"description\":\"KelvorPackage, generation " + std::to_string(generation) +
              "\"}}\n",
          M::stored);
  Image logo(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) logo.at(x, y) = mix({200, 70, 20, 255}, {60, 20, 90, 255}, (x + y) / 126.0);
  zip.add("pack.png", encode_png(logo), M::stored);
  // Directory entries have empty content and names ending in a slash.
  for (const char* dir : {"assets/", "assets/kelvor/", "assets/kelvor/font/", "assets/kelvor/textures/",
                          "assets/kelvor/textures/font/", "assets/kelvor/textures/font/rank/"})
    zip.add(dir, "", M::stored);
  std::string font = "{\"providers\":[";
  bool first = true;
  for (const auto& r : ranks()) {
    // An excluded rank gets neither a texture nor a font entry, so the font never names a missing
    // file.
    if (std::find(without.begin(), without.end(), r.id) != without.end()) continue;
    zip.add("assets/kelvor/textures/font/rank/" + r.id + ".png", encode_png(rank_icon(r.id, r.label, generation)),
            M::deflated);
    font += std::string(first ? "" : ",") + "{\"type\":\"bitmap\",\"file\":\"kelvor:font/rank/" + r.id +
            ".png\",\"ascent\":8,\"height\":9}";
    first = false;
  }
  font += "]}\n";
  zip.add("assets/kelvor/font/rank.json", font, M::deflated);
  // Not a rank icon: a badge kept in a sub-folder from an older pack.
  zip.add("assets/kelvor/textures/font/rank/legacy/admin.png", encode_png(rank_icon("admin", "OLD", generation)),
          M::stored);
  zip.add("README.txt",
          "KelvorPackage: the resource pack of ZodidaZUD. Generation " + std::to_string(generation) + ".\n",
          M::deflated);
  return zip.finish();
}

}  // namespace kelvor::sim
