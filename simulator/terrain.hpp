#pragma once
// The three worlds of the simulated server, column by column: what lies on top of each block
// column, how high, and in which of the game's map colours. Pure functions of the coordinates, so
// the same world comes back on every start and machine.
#include <optional>
#include <string>
#include <utility>

#include "png.hpp"

namespace kelvor::sim {

// Base colours of the game's map palette. A map pixel is one of them times 180, 220, 255 or 135,
// divided by 255 (Shade).
namespace palette {
inline constexpr Rgba grass{127, 178, 56, 255}, sand{247, 233, 163, 255}, wool{199, 199, 199, 255},
    fire{255, 0, 0, 255}, ice{160, 160, 255, 255}, metal{167, 167, 167, 255}, plant{0, 124, 0, 255},
    snow{255, 255, 255, 255}, clay{164, 168, 184, 255}, dirt{151, 109, 77, 255}, stone{112, 112, 112, 255},
    water{64, 64, 255, 255}, wood{143, 119, 72, 255}, quartz{255, 252, 245, 255}, orange{216, 127, 51, 255},
    yellow{229, 229, 51, 255}, light_gray{153, 153, 153, 255}, gray{76, 76, 76, 255}, purple{127, 63, 178, 255},
    magenta{178, 76, 216, 255}, brown{102, 76, 51, 255}, red{153, 51, 51, 255}, black{25, 25, 25, 255},
    podzol{129, 86, 49, 255}, nether{112, 2, 0, 255}, terracotta_white{209, 177, 161, 255},
    crimson_nylium{189, 48, 49, 255}, crimson_stem{148, 63, 97, 255}, warped_nylium{22, 126, 134, 255},
    warped_stem{58, 142, 140, 255}, warped_wart{20, 180, 133, 255}, deepslate{100, 100, 100, 255};
}  // namespace palette

enum class Shade { low = 180, normal = 220, high = 255, lowest = 135 };
Rgba shaded(Rgba base, Shade s);

enum class Surface { none, land, water, lava };

enum class Biome {
  none,
  ocean,
  deep_ocean,
  frozen_ocean,
  river,
  frozen_river,
  beach,
  plains,
  forest,
  birch_forest,
  dark_forest,
  taiga,
  snowy_plains,
  snowy_taiga,
  desert,
  swamp,
  windswept_hills,
  stony_peaks,
  snowy_slopes,
  town,
  nether_wastes,
  soul_sand_valley,
  crimson_forest,
  warped_forest,
  basalt_deltas,
  the_end,
  end_highlands
};
const char* biome_id(Biome b);

constexpr int sea_level = 62;   // y of the top water block of oceans and rivers
constexpr int lava_level = 31;  // y of the top lava block of the Nether's lava sea
constexpr int town_level = 65;  // y of the spawn town's ground

struct Ground {
  bool exists = false;  // false outside the generated part of the world (and over the void)
  Surface surface = Surface::none;
  int height = 0;         // y of the top block seen from above: a tree's crown, a roof, the water
  int stand = 0;          // y of the block a person stands on here (the floor under trees and roofs)
  int depth = 0;          // water above the floor, for the depth shading
  bool overhead = false;  // Nether only: rock above the asked height
  Biome biome = Biome::none;
  Rgba colour;  // the palette's base colour
};

bool known_world(const std::string& world);
// The column at a block; for the Nether, seen from below `ceiling` when one is given.
Ground ground_at(const std::string& world, int x, int z, std::optional<int> ceiling = std::nullopt);

// The farm near spawn that the seeded griefing hits: its field, its chest, and the part of it that
// was wrecked (drawn as bare farmland on the map, and where the broken blocks of the log lie).
struct FarmPlan {
  int x0, z0, x1, z1;    // the fenced field, inclusive
  int chest_x, chest_z;  // the chest in the shed at its south-east corner
  int home_x, home_z;    // where its owner usually stands
};
const FarmPlan& griefed_farm();

// The base of the grid cell that holds (x, z), if it has one: the spot on the path before its door.
std::optional<std::pair<int, int>> base_at(int x, int z);
bool farm_wrecked(int x, int z);

}  // namespace kelvor::sim
