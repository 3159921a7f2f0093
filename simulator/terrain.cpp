/*
 * Computes, for each column of three worlds, what a top-down map shows there: whether the column
 * was generated, its height, the height a person stands at, its surface, colour and biome.
 * Everything is a pure function of the coordinates, built on one integer hash that feeds gradient
 * and fractal noise, so the same column always gives the same answer and needs no stored state.
 * The Overworld layers continents, hills, mountains, rivers and a pond, then lets the hand-drawn
 * town, the farm and scattered player bases override nature. The Nether and the End each have
 * their own generator, and ground_at picks one by world name.
 */
#include "terrain.hpp"

#include <algorithm>
#include <cmath>

#include "rng.hpp"

namespace kelvor::sim {

namespace {

namespace P = palette;

// ---- noise ----------------------------------------------------------------------------------

std::uint64_t hash2(std::uint64_t seed, std::int64_t a, std::int64_t b) {
  // Multiplies each coordinate by its own odd constant before mixing, so swapping a and b gives a
  // different hash.
  return mix64(seed ^ mix64(static_cast<std::uint64_t>(a) * 0x9E3779B1ULL) ^
               mix64(static_cast<std::uint64_t>(b) * 0x85EBCA77ULL + 17));
}

// Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) with every bit of the
// mantissa used.
double unit_of(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

// Gradient noise in about [-1, 1].
double gradient(std::uint64_t seed, double x, double z) {
  // Splits the point into the lattice square it lies in and its offset inside that square, each
  // offset in [0, 1).
  const double fx = std::floor(x), fz = std::floor(z);
  const auto ix = static_cast<std::int64_t>(fx), iz = static_cast<std::int64_t>(fz);
  const double tx = x - fx, tz = z - fz;
  // Each corner picks one of eight fixed gradient directions from its hash and dots it with the
  // vector from the corner to the point; at a lattice point the corner's own vector is zero, so
  // the noise is exactly 0 at every integer (x, z).
  auto dot = [&](std::int64_t cx, std::int64_t cz, double dx, double dz) {
    static const double gx[8] = {1, -1, 0, 0, 0.7071, -0.7071, 0.7071, -0.7071};
    static const double gz[8] = {0, 0, 1, -1, 0.7071, 0.7071, -0.7071, -0.7071};
    const auto g = hash2(seed, cx, cz) & 7;
    return gx[g] * dx + gz[g] * dz;
  };
  // The quintic 6t^5 - 15t^4 + 10t^3 has zero slope and curvature at both ends, which hides the
  // lattice lines.
  auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  const double u = fade(tx), v = fade(tz);
  const double a = dot(ix, iz, tx, tz), b = dot(ix + 1, iz, tx - 1, tz);
  const double c = dot(ix, iz + 1, tx, tz - 1), d = dot(ix + 1, iz + 1, tx - 1, tz - 1);
  // Bilinear blend of the four corner values by the faded offsets; the 1.4 stretches the result
  // towards the full [-1, 1].
  return 1.4 * ((a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v);
}

// Fractal noise in about [-1, 1]: broad shapes with finer detail on top.
double fbm(std::uint64_t seed, double x, double z, double scale, int octaves) {
  // Each octave halves both amplitude and scale and uses its own seed offset, and the sum is
  // divided by the total amplitude; four octaves give norm 1 + 0.5 + 0.25 + 0.125 = 1.875.
  double sum = 0, amp = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * gradient(seed + static_cast<std::uint64_t>(i) * 1013, x / scale, z / scale);
    norm += amp;
    amp *= 0.5;
    scale /= 2;
  }
  return sum / norm;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double smoothstep(double e0, double e1, double v) {
  // Clamped Hermite ramp: 0 at or below e0, 1 at or above e1; midway it gives 0.5.
  const double t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
double lerp(double a, double b, double t) { return a + (b - a) * t; }

constexpr std::uint64_t overworld_seed = 0x6f766572776f726cULL;
constexpr std::uint64_t nether_seed = 0x6e6574686572ULL;
constexpr std::uint64_t end_seed = 0x656e64ULL;

// With core 3000 every column with both |x| and |z| under 3000 exists, none exists past 12000 on
// either axis, and between them 16-wide chunk groups (x >> 4) survive with a 35% chance each.
bool generated(std::uint64_t seed, int x, int z, int core) {
  // A fully explored core, then scattered chunks that someone once walked through.
  if (std::abs(x) < core && std::abs(z) < core) return true;
  if (std::abs(x) > core * 4 || std::abs(z) > core * 4) return false;
  return unit_of(hash2(seed ^ 0xC4A3, x >> 4, z >> 4)) < 0.35;
}

// A round crown from a grid of cells, each holding at most one tree: the crown's top above the
// ground (0 outside every crown) and how far in from its rim the block lies.
struct Crown {
  int top = 0;
  double inner = 0;  // 0 at the rim, 1 at the trunk
};
// Looks at the tree cell holding the column and its eight neighbours, since a crown whose radius
// stays under the cell size can only spill into adjacent cells; of the overlapping crowns the
// highest wins.
Crown crown_at(std::uint64_t seed, int x, int z, int cell, double chance, double r0, double r1, int trunk) {
  Crown best;
  const int cx = static_cast<int>(std::floor(static_cast<double>(x) / cell));
  const int cz = static_cast<int>(std::floor(static_cast<double>(z) / cell));
  for (int j = cz - 1; j <= cz + 1; ++j)
    for (int i = cx - 1; i <= cx + 1; ++i) {
      const std::uint64_t h = hash2(seed, i, j);
      // A cell holds a tree only when its hash falls under chance, so chance is the share of cells
      // with a tree.
      if (unit_of(h) >= chance) continue;
      // Places the trunk at a hashed point inside the cell, in thousandths of the cell size, and
      // picks a radius between r0 and r1 from other bits of the same hash.
      const double tx = i * cell + static_cast<double>((h >> 8) % 1000) / 1000.0 * cell;
      const double tz = j * cell + static_cast<double>((h >> 20) % 1000) / 1000.0 * cell;
      const double r = r0 + static_cast<double>((h >> 32) % 100) / 100.0 * (r1 - r0);
      const double d = std::hypot(x + 0.5 - tx, z + 0.5 - tz);
      if (d > r) continue;
      const double inner = 1 - d / r;
      // The top rises towards the trunk: a crown of radius 3 seen 0.5 blocks from the trunk has
      // inner 0.833 and adds lround(0.833 * 3 * 0.8) = 2 to the trunk and 0 to 2 hashed blocks.
      const int top = trunk + static_cast<int>((h >> 40) % 3) + static_cast<int>(std::lround(inner * r * 0.8));
      if (top > best.top) best = {top, inner};
    }
  return best;
}

// ---- the Overworld --------------------------------------------------------------------------

// The spawn town: a plaza with a fountain, two main roads and a ring road, houses with gabled
// roofs, a market, and fields around it.
struct Building {
  // An inclusive rectangle of columns, its roof colour, which way the ridge runs and the wall
  // height under the eaves.
  int x0, z0, x1, z1;
  Rgba roof;
  bool ridge_along_x;
  int walls;
};
const Building buildings[] = {
    {12, -25, 25, -13, P::deepslate, true, 6},  // town hall
    {-25, -23, -16, -15, P::podzol, false, 4}, {-13, -27, -6, -19, P::red, true, 4},
    {-27, -11, -19, -5, P::brown, true, 4},    {5, -27, 9, -19, P::podzol, false, 4},
    {-24, 9, -8, 19, P::deepslate, true, 7},  // church
    {-11, 21, -5, 27, P::red, false, 4},       {-27, 22, -17, 27, P::brown, true, 4},
    {36, -12, 44, -5, P::podzol, true, 4},     {36, 6, 45, 13, P::red, true, 4},
    {-46, -14, -37, -6, P::brown, false, 4},   {-45, 5, -36, 12, P::podzol, true, 4},
    {-14, 36, -6, 44, P::red, false, 4},       {6, 36, 15, 44, P::brown, true, 4},
    {-12, -46, -4, -37, P::podzol, true, 4},   {8, -45, 16, -37, P::red, false, 4},
    {36, 36, 46, 46, P::brown, true, 5},       {-47, -47, -37, -37, P::red, true, 4},
    {-47, 36, -38, 44, P::podzol, false, 4},
};
// Only x0, z0, x1 and z1 of the plan are read in this file: the field covers x 62..88 and z
// -48..-24.
constexpr FarmPlan the_farm{62, -48, 88, -24, 85, -21, 80, -20};

bool inside(const Building& b, int x, int z) { return x >= b.x0 && x <= b.x1 && z >= b.z0 && z <= b.z1; }

// Town and farm cells that override nature; false where the land is left as it grew.
bool town_cell(int x, int z, Ground& g) {
  // cheb is the Chebyshev distance from spawn, so the town's roads and rings come out square.
  const int ax = std::abs(x), az = std::abs(z), cheb = std::max(ax, az);
  auto set = [&](Rgba c, int height) {
    g.colour = c;
    g.height = height;
    g.stand = town_level;
    g.surface = Surface::land;
    g.biome = Biome::town;
    return true;
  };
  // The griefed farm: wheat rows, a water channel, an oak fence and a shed with the chest.
  if (x >= the_farm.x0 - 1 && x <= the_farm.x1 + 1 && z >= the_farm.z0 - 1 && z <= the_farm.z1 + 4) {
    // The shed covers the last six field columns (x 83..89 here) in the rows south of the field,
    // with its ridge row one block higher.
    if (x >= the_farm.x1 - 5 && z > the_farm.z1)
      return set(P::podzol, town_level + 4 + (z == the_farm.z1 + 2));  // shed
    // Rows south of the fence and outside the shed go back to the natural land.
    if (z > the_farm.z1 + 1) return false;
    const bool fence = x == the_farm.x0 - 1 || x == the_farm.x1 + 1 || z == the_farm.z0 - 1 || z == the_farm.z1 + 1;
    if (fence) return farm_wrecked(x, z) ? set(P::dirt, town_level) : set(P::wood, town_level + 1);
    // Every ninth row from the north edge is a water channel; for z0 = -48 these are z = -44, -35
    // and -26.
    if ((z - the_farm.z0) % 9 == 4) {
      g.colour = P::water;
      g.height = town_level;
      g.stand = town_level;
      g.depth = 1;
      g.surface = Surface::water;
      g.biome = Biome::town;
      return true;
    }
    if (farm_wrecked(x, z)) return set(P::dirt, town_level);
    return set(P::plant, town_level + 1);
  }
  // Past Chebyshev 58 the town is over, which matches where the Overworld's flattening starts to
  // ease off.
  if (cheb > 58) {
    // The main roads run on out of town as dirt paths.
    if ((ax <= 1 || az <= 1) && cheb <= 160) return set(P::dirt, town_level);
    return false;
  }
  const double r = std::hypot(x, z);
  if (r <= 1.5) return set(P::quartz, town_level + 4);  // the statue
  if (r <= 3.6) {
    g.colour = P::water;
    g.height = town_level;
    g.stand = town_level;
    g.depth = 1;
    g.surface = Surface::water;
    g.biome = Biome::town;
    return true;
  }
  if (r <= 4.6) return set(P::stone, town_level + 1);                                  // fountain rim
  if (cheb <= 9) return set((x + z) % 4 == 0 ? P::light_gray : P::stone, town_level);  // plaza
  // The first building in the list that holds the column wins. Roof height is the walls plus the
  // distance in from the eave, and the middle row or rows become the wooden ridge: the town hall
  // spans z -25..-13 (span 12), so z = -19 is ridge at walls + 6, while z = -20 is roof at walls +
  // 5.
  for (const auto& b : buildings) {
    if (!inside(b, x, z)) continue;
    const int span = b.ridge_along_x ? b.z1 - b.z0 : b.x1 - b.x0;
    const int from_edge = b.ridge_along_x ? std::min(z - b.z0, b.z1 - z) : std::min(x - b.x0, b.x1 - x);
    const bool ridge = 2 * from_edge >= span - 1;
    return set(ridge ? P::wood : b.roof, town_level + b.walls + from_edge);
  }
  if (ax <= 1 || az <= 1) return set(P::dirt, town_level);                         // main roads
  if ((cheb == 30 || cheb == 31) && cheb <= 31) return set(P::stone, town_level);  // gravel ring road
  // Market stalls south-east of the plaza: striped awnings.
  if (x >= 13 && x <= 29 && z >= 8 && z <= 26) {
    // Stalls repeat every 6 columns by 7 rows, each a 4 by 4 awning with stone aisles; awning rows
    // alternate with wool, and the stall index picks red or yellow in a checkerboard.
    const int sx = (x - 13) % 6, sz = (z - 8) % 7;
    if (sx < 4 && sz < 4)
      return set(sz % 2 ? P::wool : (((x - 13) / 6 + (z - 8) / 7) % 2 ? P::red : P::yellow), town_level + 3);
    return set(P::stone, town_level);
  }
  // Gardens: lawns with the odd flower bed and planted trees along the ring.
  const std::uint64_t h = hash2(0x70776e, x, z);
  // Planted trees stand in the band just outside the ring road, picked by a fixed linear pattern
  // rather than the hash.
  if (cheb >= 33 && cheb <= 35 && (x * 7 + z * 3) % 11 == 0) return set(P::plant, town_level + 5);
  if (h % 53 == 0) return set(P::plant, town_level + 1);
  if (h % 97 == 0) return set(h % 2 ? P::red : P::yellow, town_level + 1);
  return set(P::grass, town_level);
}

Ground natural_overworld(int x, int z) {
  Ground g;
  if (!generated(overworld_seed, x, z, 3000)) return g;
  g.exists = true;
  const double r = std::hypot(x, z);
  const double fx = x, fz = z;
  // Continents: the sea lies where this is below zero; the land rises around spawn.
  const double cont = fbm(overworld_seed, fx, fz, 1400, 4) + 0.5 * (1 - smoothstep(250, 900, r)) + 0.05;
  const double hills = fbm(overworld_seed + 2, fx, fz, 180, 4);
  const double mount = fbm(overworld_seed + 3, fx, fz, 700, 3);
  double h;
  if (cont < 0) {
    // Below zero the sea floor sinks 70 blocks per unit of cont below two under sea level.
    h = sea_level - 2 + cont * 70;
  } else {
    h = 63 + cont * 22 + hills * 9 * (0.4 + std::min(cont, 1.0));
    // Mountains need both high mountain noise and land well inland; at full strength m is 1 and
    // adds 110 blocks, varied by plus or minus a quarter by a fine noise.
    const double m = smoothstep(0.15, 0.7, mount) * smoothstep(0.05, 0.3, cont);
    h += m * m * 110 * (0.75 + 0.25 * fbm(overworld_seed + 4, fx, fz, 40, 2));
  }
  // Rivers follow the zero line of a slow noise, bent away from town. The distance to that line
  // (the noise over its slope) keeps them a river's width wherever they run.
  auto river_noise = [&](double px, double pz) {
    // Near spawn the 0.2 term lifts the noise away from zero, so the zero line, and the river with
    // it, runs outside town.
    return fbm(overworld_seed + 5, px, pz, 900, 3) + 0.2 * (1 - smoothstep(120, 520, std::hypot(px, pz)));
  };
  const double n0 = river_noise(fx, fz);
  bool river = false;
  if (std::abs(n0) < 0.06) {
    // One-block differences estimate the slope, so |n0| / slope is about the distance in blocks to
    // the zero line, and k is that distance in half-widths of 5 plus or minus 2.
    const double slope = std::hypot(river_noise(fx + 1, fz) - n0, river_noise(fx, fz + 1) - n0);
    const double half = 5 + 2 * fbm(overworld_seed + 13, fx, fz, 200, 1);
    const double k = std::abs(n0) / std::max(slope, 1e-9) / half;
    // The bed lies four under sea level on the centre line and climbs as k squared, reaching half
    // a block above sea level at k = 1; from k 1 to 2 it is blended back into the land.
    const double bed = sea_level - 4 + std::min(k, 1.0) * std::min(k, 1.0) * 4.5;
    // Only land higher than the bed and not already deep sea is carved, and the column counts as
    // river only if the carved ground ends up at or below sea level.
    if (k < 2 && bed < h && h > sea_level - 3) {
      h = k < 1 ? bed : lerp(bed, h, smoothstep(1, 2, k));
      river = h <= sea_level;
    }
  }
  // Spawn: flat ground for the town, eased into the land around it.
  const double flat = 1 - smoothstep(58, 120, std::max(std::abs(fz), std::abs(fx)));
  h = lerp(h, town_level, flat);
  // A pond south-west of town.
  const double pond = std::hypot(fx + 82, fz - 74) / (15 + 5 * fbm(overworld_seed + 12, fx, fz, 12, 2));
  // The pond's radius wobbles between about 10 and 20 blocks; inside 1.6 radii the ground is
  // pulled down towards 57, and inside one radius it drops two more.
  if (pond < 1.6) h = std::min(h, lerp(57, h, smoothstep(0.5, 1.6, pond)) - (pond < 1 ? 2 : 0));
  const int floor_y = static_cast<int>(std::floor(h));
  // Town cells return here before biome and tree work; town_cell fills the colour, height and
  // biome itself.
  if (town_cell(x, z, g)) return g;

  // Mild country around spawn: no snow, sand or swamp close by, woods to the north-west.
  const double near = 1 - smoothstep(200, 700, r);
  const double temp = fbm(overworld_seed + 6, fx, fz, 1600, 3) * (1 - 0.9 * near);
  const double humid = fbm(overworld_seed + 7, fx, fz, 1300, 3) * (1 - 0.8 * near) +
                       0.3 * near * smoothstep(40, 110, -(fx + fz) / 1.4) +
                       0.1 * fbm(overworld_seed + 11, fx, fz, 90, 2);
  const double detail = fbm(overworld_seed + 8, fx, fz, 24, 2);
  g.stand = floor_y;
  g.height = floor_y;
  g.surface = Surface::land;

  // Water columns report sea level as both height and standing level, with depth the water above
  // the floor.
  if (floor_y < sea_level) {
    g.depth = sea_level - floor_y;
    g.height = sea_level;
    g.stand = sea_level;
    g.surface = Surface::water;
    g.colour = P::water;
    const bool cold = temp < -0.3;
    g.biome = river         ? (cold ? Biome::frozen_river : Biome::river)
              : cold        ? Biome::frozen_ocean
              : cont < -0.2 ? Biome::deep_ocean
                            : Biome::ocean;
    // Cold water freezes where the detail noise is above a threshold, which rivers lower by 0.3 so
    // they freeze more often than the sea.
    if (cold && detail > -0.15 - (g.biome == Biome::frozen_river ? 0.3 : 0)) {
      g.surface = Surface::land;  // sea ice bears a person
      g.colour = P::ice;
    }
    return g;
  }
  Biome b;
  // The first matching case wins: height decides before climate, then beach, then temperature,
  // then humidity.
  if (floor_y > 140 || (floor_y > 110 && temp < 0))
    b = Biome::snowy_slopes;
  else if (floor_y > 105)
    b = Biome::stony_peaks;
  else if (floor_y > 92)
    b = Biome::windswept_hills;
  else if (floor_y <= 63 && cont < 0.04)
    b = Biome::beach;
  else if (temp < -0.3)
    b = humid > 0 ? Biome::snowy_taiga : Biome::snowy_plains;
  else if (temp > 0.28 && humid < 0.05)
    b = Biome::desert;
  else if (humid > 0.3 && temp > -0.1 && floor_y < 70)
    b = Biome::swamp;
  else if (humid > 0.12)
    b = temp < -0.1   ? Biome::taiga
        : humid > 0.4 ? Biome::dark_forest
        : temp > 0.15 ? Biome::birch_forest
                      : Biome::forest;
  else
    b = Biome::plains;
  g.biome = b;
  // One hash per column drives the scattered single-block features below.
  const std::uint64_t h1 = hash2(overworld_seed + 9, x, z);
  auto trees = [&](int cell, double chance, double r0, double r1, int trunk, Rgba leaves, Rgba rim) {
    // Adding the biome value to the seed gives each biome its own tree layout.
    const Crown c = crown_at(overworld_seed + 10 + static_cast<std::uint64_t>(b), x, z, cell, chance, r0, r1, trunk);
    if (c.top == 0) return false;
    g.height = floor_y + c.top;
    // The outer 30% of a crown's radius takes the rim colour.
    g.colour = c.inner < 0.3 ? rim : leaves;
    return true;
  };
  switch (b) {
    case Biome::beach:
      g.colour = temp < -0.3 ? P::snow : P::sand;
      break;
    case Biome::plains:
      g.colour = P::grass;
      if (trees(15, 0.1, 2, 3.2, 5, P::plant, P::plant)) break;
      if (h1 % 29 == 0) g.colour = P::plant, g.height = floor_y + 1;  // tall grass and flowers
      break;
    case Biome::forest:
    case Biome::birch_forest:
      g.colour = P::grass;
      trees(6, 0.8, 2, 3.5, 5, P::plant, P::plant);
      break;
    case Biome::dark_forest:
      g.colour = P::grass;
      trees(6, 0.95, 3, 4.5, 6, P::plant, P::plant);
      break;
    case Biome::taiga:
      g.colour = detail > 0.1 ? P::podzol : P::grass;
      trees(5, 0.7, 1.2, 2.4, 8, P::plant, P::plant);
      break;
    case Biome::snowy_plains:
      g.colour = P::snow;
      trees(18, 0.12, 1.2, 2.2, 7, P::snow, P::plant);
      break;
    case Biome::snowy_taiga:
      g.colour = P::snow;
      trees(6, 0.6, 1.2, 2.4, 8, P::snow, P::plant);
      break;
    case Biome::desert:
      g.colour = P::sand;
      if (h1 % 311 == 0)
        g.colour = P::plant, g.height = floor_y + 2 + static_cast<int>(h1 >> 40) % 2;  // cactus
      else if (h1 % 257 == 1)
        g.colour = P::wood, g.height = floor_y + 1;  // dead bush
      break;
    case Biome::swamp:
      g.colour = P::grass;
      if (trees(10, 0.45, 3, 4.5, 5, P::plant, P::plant)) break;
      if (detail > 0.25 && floor_y <= 64) {
        g.colour = h1 % 7 == 0 ? P::plant : P::water;  // lily pads on the pools
        g.surface = h1 % 7 == 0 ? Surface::land : Surface::water;
        g.depth = 1;
      }
      break;
    case Biome::windswept_hills:
      g.colour = detail > 0.2 ? P::stone : P::grass;
      trees(9, 0.3, 1.2, 2.2, 7, P::plant, P::plant);
      break;
    case Biome::stony_peaks:
      g.colour = detail > 0.35 ? P::light_gray : P::stone;  // calcite and stone
      break;
    // Snowy slopes are the only land biome left for this case; the stone patches stand for bare
    // rock.
    default:
      g.colour = P::snow;
      if (detail > 0.45) g.colour = P::stone;
      break;
  }
  return g;
}

// Players' bases: at most one in each cell of a grid, on dry land away from town, a house with
// a path to its door and a small field beside it.
constexpr int base_cell = 160;

// One candidate base per grid cell: whether it was accepted, the house's centre and level, and its
// roof colour.
struct BaseSite {
  bool ok = false;
  int x = 0, z = 0, level = 0;
  Rgba roof;
};

BaseSite base_site(int i, int j) {
  BaseSite s;
  const std::uint64_t h = hash2(overworld_seed + 20, i, j);
  // About 60% of cells get a candidate at all.
  if (unit_of(h) >= 0.6) return s;
  // The offset of 24 plus up to 111 keeps the whole plot, which reaches 13 blocks west, 17 east, 5
  // north and 14 south of the centre, inside its own cell.
  s.x = i * base_cell + 24 + static_cast<int>((h >> 8) % (base_cell - 48));
  s.z = j * base_cell + 24 + static_cast<int>((h >> 24) % (base_cell - 48));
  // Sites within Chebyshev 200 of spawn are refused so bases never meet the town.
  if (std::max(std::abs(s.x), std::abs(s.z)) < 200) return s;
  const Ground g = natural_overworld(s.x, s.z);
  // Refused over water, in town, on missing land or above level 105.
  if (!g.exists || g.surface != Surface::land || g.biome == Biome::town || g.stand > 105) return s;
  static const Rgba roofs[] = {P::podzol, P::red, P::brown, P::deepslate, P::wood};
  s.ok = true;
  s.level = g.stand;
  s.roof = roofs[(h >> 40) % 5];
  return s;
}

// Floor division, so negative columns fall into the cell below: -1 gives cell -1, not 0.
int cell_of(int v) { return static_cast<int>(std::floor(static_cast<double>(v) / base_cell)); }

Ground overworld(int x, int z) {
  Ground g = natural_overworld(x, z);
  if (!g.exists || g.biome == Biome::town) return g;
  const std::uint64_t h = hash2(overworld_seed + 21, cell_of(x), cell_of(z));
  // Only columns within reach of a cell's base site can be part of it.
  const int sx = cell_of(x) * base_cell + 24 +
                 static_cast<int>((hash2(overworld_seed + 20, cell_of(x), cell_of(z)) >> 8) % (base_cell - 48));
  const int sz = cell_of(z) * base_cell + 24 +
                 static_cast<int>((hash2(overworld_seed + 20, cell_of(x), cell_of(z)) >> 24) % (base_cell - 48));
  const int dx = x - sx, dz = z - sz;
  if (dx < -13 || dx > 17 || dz < -5 || dz > 14) return g;
  const BaseSite site = base_site(cell_of(x), cell_of(z));
  if (!site.ok) return g;
  // Every plot block stands at the site's level, and only water gets depth 1.
  auto set = [&](Rgba c, int height, Surface surface = Surface::land) {
    g.colour = c;
    g.height = height;
    g.stand = site.level;
    g.surface = surface;
    g.depth = surface == Surface::water ? 1 : 0;
    return g;
  };
  // Same gabled-roof rule as the town's buildings: walls plus distance from the eave, with wood on
  // the middle row or rows.
  auto gable = [&](int x0, int z0, int x1, int z1, bool along_x, Rgba roof, int walls) {
    const int from_edge = along_x ? std::min(z - z0, z1 - z) : std::min(x - x0, x1 - x);
    const int span = along_x ? z1 - z0 : x1 - x0;
    return set(2 * from_edge >= span - 1 ? P::wood : roof, site.level + walls + from_edge);
  };
  // The house is an 11 by 9 gable with the ridge along x; it is tested first, so everything below
  // only sees columns outside it.
  if (dx >= -5 && dx <= 5 && dz >= -4 && dz <= 4) return gable(sx - 5, sz - 4, sx + 5, sz + 4, true, site.roof, 4);
  if (dx == 0 && dz >= 5) return set(P::dirt, site.level);  // the path to the door
  if (dx >= 8 && dx <= 16 && dz >= -4 && dz <= 6) {         // the field, watered down the middle
    if (dz == 1) return set(P::water, site.level, Surface::water);
    // The hash is shifted by a position-dependent amount, so about one plant in 13 turns to bare
    // dirt in a fixed pattern per base.
    return set((h >> ((dx * 3 + dz) % 40)) % 13 == 0 ? P::dirt : P::plant, site.level + 1);
  }
  if ((dx == 7 || dx == 17) && dz >= -5 && dz <= 7) return set(P::wood, site.level + 1);  // its fence
  if ((dz == -5 || dz == 7) && dx >= 7 && dx <= 17) return set(P::wood, site.level + 1);
  // Separate hash bits decide whether a base has a store, which roof it gets, and whether it has a
  // pen.
  if ((h >> 44) % 2 && dx >= -13 && dx <= -8 && dz >= -3 && dz <= 3)  // a store beside the house
    return gable(sx - 13, sz - 3, sx - 8, sz + 3, false, (h >> 45) % 2 ? P::stone : P::podzol, 3);
  if ((h >> 46) % 2 && dx >= -12 && dx <= -4 && dz >= 7 && dz <= 13) {  // a pen for animals
    if (dx == -12 || dx == -4 || dz == 7 || dz == 13) return set(P::wood, site.level + 1);
    // Inside the pen the dirt is spotted with wool, and some rows sit one block higher.
    return set((h >> ((dx * 5 + dz * 3) & 31)) % 9 == 0 ? P::wool : P::dirt, site.level + ((h >> (dz & 31)) % 9 == 0));
  }
  return g;
}

// ---- the Nether -----------------------------------------------------------------------------

Ground nether(int x, int z, std::optional<int> ceiling) {
  Ground g;
  // Generated with a core half the Overworld's: full within 1500, none past 6000.
  if (!generated(nether_seed, x, z, 1500)) return g;
  g.exists = true;
  const double fx = x, fz = z;
  const double r = std::hypot(fx, fz);
  double h = 38 + fbm(nether_seed, fx, fz, 140, 4) * 42 + fbm(nether_seed + 1, fx, fz, 30, 2) * 6;
  const double a = fbm(nether_seed + 2, fx, fz, 260, 2), b = fbm(nether_seed + 3, fx, fz, 240, 2);
  // Two slow noises pick the biome: the first gives the two forests at either extreme, the second
  // the valley and deltas, and the middle band is wastes.
  Biome biome = a > 0.22    ? Biome::crimson_forest
                : a < -0.22 ? Biome::warped_forest
                : b > 0.25  ? Biome::soul_sand_valley
                : b < -0.25 ? Biome::basalt_deltas
                            : Biome::nether_wastes;
  // The hub under spawn: a platform with the portal, and ice roads out along the axes.
  const int ax = std::abs(x), az = std::abs(z);
  // The hub is a disc of radius 11 around spawn, and the roads are three blocks wide along both
  // axes out to 1200.
  const bool hub = r <= 11, road = (ax <= 1 || az <= 1) && std::max(ax, az) <= 1200;
  // The natural floor is pulled to 64 within 11 blocks of spawn and eased back out by 22.
  h = lerp(h, 64, 1 - smoothstep(11, 22, r));
  int floor_y = static_cast<int>(std::floor(h));
  g.biome = biome;
  g.surface = Surface::land;
  const std::uint64_t h1 = hash2(nether_seed + 4, x, z);
  if (hub || road) {
    floor_y = 64;
    g.height = g.stand = floor_y;
    // The portal frame spans x -1..2 on the z = 0 row and stands four blocks above the hub floor.
    if (hub && x >= -1 && x <= 2 && z == 0)
      g.colour = P::black, g.height = 68;  // the portal's frame
    else if (hub)
      g.colour = (ax + az) % 3 == 0 ? P::black : P::stone;
    else
      g.colour = (ax == 0 || az == 0) ? P::ice : P::stone;
  } else if (floor_y <= lava_level) {
    g.height = g.stand = lava_level;
    g.surface = Surface::lava;
    g.colour = P::fire;
  } else {
    g.height = g.stand = floor_y;
    switch (biome) {
      case Biome::crimson_forest: {
        g.colour = P::crimson_nylium;
        const Crown c = crown_at(nether_seed + 5, x, z, 9, 0.55, 2.5, 4.2, 7);
        // The innermost 15% of a crown shows its stem.
        if (c.top) g.height = floor_y + c.top, g.colour = c.inner > 0.85 ? P::crimson_stem : P::red;
        break;
      }
      case Biome::warped_forest: {
        g.colour = P::warped_nylium;
        const Crown c = crown_at(nether_seed + 6, x, z, 9, 0.55, 2.5, 4.2, 7);
        if (c.top) g.height = floor_y + c.top, g.colour = c.inner > 0.85 ? P::warped_stem : P::warped_wart;
        break;
      }
      case Biome::soul_sand_valley: {
        g.colour = fbm(nether_seed + 7, fx, fz, 12, 2) > 0 ? P::brown : P::podzol;  // soul sand, soul soil
        if (h1 % 211 == 0) g.colour = P::sand, g.height = floor_y + 3;              // a fossil's bone
        // The pillars come after the fossil, so a pillar covers any bone in the same column.
        const Crown pillar = crown_at(nether_seed + 8, x, z, 23, 0.3, 1, 2, 14);
        if (pillar.top) g.colour = P::black, g.height = floor_y + pillar.top;  // basalt pillars
        break;
      }
      case Biome::basalt_deltas: {
        const double d = fbm(nether_seed + 9, fx, fz, 10, 2);
        g.colour = d > 0.35 ? P::nether : d > -0.1 ? P::black : P::gray;  // magma, basalt, blackstone
        // The deepest delta hollows become lava at the floor's own height; positive noise raises
        // the ground by up to 4.
        if (d < -0.55) g.surface = Surface::lava, g.colour = P::fire;
        g.height += static_cast<int>(std::lround(std::max(0.0, d) * 4));
        break;
      }
      default:
        g.colour = P::nether;
        if (floor_y <= lava_level + 2)
          g.colour = P::stone;  // gravel on the shores
        else if (h1 % 397 == 0)
          g.colour = P::quartz;  // quartz ore
        else if (fbm(nether_seed + 10, fx, fz, 20, 2) > 0.55)
          g.colour = P::brown;  // soul sand
        break;
    }
  }
  // Applies to every column, the hub included, so a ceiling under 68 also caps the portal frame.
  if (ceiling && g.height > *ceiling) {
    // Above the asked height there is only the rock overhead.
    g.overhead = true;
    g.colour = P::nether;
    g.height = *ceiling;
  }
  return g;
}

// ---- the End --------------------------------------------------------------------------------

Ground the_end(int x, int z) {
  Ground g;
  const double fx = x, fz = z;
  const double d = std::hypot(fx, fz);
  // Marks the column as existing land; it writes g and returns a copy, so it can be called just to
  // set g.
  auto land = [&](int height, Rgba colour, Biome b) {
    g.exists = true;
    g.surface = Surface::land;
    g.height = height;
    g.stand = height;
    g.colour = colour;
    g.biome = b;
    return g;
  };
  // The spawn platform that the portal drops everyone on.
  if (x >= 98 && x <= 102 && z >= -2 && z <= 2) return land(48, P::black, Biome::the_end);
  // Gateways on a ring around the island.
  for (int i = 0; i < 20; ++i) {
    const double a = i * 2 * M_PI / 20;
    const double gx = std::round(96 * std::cos(a)), gz = std::round(96 * std::sin(a));
    if (std::abs(fx - gx) + std::abs(fz - gz) <= 1) return land(75, P::stone, Biome::the_end);
  }
  if (d < 100) {
    const double angle = std::atan2(fz, fx);
    // The noise is sampled on a circle, so the island's edge depends only on direction and lies
    // about 12 either side of 74 blocks.
    const double edge = 74 + 12 * fbm(end_seed, std::cos(angle) * 3, std::sin(angle) * 3, 1, 3);
    if (d > edge) return g;  // the void
    // The top falls 0.7 blocks per block within 14 of the edge, giving the island sloping rims.
    const double top = 62 + fbm(end_seed + 1, fx, fz, 30, 3) * 3 - std::max(0.0, d - edge + 14) * 0.7;
    land(static_cast<int>(std::floor(top)), P::sand, Biome::the_end);  // end stone
    // The obsidian pillars on a ring around the middle, some in iron cages.
    for (int i = 0; i < 10; ++i) {
      const double a = i * 2 * M_PI / 10;
      const double px = std::round(42 * std::cos(a)), pz = std::round(42 * std::sin(a));
      // Radii cycle through 2.5, 5.5, 4.5 and 3.5; pillars 1, 5 and 9 get a 1.2-block cage ring
      // two above their top, and heights step by threes from 76: pillar 0 tops at 76 and pillar 1
      // at 85.
      const double pr = 2.5 + (i * 7) % 4, pd = std::hypot(fx - px, fz - pz);
      if (pd <= pr + (i % 4 == 1 ? 1.2 : 0)) {
        const int top = 76 + 3 * ((i * 3) % 10);
        if (pd > pr)
          g.colour = P::metal, g.height = top + 2;  // the cage
        else
          g.colour = pd < 0.8 ? P::stone : P::black, g.height = top;
        return g;
      }
    }
    // The exit portal: bedrock round the portal, a pillar in the middle.
    if (d <= 1)
      g.colour = P::stone, g.height = 65;
    else if (d <= 3.2)
      g.colour = P::black, g.height = 61;
    else if (d <= 4.3)
      g.colour = P::stone, g.height = 62;
    return g;
  }
  // Between radius 100 and 1000 and from 6000 outwards the End is void; outer islands stand where
  // the noise is above 0.28, about 52 high at the threshold and rising 5 blocks per 0.1 of noise
  // beyond it.
  if (d > 1000 && d < 6000) {
    const double n = fbm(end_seed + 3, fx, fz, 140, 4);
    if (n <= 0.28) return g;
    land(static_cast<int>(std::floor(52 + (n - 0.28) * 50)), P::sand, Biome::end_highlands);
    const Crown chorus = crown_at(end_seed + 4, x, z, 8, 0.35, 1, 2, 6);
    if (chorus.top) g.colour = P::purple, g.height += chorus.top;
    // Now and then an end city's purpur towers.
    const std::uint64_t c = hash2(end_seed + 5, static_cast<std::int64_t>(std::floor(fx / 160)),
                                  static_cast<std::int64_t>(std::floor(fz / 160)));
    // About one 160-block cell in five holds a tower: a 13 by 13 square, magenta on its rim,
    // thirty blocks above the ground, 60 blocks into the cell on each axis.
    if (c % 5 == 0) {
      const double cx = std::floor(fx / 160) * 160 + 60, cz = std::floor(fz / 160) * 160 + 60;
      if (std::abs(fx - cx) <= 6 && std::abs(fz - cz) <= 6) {
        g.colour = (std::abs(fx - cx) == 6 || std::abs(fz - cz) == 6) ? P::magenta : P::purple;
        g.height += 30;
      }
    }
    return g;
  }
  return g;
}

}  // namespace

Rgba shaded(Rgba c, Shade s) {
  // Each colour channel is scaled by the shade over 255 with integer division, and alpha is forced
  // opaque: red 200 at shade 180 becomes 141.
  const int m = static_cast<int>(s);
  return {static_cast<std::uint8_t>(c.r * m / 255), static_cast<std::uint8_t>(c.g * m / 255),
          static_cast<std::uint8_t>(c.b * m / 255), 255};
}

const char* biome_id(Biome b) {
  switch (b) {
    case Biome::ocean:
      return "minecraft:ocean";
    case Biome::deep_ocean:
      return "minecraft:deep_ocean";
    case Biome::frozen_ocean:
      return "minecraft:frozen_ocean";
    case Biome::river:
      return "minecraft:river";
    case Biome::frozen_river:
      return "minecraft:frozen_river";
    case Biome::beach:
      return "minecraft:beach";
    case Biome::plains:
      return "minecraft:plains";
    // The town reports the plains id, so callers never see it as a biome of its own.
    case Biome::town:
      return "minecraft:plains";
    case Biome::forest:
      return "minecraft:forest";
    case Biome::birch_forest:
      return "minecraft:birch_forest";
    case Biome::dark_forest:
      return "minecraft:dark_forest";
    case Biome::taiga:
      return "minecraft:taiga";
    case Biome::snowy_plains:
      return "minecraft:snowy_plains";
    case Biome::snowy_taiga:
      return "minecraft:snowy_taiga";
    case Biome::desert:
      return "minecraft:desert";
    case Biome::swamp:
      return "minecraft:swamp";
    case Biome::windswept_hills:
      return "minecraft:windswept_hills";
    case Biome::stony_peaks:
      return "minecraft:stony_peaks";
    case Biome::snowy_slopes:
      return "minecraft:snowy_slopes";
    case Biome::nether_wastes:
      return "minecraft:nether_wastes";
    case Biome::soul_sand_valley:
      return "minecraft:soul_sand_valley";
    case Biome::crimson_forest:
      return "minecraft:crimson_forest";
    case Biome::warped_forest:
      return "minecraft:warped_forest";
    case Biome::basalt_deltas:
      return "minecraft:basalt_deltas";
    case Biome::the_end:
      return "minecraft:the_end";
    case Biome::end_highlands:
      return "minecraft:end_highlands";
    case Biome::none:
      break;
  }
  return "";
}

bool known_world(const std::string& world) {
  return world == "world" || world == "world_nether" || world == "world_the_end";
}

// An unknown world gives a default Ground, the same value the generators return for a column that
// was never generated; the ceiling only matters in the Nether.
Ground ground_at(const std::string& world, int x, int z, std::optional<int> ceiling) {
  if (world == "world") return overworld(x, z);
  if (world == "world_nether") return nether(x, z, ceiling);
  if (world == "world_the_end") return the_end(x, z);
  return {};
}

const FarmPlan& griefed_farm() { return the_farm; }

std::optional<std::pair<int, int>> base_at(int x, int z) {
  const BaseSite s = base_site(cell_of(x), cell_of(z));
  if (!s.ok) return std::nullopt;
  // Reports the point five blocks south of the house's centre, the first cell of the path to its
  // door.
  return std::pair{s.x, s.z + 5};
}

bool farm_wrecked(int x, int z) {
  // A ragged patch in the field's north-west, and the fence along it.
  const double dx = (x - 66.0) / 8, dz = (z + 38.0) / 6;
  return dx * dx + dz * dz + 0.35 * fbm(0x67726566ULL, x, z, 3, 1) < 1;
}

}  // namespace kelvor::sim
