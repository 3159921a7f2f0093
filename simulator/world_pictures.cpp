// Writes map pictures of the simulated worlds, for the README and for looking at the terrain:
//   simulator_world_pictures DIR                       the three worlds at spawn, 96 blocks half width
//   simulator_world_pictures FILE WORLD X Z HALF [Y]   one picture
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "pictures.hpp"

using namespace kelvor::sim;

namespace {
bool write(const std::string& file, const std::string& world, int x, int z, int half, std::optional<int> y) {
  std::ofstream out(file, std::ios::binary);
  out << encode_png(render_map(world, x - half, z - half, 2 * half, y));
  return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string dir = argv[1];
    const bool ok = write(dir + "/overworld-spawn.png", "world", 0, 0, 96, std::nullopt) &&
                    write(dir + "/nether-spawn.png", "world_nether", 0, 0, 96, 72) &&
                    write(dir + "/end-spawn.png", "world_the_end", 0, 0, 96, std::nullopt);
    return ok ? 0 : 1;
  }
  if (argc == 6 || argc == 7) {
    std::optional<int> y;
    if (argc == 7) y = std::atoi(argv[6]);
    return write(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), y) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: simulator_world_pictures DIR | FILE WORLD X Z HALF [Y]\n");
  return 2;
}
