#include "online_world.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "catalogue.hpp"
#include "rng.hpp"
#include "terrain.hpp"

namespace kelvor::sim {

namespace {

constexpr std::int64_t minute_ms = 60000;
constexpr std::int64_t position_every = 3000;

std::uint64_t h2(std::int64_t a, std::int64_t b) {
  return mix64(static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ULL ^ mix64(static_cast<std::uint64_t>(b)));
}

}  // namespace

std::int64_t last_position_write(std::int64_t now) { return now / position_every * position_every; }

namespace {

struct Spot {
  double x, z;
};

bool walkable(const std::string& world, double x, double z) {
  const Ground g = ground_at(world, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(z)));
  // In the End, on end stone or the spawn platform: not on a pillar or in the exit portal.
  if (world == "world_the_end" && g.height > 70) return false;
  if (world == "world_the_end" && std::hypot(x, z) < 6) return false;
  return g.exists && g.surface == Surface::land;
}

bool open_water(double x, double z) {
  const Ground g = ground_at("world", static_cast<int>(std::floor(x)), static_cast<int>(std::floor(z)));
  return g.exists && g.surface == Surface::water && g.height == sea_level;
}

// Sea or river close to a base, for those who go out in a boat.
std::optional<Spot> water_near(double x, double z) {
  for (int d = 8; d <= 64; d += 8)
    for (int i = 0; i < 16; ++i) {
      const double a = i * 2 * M_PI / 16;
      const Spot s{x + d * std::cos(a), z + d * std::sin(a)};
      if (open_water(s.x, s.z)) return s;
    }
  return std::nullopt;
}

}  // namespace

std::vector<OnlinePlayer> online_at(const std::vector<Account>& roster, std::int64_t t) {
  // Where people gather: the spawn town's plaza, market and roads; the Nether hub; the End's island.
  static const Spot town[] = {{6.5, 6.5}, {-6.5, -6.5}, {21, 17}, {0.5, 16}, {-15, 0.5}, {12, -8}, {-30.5, 30.5}};
  std::vector<OnlinePlayer> out;
  const std::int64_t window = t / (10 * minute_ms);  // the crowd changes every ten minutes
  // About one in twenty is on, but never fewer than three: with a small roster a window would
  // otherwise now and then have nobody online at all.
  std::vector<std::pair<std::uint64_t, const Account*>> drawn;
  for (const auto& a : roster) drawn.emplace_back(h2(a.id, window), &a);
  std::sort(drawn.begin(), drawn.end(), [](const auto& l, const auto& r) {
    return std::pair(l.first % 100, l.first) < std::pair(r.first % 100, r.first);
  });
  std::vector<const Account*> on;
  for (const auto& [h, account] : drawn)
    if (h % 100 < 5 || on.size() < 3) on.push_back(account);
  // Someone is always about in the spawn town, where a newcomer draws the map first.
  const Account* gatherer = on.empty() ? nullptr : on.front();
  std::sort(on.begin(), on.end(), [](const Account* l, const Account* r) { return l->id < r->id; });
  for (const Account* account : on) {
    const auto& a = *account;
    const bool in_town = account == gatherer;
    const std::uint64_t k = mix64(static_cast<std::uint64_t>(a.id) * 31 + 7);
    const std::uint64_t w = k % 20;
    OnlinePlayer p{&a, in_town || w < 15 ? "world" : w < 18 ? "world_nether" : "world_the_end", 0, 0, 0, "SURVIVAL"};
    // Everyone walks a slow circle round a place of their own: a third of the Overworld's crowd
    // in town, the rest at their bases, some of those out on the water in a boat.
    const double phase = static_cast<double>(k % 6283) / 1000.0;
    const double angle = phase + static_cast<double>(t) / 60000.0 * (0.2 + static_cast<double>(k % 7) / 20.0);
    double radius = 4 + static_cast<double>(k % 24);
    Spot centre{static_cast<double>(a.home_x) + 0.5, static_cast<double>(a.home_z) + 0.5};
    bool boat = false;
    if (p.world == "world") {
      if (in_town || (k >> 8) % 3 == 0) {
        centre = town[(k >> 16) % std::size(town)];
        radius = 3 + static_cast<double>(k % 10);
      } else if ((k >> 12) % 6 == 0) {
        if (auto s = water_near(centre.x, centre.z)) centre = *s, boat = true;
      }
    } else if (p.world == "world_nether") {
      centre = (k >> 8) % 2 ? Spot{0.5, 0.5} : Spot{a.home_x / 8.0, a.home_z / 8.0};
      if (!walkable(p.world, centre.x, centre.z)) centre = {0.5, 0.5};
    } else {
      centre = (k >> 8) % 3 == 0
                   ? Spot{100.5, 0.5}
                   : Spot{static_cast<double>((k >> 16) % 80) - 40, static_cast<double>((k >> 24) % 80) - 40};
      radius = (k >> 8) % 3 == 0 ? 1.5 : radius;
      if (!walkable(p.world, centre.x, centre.z)) centre = {100.5, 0.5}, radius = 1.5;
    }
    // Closer in where the circle would leave the land (or, in a boat, the water).
    Spot at = centre;
    for (double f : {1.0, 0.6, 0.3}) {
      const Spot s{centre.x + f * radius * std::cos(angle), centre.z + f * radius * std::sin(angle)};
      if (boat ? open_water(s.x, s.z) : walkable(p.world, s.x, s.z)) {
        at = s;
        break;
      }
    }
    p.x = std::round(at.x * 1000) / 1000;
    p.z = std::round(at.z * 1000) / 1000;
    const Ground g = ground_at(p.world, static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.z)));
    p.y = boat ? sea_level + 1 : g.exists ? g.stand + 1 : 64;
    if (is_staff_rank(a.rank))
      p.gamemode = (k >> 4) % 2 ? "SPECTATOR" : "CREATIVE";
    else if ((k >> 4) % 15 == 0)
      p.gamemode = "ADVENTURE";
    out.push_back(p);
  }
  return out;
}

}  // namespace kelvor::sim
