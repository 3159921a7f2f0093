#pragma once
// Everything the service draws: map pictures of the terrain, player heads, rank icons, the pack.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png.hpp"
#include "terrain.hpp"

namespace kelvor::sim {

// A map picture: one pixel per block, x0/z0 at the top-left pixel.
Image render_map(const std::string& world, int x0, int z0, int size, std::optional<int> ceiling);

// An 8 x 8 face, scaled 8 times, coloured from the player's id.
std::string head_png(const std::string& uuid);

// A 9-pixel-high badge for a rank; `generation` varies the colours between published packs.
Image rank_icon(const std::string& rank_id, const std::string& label, int generation);

// The resource pack archive for a generation.
// The resource pack archive for a generation, leaving out the icons of `without`.
std::string build_pack(int generation, const std::vector<std::string>& without = {});

}  // namespace kelvor::sim
