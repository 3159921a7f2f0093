/*
 * Generates the simulated event log. everyday_event builds one event of a given kind for a
 * resident at a given time, drawing every choice from weighted tables. It places events with
 * standing(), which asks ground_at for land near a centre such as the resident's home, spawn, the
 * market, the nether or the end, and the block, mob or death cause then fits that place's world
 * and biome. choose_home picks each resident's base through base_at. incident_names and
 * incident_events each build their scripted names or events on a private Rng made from the seed,
 * and the events come back sorted by time.
 */
#include "histories.hpp"

#include <algorithm>
#include <cmath>

#include "terrain.hpp"

namespace kelvor::sim {

namespace {

using ojson = nlohmann::ordered_json;
// Event times are in milliseconds, so these scale offsets from now_ms.
constexpr std::int64_t minute_ms = 60000;
constexpr std::int64_t hour_ms = 60 * minute_ms;
constexpr std::int64_t day_ms = 24 * hour_ms;

// One row of a weighted table. The chance of id is weight divided by the sum of the table's
// weights.
struct Pick {
  const char* id;
  int weight;
};

// Subtracts weights until the roll falls inside one. With weights 20, 15, 20 and a roll of 30, the
// first row is skipped (30 - 20 = 10), and 10 < 15 returns the second. The last line is reached
// only if the roll were at least the total.
template <std::size_t N>
const char* weighted(Rng& rng, const Pick (&table)[N]) {
  int total = 0;
  for (const auto& p : table) total += p.weight;
  int roll = static_cast<int>(rng.below(static_cast<std::uint64_t>(total)));
  for (const auto& p : table) {
    if (roll < p.weight) return p.id;
    roll -= p.weight;
  }
  return table[0].id;
}

// Uniform choice: every element is equally likely.
template <class T, std::size_t N>
const T& pick(Rng& rng, const T (&arr)[N]) {
  return arr[rng.below(N)];
}

// Rounds to one decimal: 12.34 becomes 123.4, rounds to 123, and returns 12.3.
double round1(double v) { return std::round(v * 10) / 10; }

// ---- places ---------------------------------------------------------------------------------

struct Place {
  const char* world;
  double x, y, z;
  Biome biome = Biome::none;
};

// x and z keep one decimal and y is whole. The biome only steers content choices and is never
// written out.
ojson json_of(const Place& p) {
  return ojson{{"world", p.world}, {"x", round1(p.x)}, {"y", std::round(p.y)}, {"z", round1(p.z)}};
}

// Spread around a point, most of it close.
double near(Rng& rng, double centre, int spread) {
  return centre +
         (static_cast<double>(rng.between(-spread, spread)) + static_cast<double>(rng.between(-spread, spread))) / 2 +
         rng.unit();
}

// A spot to stand on near (cx, cz), on land; the centre itself when none turns up.
Place standing(Rng& rng, const char* world, double cx, double cz, int spread) {
  // Five tries at random points, then a sixth at the middle of the centre block. A hit needs
  // ground that exists and is land, and stand + 1 puts the feet one above the stand height.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const double x = attempt < 5 ? near(rng, cx, spread) : cx + 0.5, z = attempt < 5 ? near(rng, cz, spread) : cz + 0.5;
    const Ground g = ground_at(world, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(z)));
    if (g.exists && g.surface == Surface::land) return {world, x, static_cast<double>(g.stand + 1), z, g.biome};
  }
  // When no land turns up, the centre is used with its own ground, whatever surface that is.
  const Ground g = ground_at(world, static_cast<int>(std::floor(cx)), static_cast<int>(std::floor(cz)));
  return {world, cx + 0.5, static_cast<double>(g.stand + 1), cz + 0.5, g.biome};
}

// The default spread of 24 keeps everyday activity near the base; callers widen or narrow it per
// event.
Place at_home(Rng& rng, const Resident& r, int spread = 24) {
  return standing(rng, "world", r.home_x, r.home_z, spread);
}
Place at_spawn(Rng& rng) { return standing(rng, "world", 0, 0, 50); }
// A small fixed area around (21, 17). The scripted diamond sales use a point inside it.
Place at_market(Rng& rng) { return standing(rng, "world", 21, 17, 7); }
// Chooses each half the time. Dividing home_x and home_z by 8 scales the base position into nether
// coordinates.
Place in_nether(Rng& rng, const Resident& r) {
  // At the hub under spawn, or out by the portal that leads to the player's base.
  return rng.below(2) ? standing(rng, "world_nether", 0, 0, 60)
                      : standing(rng, "world_nether", r.home_x / 8.0, r.home_z / 8.0, 30);
}
Place in_end(Rng& rng, bool outer = false) {
  // Unless outer is asked for, two visits in three land near the centre within spread 55.
  if (!outer && rng.below(3)) return standing(rng, "world_the_end", 0, 0, 55);
  // The outer islands, where the end cities are.
  for (int attempt = 0; attempt < 12; ++attempt) {
    // A random angle and a distance of 1100 to 2600 from the origin. Ground is checked again
    // because standing falls back to its centre even where nothing exists. After 12 misses the
    // centre is used.
    const double a = rng.unit() * 2 * M_PI, d = 1100 + rng.unit() * 1500;
    const Place p = standing(rng, "world_the_end", d * std::cos(a), d * std::sin(a), 20);
    if (ground_at(p.world, static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.z))).exists) return p;
  }
  return standing(rng, "world_the_end", 0, 0, 55);
}
Place underground(Rng& rng, const Resident& r, int y) {
  // The depth comes from the caller and is not checked against the terrain. The biome is none
  // because underground events use depth tables, not biome tables.
  return {"world", near(rng, r.home_x, 60), static_cast<double>(y), near(rng, r.home_z, 60), Biome::none};
}
// Where someone comes and goes: mostly home, often spawn, now and then the other dimensions.
Place somewhere(Rng& rng, const Resident& r) {
  // Out of 20 equal slots: 11 home, 5 spawn, 3 nether, 1 end.
  const auto w = rng.below(20);
  if (w < 11) return at_home(rng, r);
  if (w < 16) return at_spawn(rng);
  if (w < 19) return in_nether(rng, r);
  return in_end(rng);
}

// ---- what lies where ------------------------------------------------------------------------

const char* surface_block(Rng& rng, Biome b) {
  static const Pick plains[] = {
      {"minecraft:grass_block", 20}, {"minecraft:dirt", 15},      {"minecraft:short_grass", 20},
      {"minecraft:oak_log", 8},      {"minecraft:oak_leaves", 6}, {"minecraft:wheat", 10},
      {"minecraft:poppy", 3},        {"minecraft:dandelion", 3},  {"minecraft:gravel", 3}};
  static const Pick forest[] = {{"minecraft:oak_log", 25},    {"minecraft:birch_log", 15},
                                {"minecraft:oak_leaves", 20}, {"minecraft:birch_leaves", 8},
                                {"minecraft:dirt", 10},       {"minecraft:grass_block", 10},
                                {"minecraft:short_grass", 8}};
  static const Pick dark[] = {{"minecraft:dark_oak_log", 30},  {"minecraft:dark_oak_leaves", 20},
                              {"minecraft:dirt", 10},          {"minecraft:red_mushroom", 5},
                              {"minecraft:brown_mushroom", 5}, {"minecraft:grass_block", 10}};
  static const Pick taiga[] = {{"minecraft:spruce_log", 30}, {"minecraft:spruce_leaves", 15},
                               {"minecraft:podzol", 10},     {"minecraft:sweet_berry_bush", 8},
                               {"minecraft:dirt", 10},       {"minecraft:fern", 10}};
  static const Pick snowy[] = {{"minecraft:snow", 30},       {"minecraft:snow_block", 15}, {"minecraft:ice", 10},
                               {"minecraft:spruce_log", 10}, {"minecraft:dirt", 10},       {"minecraft:packed_ice", 5}};
  static const Pick desert[] = {
      {"minecraft:sand", 40}, {"minecraft:sandstone", 25}, {"minecraft:cactus", 15}, {"minecraft:dead_bush", 10}};
  static const Pick swamp[] = {{"minecraft:oak_log", 15},   {"minecraft:vine", 15}, {"minecraft:clay", 10},
                               {"minecraft:lily_pad", 10},  {"minecraft:mud", 15},  {"minecraft:grass_block", 10},
                               {"minecraft:blue_orchid", 5}};
  static const Pick beach[] = {{"minecraft:sand", 50}, {"minecraft:sandstone", 15}, {"minecraft:gravel", 10}};
  static const Pick water[] = {{"minecraft:sand", 20},
                               {"minecraft:gravel", 20},
                               {"minecraft:clay", 15},
                               {"minecraft:kelp", 20},
                               {"minecraft:seagrass", 15}};
  static const Pick hills[] = {{"minecraft:stone", 35},    {"minecraft:andesite", 10},  {"minecraft:granite", 10},
                               {"minecraft:diorite", 10},  {"minecraft:gravel", 10},    {"minecraft:calcite", 5},
                               {"minecraft:coal_ore", 10}, {"minecraft:emerald_ore", 1}};
  static const Pick wastes[] = {{"minecraft:netherrack", 60},     {"minecraft:nether_quartz_ore", 10},
                                {"minecraft:nether_gold_ore", 6}, {"minecraft:glowstone", 4},
                                {"minecraft:magma_block", 3},     {"minecraft:gravel", 4},
                                {"minecraft:soul_sand", 3}};
  static const Pick valley[] = {{"minecraft:soul_sand", 35},
                                {"minecraft:soul_soil", 30},
                                {"minecraft:bone_block", 8},
                                {"minecraft:basalt", 10},
                                {"minecraft:netherrack", 10}};
  static const Pick crimson[] = {{"minecraft:crimson_stem", 25}, {"minecraft:nether_wart_block", 20},
                                 {"minecraft:shroomlight", 5},   {"minecraft:crimson_nylium", 10},
                                 {"minecraft:netherrack", 25},   {"minecraft:weeping_vines", 5}};
  static const Pick warped[] = {{"minecraft:warped_stem", 25}, {"minecraft:warped_wart_block", 20},
                                {"minecraft:shroomlight", 5},  {"minecraft:warped_nylium", 10},
                                {"minecraft:netherrack", 25},  {"minecraft:twisting_vines", 5}};
  static const Pick deltas[] = {{"minecraft:basalt", 40},
                                {"minecraft:blackstone", 30},
                                {"minecraft:magma_block", 15},
                                {"minecraft:netherrack", 5}};
  static const Pick end[] = {{"minecraft:end_stone", 70},    {"minecraft:chorus_plant", 15},
                             {"minecraft:chorus_flower", 4}, {"minecraft:purpur_block", 8},
                             {"minecraft:purpur_pillar", 3}, {"minecraft:end_rod", 2}};
  // Biomes with a shared look share a table. Any biome not listed, none included, falls to plains.
  switch (b) {
    case Biome::forest:
    case Biome::birch_forest:
      return weighted(rng, forest);
    case Biome::dark_forest:
      return weighted(rng, dark);
    case Biome::taiga:
      return weighted(rng, taiga);
    case Biome::snowy_plains:
    case Biome::snowy_taiga:
    case Biome::snowy_slopes:
      return weighted(rng, snowy);
    case Biome::desert:
      return weighted(rng, desert);
    case Biome::swamp:
      return weighted(rng, swamp);
    case Biome::beach:
      return weighted(rng, beach);
    case Biome::ocean:
    case Biome::deep_ocean:
    case Biome::frozen_ocean:
    case Biome::river:
    case Biome::frozen_river:
      return weighted(rng, water);
    case Biome::windswept_hills:
    case Biome::stony_peaks:
      return weighted(rng, hills);
    case Biome::nether_wastes:
      return weighted(rng, wastes);
    case Biome::soul_sand_valley:
      return weighted(rng, valley);
    case Biome::crimson_forest:
      return weighted(rng, crimson);
    case Biome::warped_forest:
      return weighted(rng, warped);
    case Biome::basalt_deltas:
      return weighted(rng, deltas);
    case Biome::the_end:
    case Biome::end_highlands:
      return weighted(rng, end);
    default:
      return weighted(rng, plains);
  }
}

// What a pickaxe meets at a height; weights in tenths of a per cent, so diamonds stay rare.
const char* mined_block(Rng& rng, int y) {
  static const Pick stone[] = {{"minecraft:stone", 450},   {"minecraft:andesite", 80}, {"minecraft:diorite", 80},
                               {"minecraft:granite", 80},  {"minecraft:dirt", 40},     {"minecraft:gravel", 60},
                               {"minecraft:coal_ore", 70}, {"minecraft:iron_ore", 50}, {"minecraft:copper_ore", 40},
                               {"minecraft:lapis_ore", 8}};
  static const Pick low[] = {{"minecraft:stone", 520},     {"minecraft:andesite", 60},     {"minecraft:diorite", 60},
                             {"minecraft:granite", 60},    {"minecraft:gravel", 40},       {"minecraft:iron_ore", 60},
                             {"minecraft:gold_ore", 12},   {"minecraft:redstone_ore", 25}, {"minecraft:lapis_ore", 10},
                             {"minecraft:diamond_ore", 4}, {"minecraft:copper_ore", 20}};
  static const Pick deep[] = {{"minecraft:deepslate", 640},
                              {"minecraft:tuff", 120},
                              {"minecraft:cobbled_deepslate", 40},
                              {"minecraft:deepslate_iron_ore", 30},
                              {"minecraft:deepslate_redstone_ore", 40},
                              {"minecraft:deepslate_gold_ore", 12},
                              {"minecraft:deepslate_lapis_ore", 10},
                              {"minecraft:deepslate_diamond_ore", 5},
                              {"minecraft:deepslate_coal_ore", 3}};
  // Above y 16 it picks stone and common ores; 1 to 16 adds gold, redstone and diamond; 0 and
  // below switches to deepslate. At y -55, deepslate diamond ore has weight 5 out of a table total
  // of 900.
  if (y > 16) return weighted(rng, stone);
  if (y > 0) return weighted(rng, low);
  return weighted(rng, deep);
}

const char* nether_mined(Rng& rng) {
  static const Pick deep[] = {{"minecraft:netherrack", 880},     {"minecraft:basalt", 30},
                              {"minecraft:blackstone", 30},      {"minecraft:nether_quartz_ore", 40},
                              {"minecraft:nether_gold_ore", 30}, {"minecraft:ancient_debris", 4}};
  // The weights sum to 1014, so ancient debris comes up about 4 times in 1014 breaks.
  return weighted(rng, deep);
}

// ---- items ----------------------------------------------------------------------------------

struct Item {
  const char* id;
  int max_stack;
  int price;  // the spawn shop's price of one
};
// Shared by container loot and the shop. A max_stack of 1 marks tools and single rare items, which
// stack_amount and taken treat differently.
const Item home_items[] = {
    {"minecraft:diamond", 64, 150},
    {"minecraft:iron_ingot", 64, 12},
    {"minecraft:gold_ingot", 64, 20},
    {"minecraft:emerald", 64, 60},
    {"minecraft:coal", 64, 3},
    {"minecraft:redstone", 64, 2},
    {"minecraft:oak_log", 64, 2},
    {"minecraft:cobblestone", 64, 1},
    {"minecraft:bread", 64, 3},
    {"minecraft:cooked_beef", 64, 5},
    {"minecraft:wheat", 64, 1},
    {"minecraft:carrot", 64, 1},
    {"minecraft:arrow", 64, 2},
    {"minecraft:torch", 64, 1},
    {"minecraft:ender_pearl", 16, 40},
    {"minecraft:snowball", 16, 1},
    {"minecraft:egg", 16, 1},
    {"minecraft:golden_apple", 64, 80},
    {"minecraft:obsidian", 64, 25},
    {"minecraft:netherite_ingot", 64, 2500},
    {"minecraft:firework_rocket", 64, 6},
    {"minecraft:experience_bottle", 64, 30},
    {"minecraft:diamond_pickaxe", 1, 600},
    {"minecraft:diamond_sword", 1, 500},
    {"minecraft:enchanted_book", 1, 300},
    {"minecraft:totem_of_undying", 1, 2500},
    {"minecraft:shulker_box", 1, 900},
    {"minecraft:elytra", 1, 4000},
};

int stack_amount(Rng& rng, int max_stack) {
  // A single item is always 1. Otherwise one time in three gives a full stack, else a count from 1
  // up to max_stack; ender pearls give 16 or a count from 1 to 16.
  if (max_stack == 1) return 1;
  return rng.below(3) == 0 ? max_stack : static_cast<int>(rng.between(1, max_stack));
}

// A container and what was taken out of it, fitting the place.
ojson taken(Rng& rng, const Place& where) {
  struct Loot {
    const char* id;
    int lo, hi;
  };
  // Loot rows carry their own amount ranges. The container in these branches is always a chest.
  auto from = [&](const char* container, const Loot& l) {
    return ojson{
        {"container", container}, {"item", l.id}, {"amount", rng.between(l.lo, l.hi)}, {"location", json_of(where)}};
  };
  // The world name decides the loot: nether chests are half fortress, half bastion, and end chests
  // use city loot. Anything else is an overworld container holding a home item.
  if (std::string(where.world) == "world_nether") {
    static const Loot fortress[] = {{"minecraft:nether_wart", 3, 7}, {"minecraft:gold_ingot", 1, 3},
                                    {"minecraft:iron_ingot", 1, 5},  {"minecraft:diamond", 1, 3},
                                    {"minecraft:saddle", 1, 1},      {"minecraft:golden_horse_armor", 1, 1},
                                    {"minecraft:obsidian", 2, 4},    {"minecraft:flint_and_steel", 1, 1}};
    static const Loot bastion[] = {{"minecraft:gold_block", 2, 5},      {"minecraft:ancient_debris", 1, 2},
                                   {"minecraft:netherite_scrap", 1, 1}, {"minecraft:gold_ingot", 4, 9},
                                   {"minecraft:crying_obsidian", 1, 5}, {"minecraft:spectral_arrow", 10, 22}};
    return rng.below(2) ? from("minecraft:chest", pick(rng, fortress)) : from("minecraft:chest", pick(rng, bastion));
  }
  if (std::string(where.world) == "world_the_end") {
    static const Loot city[] = {{"minecraft:diamond", 2, 7},
                                {"minecraft:iron_ingot", 4, 8},
                                {"minecraft:gold_ingot", 2, 7},
                                {"minecraft:emerald", 2, 6},
                                {"minecraft:beetroot_seeds", 1, 10},
                                {"minecraft:saddle", 1, 1},
                                {"minecraft:diamond_chestplate", 1, 1},
                                {"minecraft:diamond_pickaxe", 1, 1}};
    return from("minecraft:chest", pick(rng, city));
  }
  static const Pick containers[] = {
      {"minecraft:chest", 60}, {"minecraft:barrel", 20}, {"minecraft:ender_chest", 10}, {"minecraft:shulker_box", 10}};
  const char* container = weighted(rng, containers);
  // Elytras and totems are rare finds; a shulker box never holds another.
  const Item* item = &pick(rng, home_items);
  // Draws again for a shulker box inside a shulker box. A single-stack item is kept only one draw
  // in three, so tools, elytras and totems come up less often than their share of the list.
  while ((std::string(item->id) == "minecraft:shulker_box" && std::string(container) == "minecraft:shulker_box") ||
         (item->max_stack == 1 && rng.below(3) != 0))
    item = &pick(rng, home_items);
  return ojson{{"container", container},
               {"item", item->id},
               {"amount", stack_amount(rng, item->max_stack)},
               {"location", json_of(where)}};
}

// ---- fights ---------------------------------------------------------------------------------

const char* mob_at(Rng& rng, const Place& p) {
  // Checks the world first, then the biome in the overworld. Biomes without a table of their own,
  // such as frozen_ocean, use the common mix.
  const std::string w = p.world;
  if (w == "world_nether") {
    static const Pick nether[] = {
        {"Zombified Piglin", 20}, {"Piglin", 15}, {"Blaze", 15}, {"Wither Skeleton", 15}, {"Ghast", 10},
        {"Magma Cube", 10},       {"Hoglin", 8},  {"Strider", 3}};
    return weighted(rng, nether);
  }
  if (w == "world_the_end") {
    static const Pick end[] = {{"Enderman", 70}, {"Shulker", 25}, {"Endermite", 5}};
    return weighted(rng, end);
  }
  static const Pick common[] = {{"Zombie", 20}, {"Skeleton", 18}, {"Creeper", 14}, {"Spider", 14}, {"Enderman", 6},
                                {"Witch", 3},   {"Cow", 6},       {"Pig", 5},      {"Sheep", 5},   {"Chicken", 5}};
  static const Pick desert[] = {{"Husk", 25}, {"Skeleton", 18}, {"Creeper", 14}, {"Spider", 14}, {"Rabbit", 5}};
  static const Pick snowy[] = {{"Zombie", 20}, {"Stray", 22}, {"Creeper", 14}, {"Spider", 10}, {"Polar Bear", 3}};
  static const Pick swamp[] = {{"Zombie", 20}, {"Slime", 20}, {"Witch", 8}, {"Skeleton", 14}, {"Creeper", 10}};
  static const Pick water[] = {{"Drowned", 30}, {"Guardian", 8}, {"Squid", 10}, {"Cod", 6}};
  switch (p.biome) {
    case Biome::desert:
      return weighted(rng, desert);
    case Biome::snowy_plains:
    case Biome::snowy_taiga:
    case Biome::snowy_slopes:
      return weighted(rng, snowy);
    case Biome::swamp:
      return weighted(rng, swamp);
    case Biome::ocean:
    case Biome::deep_ocean:
    case Biome::river:
    case Biome::beach:
      return weighted(rng, water);
    default:
      return weighted(rng, common);
  }
}

const char* weapon_for(Rng& rng, const std::string& victim) {
  // Ghast and Blaze victims get a bow two times in three, otherwise a crossbow. Drowned and
  // Guardian get a trident half the time. Every other victim, a player's name included, uses the
  // general table.
  if (victim == "Ghast" || victim == "Blaze") return rng.below(3) ? "minecraft:bow" : "minecraft:crossbow";
  if (victim == "Drowned" || victim == "Guardian")
    return rng.below(2) ? "minecraft:trident" : "minecraft:diamond_sword";
  static const Pick weapons[] = {{"minecraft:iron_sword", 20},      {"minecraft:diamond_sword", 30},
                                 {"minecraft:netherite_sword", 15}, {"minecraft:bow", 15},
                                 {"minecraft:netherite_axe", 10},   {"minecraft:crossbow", 5},
                                 {"minecraft:stone_sword", 5}};
  return weighted(rng, weapons);
}

std::string death_cause(Rng& rng, const Place& p) {
  const std::string w = p.world;
  if (w == "world_nether") {
    static const Pick nether[] = {
        {"tried to swim in lava", 30},         {"was fireballed by Ghast", 15},
        {"was slain by Piglin", 10},           {"was slain by Wither Skeleton", 15},
        {"was slain by Zombified Piglin", 10}, {"was burnt to a crisp whilst fighting Blaze", 10},
        {"fell from a high place", 8},         {"was killed by [Intentional Game Design]", 2}};
    return weighted(rng, nether);
  }
  if (w == "world_the_end") {
    static const Pick end[] = {
        {"fell out of the world", 50}, {"was slain by Enderman", 30}, {"fell from a high place", 20}};
    return weighted(rng, end);
  }
  static const Pick land[] = {{"was slain by Zombie", 20},     {"was shot by Skeleton", 18},
                              {"was blown up by Creeper", 18}, {"was slain by Spider", 8},
                              {"fell from a high place", 15},  {"starved to death", 2},
                              {"suffocated in a wall", 2},     {"tried to swim in lava", 5}};
  static const Pick wet[] = {{"drowned", 40}, {"was slain by Drowned", 30}, {"was shot by Skeleton", 10}};
  // Water biomes and swamp share the wet causes. Desert gives Husk two times in three. Snowy
  // biomes skip the tables entirely: Stray two times in three, otherwise frozen.
  switch (p.biome) {
    case Biome::ocean:
    case Biome::deep_ocean:
    case Biome::river:
    case Biome::beach:
    case Biome::swamp:
      return weighted(rng, wet);
    case Biome::desert:
      return rng.below(3) ? "was slain by Husk" : weighted(rng, land);
    case Biome::snowy_plains:
    case Biome::snowy_taiga:
    case Biome::snowy_slopes:
      return rng.below(3) ? "was shot by Stray" : "froze to death";
    default:
      return weighted(rng, land);
  }
}

// ---- words ----------------------------------------------------------------------------------

const char* const chats[] = {"anyone selling emerald blocks?",
                             "gg",
                             "lag again?",
                             "how do I claim land",
                             "thanks for the help!",
                             "meet at the nether hub",
                             "is the end reset soon",
                             "brb dinner",
                             "nice build",
                             "can someone tp me",
                             "lol",
                             "where is the shop warp",
                             "need iron for a beacon",
                             "the server restarts in 5 minutes?",
                             "anyone up for the end?",
                             "found a mansion lol",
                             "wb",
                             "how much for a stack of oak logs?",
                             "ty",
                             "my base is finally done",
                             "who wants to trade enchanted books",
                             "gn all"};
// Entries ending in a space are completed with the other player's name in everyday_event.
const char* const commands[] = {"/home base",  "/spawn",     "/tpa ",      "/msg ",        "/sethome base",
                                "/ah sell 64", "/warp shop", "/rtp",       "/kit daily",   "/back",
                                "/pay ",       "/trade ",    "/home farm", "/warp nether", "/bal"};

}  // namespace

void choose_home(Rng& rng, Resident& r, bool near_spawn) {
  // Up to 40 candidates. Near spawn uses a ring 140 to 590 out from the origin; otherwise any
  // point in the square from -2500 to 2500 on both axes.
  for (int attempt = 0; attempt < 40; ++attempt) {
    int x, z;
    if (near_spawn) {
      const double a = rng.unit() * 2 * M_PI, d = 140 + rng.unit() * 450;
      x = static_cast<int>(d * std::cos(a)), z = static_cast<int>(d * std::sin(a));
    } else {
      x = static_cast<int>(rng.between(-2500, 2500)), z = static_cast<int>(rng.between(-2500, 2500));
    }
    // base_at may refuse a point. When it accepts, its answer becomes the home, not the raw
    // candidate, and that spot must be land outside the town biome.
    const auto base = base_at(x, z);
    if (!base) continue;
    const Ground g = ground_at("world", base->first, base->second);
    if (g.exists && g.surface == Surface::land && g.biome != Biome::town) {
      r.home_x = base->first, r.home_z = base->second;
      return;
    }
  }
  // After 40 misses, every resident still without a home gets the same fixed point (180, 180).
  r.home_x = 180, r.home_z = 180;
}

// Any kind not tested below, kill included, falls to the last branch and produces a kill. other
// names the second player in messages, payments, commands and one kill in ten. Only login sets an
// address.
HistoryEvent everyday_event(Rng& rng, const std::string& kind, std::int64_t at, const Resident& who,
                            const std::string& other) {
  HistoryEvent e{at, kind, ojson::object(), std::nullopt};
  if (kind == "login") {
    // One login in four reports the older client.
    e.data = {{"client", rng.below(4) == 0 ? "1.20.6" : "1.21.4"}, {"location", json_of(somewhere(rng, who))}};
    // One of two prefixes, with a last part from 1 to 254.
    e.address = (rng.below(2) ? "203.0.113." : "198.51.100.") + std::to_string(1 + rng.below(254));
  } else if (kind == "logout") {
    e.data = {{"playedMinutes", rng.between(1, 300)}, {"location", json_of(somewhere(rng, who))}};
  } else if (kind == "chat") {
    e.data = {{"message", pick(rng, chats)}};
  } else if (kind == "private_message") {
    e.data = {{"to", other}, {"message", pick(rng, chats)}};
  } else if (kind == "command") {
    std::string cmd = pick(rng, commands);
    // /pay gets a name and a multiple of 10 from 10 to 2000. /tpa, /msg and /trade get only the
    // name.
    if (cmd == "/pay ")
      cmd += other + " " + std::to_string(rng.between(1, 200) * 10);
    else if (cmd.back() == ' ')
      cmd += other;
    e.data = {{"command", cmd}};
    // Half of all commands carry a location, two in three of those at home.
    if (rng.below(2)) e.data["location"] = json_of(rng.below(3) ? at_home(rng, who) : at_spawn(rng));
  } else if (kind == "pay") {
    // Two payments in three are round tens from 10 to 1000; the rest can be any amount up to 5000.
    e.data = {{"to", other}, {"amount", rng.below(3) ? rng.between(1, 100) * 10 : rng.between(1, 5000)}};
  } else if (kind == "shop_buy" || kind == "shop_sell") {
    const Item& item = pick(rng, home_items);
    const int amount = stack_amount(rng, item.max_stack);
    // Selling pays half the shop price, at least 1. A diamond buys at 150 and sells at 75, and
    // cobblestone sells at max(1, 0) = 1. price is the total, so selling 64 diamonds gives 4800.
    const int unit = kind == "shop_buy" ? item.price : std::max(1, item.price / 2);
    e.data = {{"item", item.id}, {"amount", amount}, {"price", unit * amount}, {"location", json_of(at_market(rng))}};
  } else if (kind == "block_break") {
    // Out of 20: 10 surface breaks at home, 6 mining below the base, 3 in the nether, 1 in the
    // end.
    const auto w = rng.below(20);
    if (w < 10) {
      const Place p = at_home(rng, who, 32);
      e.data = {{"block", surface_block(rng, p.biome)}, {"location", json_of(p)}};
    } else if (w < 16) {
      // Mining under the base, most of it around the diamond layers or higher up for iron.
      const int y = rng.below(2) ? static_cast<int>(rng.between(-60, -50)) : static_cast<int>(rng.between(-40, 60));
      e.data = {{"block", mined_block(rng, y)}, {"location", json_of(underground(rng, who, y))}};
    } else if (w < 19) {
      if (rng.below(3) == 0) {
        // One nether break in three is digging near the scaled base with spread 40. y is then
        // replaced by 8 to 22, whatever height standing() found.
        Place p = standing(rng, "world_nether", who.home_x / 8.0, who.home_z / 8.0, 40);
        p.y = static_cast<double>(rng.between(8, 22));
        e.data = {{"block", nether_mined(rng)}, {"location", json_of(p)}};
      } else {
        const Place p = in_nether(rng, who);
        e.data = {{"block", surface_block(rng, p.biome)}, {"location", json_of(p)}};
      }
    } else {
      const Place p = in_end(rng);
      e.data = {{"block", surface_block(rng, p.biome)}, {"location", json_of(p)}};
    }
  } else if (kind == "block_place") {
    static const Pick build[] = {
        {"minecraft:oak_planks", 15},    {"minecraft:spruce_planks", 8}, {"minecraft:cobblestone", 12},
        {"minecraft:stone_bricks", 10},  {"minecraft:glass", 8},         {"minecraft:glass_pane", 4},
        {"minecraft:torch", 10},         {"minecraft:oak_stairs", 5},    {"minecraft:oak_slab", 4},
        {"minecraft:bricks", 4},         {"minecraft:white_wool", 3},    {"minecraft:chest", 3},
        {"minecraft:crafting_table", 2}, {"minecraft:furnace", 2},       {"minecraft:lantern", 3},
        {"minecraft:oak_fence", 4},      {"minecraft:wheat", 4},         {"minecraft:carrots", 2},
        {"minecraft:dirt", 4},           {"minecraft:oak_sapling", 2},   {"minecraft:hopper", 1},
        {"minecraft:redstone_wire", 2},  {"minecraft:rail", 2}};
    static const Pick mine[] = {{"minecraft:torch", 40}, {"minecraft:cobblestone", 30}, {"minecraft:ladder", 5}};
    static const Pick nether[] = {{"minecraft:netherrack", 20}, {"minecraft:cobblestone", 20},
                                  {"minecraft:obsidian", 10},   {"minecraft:torch", 10},
                                  {"minecraft:blackstone", 15}, {"minecraft:soul_torch", 10}};
    static const Pick end[] = {{"minecraft:end_stone", 20},
                               {"minecraft:scaffolding", 10},
                               {"minecraft:cobblestone", 20},
                               {"minecraft:torch", 10}};
    // Out of 20: 15 building at home, 2 in a mine, 2 in the nether, 1 in the end.
    const auto w = rng.below(20);
    if (w < 15) {
      Place p = at_home(rng, who, 20);
      // Raises the placement by 0 to 7 so blocks climb up a build instead of all sitting at ground
      // level.
      p.y += static_cast<double>(rng.below(8));
      e.data = {{"block", weighted(rng, build)}, {"location", json_of(p)}};
    } else if (w < 17) {
      const int y = static_cast<int>(rng.between(-60, 50));
      const char* b = weighted(rng, mine);
      // Below y 0, cobblestone placed in a mine becomes cobbled deepslate, the block mining there
      // would give.
      if (y < 0 && std::string(b) == "minecraft:cobblestone") b = "minecraft:cobbled_deepslate";
      e.data = {{"block", b}, {"location", json_of(underground(rng, who, y))}};
    } else if (w < 19) {
      e.data = {{"block", weighted(rng, nether)}, {"location", json_of(in_nether(rng, who))}};
    } else {
      e.data = {{"block", weighted(rng, end)}, {"location", json_of(in_end(rng))}};
    }
  } else if (kind == "container_take") {
    // 16 in 20 are at home. 2 are in the nether around the scaled base with the wide spread of
    // 250. 2 are on the outer end islands. taken() then matches the loot to the world.
    const auto w = rng.below(20);
    // Loot chests lie out in the wastes (fortresses, bastions) and on the outer islands (cities).
    e.data = taken(rng, w < 16   ? at_home(rng, who, 12)
                        : w < 18 ? standing(rng, "world_nether", who.home_x / 8.0, who.home_z / 8.0, 250)
                                 : in_end(rng, true));
  } else if (kind == "death") {
    const Place p = somewhere(rng, who);
    e.data = {{"cause", death_cause(rng, p)}, {"location", json_of(p)}};
  } else {
    // Three kills in four happen in the usual places; the rest fall up to 200 around home. One
    // victim in ten is the other player rather than a mob.
    const Place p = rng.below(4) ? somewhere(rng, who) : at_home(rng, who, 200);
    const std::string victim = rng.below(10) == 0 ? other : std::string(mob_at(rng, p));
    e.data = {{"victim", victim}, {"weapon", weapon_for(rng, victim)}, {"location", json_of(p)}};
  }
  return e;
}

// ---- the incidents --------------------------------------------------------------------------

std::vector<std::string> incident_names(std::uint64_t seed) {
  static const char* const syllables[] = {"ka", "zo",  "ri",  "mel", "dor", "vin", "ta", "lu", "shi", "gar",
                                          "no", "bel", "qui", "ren", "sa",  "tor", "ul", "ve", "xa",  "yo"};
  static const char* const endings[] = {"_", "x", "MC", "YT", "_pl", "TV", "99", "07"};
  // A private Rng from the seed mixed with a fixed constant, so the names do not depend on any
  // caller's Rng. incident_events mixes in a different constant.
  Rng rng(seed ^ 0x696e636964656e74ULL);
  std::vector<std::string> names;
  // Draws until role_count distinct names exist. A duplicate is simply drawn again.
  while (names.size() < role_count) {
    std::string n;
    for (int i = 0; i < 3; ++i) n += pick(rng, syllables);
    // All syllables are lowercase, so shifting the first letter capitalises it: "ka" + "ri" +
    // "dor" gives "Karidor".
    n[0] = static_cast<char>(n[0] - 'a' + 'A');
    n += pick(rng, endings);
    // Keeps each name within valid_nickname's 16-byte limit.
    if (n.size() > 16) continue;
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  return names;
}

// The scripted cases append events out of time order, and the scam interleaves two roles, so the
// list is sorted once at the end. cast is indexed by Role.
std::vector<IncidentEvent> incident_events(std::uint64_t seed, std::int64_t now_ms, const std::vector<Resident>& cast) {
  Rng rng(seed ^ 0x73746f72696573ULL);
  std::vector<IncidentEvent> out;
  auto add = [&](Role who, std::int64_t at, const std::string& kind, ojson data,
                 std::optional<std::string> address = std::nullopt) {
    out.push_back({who, HistoryEvent{at, kind, std::move(data), std::move(address)}});
  };
  // All incident logins share one prefix, with a random last part.
  auto address = [&] { return "198.51.100." + std::to_string(1 + rng.below(254)); };
  auto place = [](const char* world, double x, double y, double z) { return json_of(Place{world, x, y, z}); };
  // Whole minutes, so the times read like a log.
  auto minute = [&](std::int64_t t) { return t / minute_ms * minute_ms; };
  // The farm's bounds, its chest and its owner's home come from griefed_farm. farm_wrecked decides
  // which cells were hit.
  const FarmPlan& farm = griefed_farm();

  // 1. Three days ago, in the evening: the farm next to spawn is wrecked and its chest emptied.
  {
    // Starts at now minus 3 days 2 h 17 min, floored to the minute, so an offset ending in 125,000
    // ms becomes 120,000. Every later farm event steps on from here.
    std::int64_t t = minute(now_ms - 3 * day_ms - 2 * hour_ms - 17 * minute_ms);
    add(griefer, t, "login", {{"client", "1.21.4"}, {"location", place("world", 3.5, 66, 1.5)}}, address());
    t += 4 * minute_ms;
    // Scans the farm plus a one-cell ring, row by row. The fence line is included, and the cells
    // come out in walking order.
    std::vector<std::pair<int, int>> wrecked;
    for (int z = farm.z0 - 1; z <= farm.z1 + 1; ++z)
      for (int x = farm.x0 - 1; x <= farm.x1 + 1; ++x)
        if (farm_wrecked(x, z)) wrecked.push_back({x, z});
    for (std::size_t i = 0; i < wrecked.size(); i += 2) {  // every other block, walking the patch
      const auto [x, z] = wrecked[i];
      // Cells on the ring are fence. Inside, every third kept cell is farmland: i = 4 gives (4 /
      // 2) % 3 = 2 and farmland, while i = 0 and 2 give wheat.
      const bool fence = x == farm.x0 - 1 || x == farm.x1 + 1 || z == farm.z0 - 1 || z == farm.z1 + 1;
      const char* block = fence ? "minecraft:oak_fence" : (i / 2) % 3 == 2 ? "minecraft:farmland" : "minecraft:wheat";
      add(griefer, t, "block_break", {{"block", block}, {"location", place("world", x + 0.5, 66, z + 0.5)}});
      // Breaks come 6 to 15 s apart.
      t += 6000 + static_cast<std::int64_t>(rng.below(9000));
    }
    const ojson chest = place("world", farm.chest_x + 0.5, 66, farm.chest_z + 0.5);
    // The chest is emptied in this order with fixed amounts, starting 2 min after the last break,
    // each take 2 to 4 s after the one before.
    const std::pair<const char*, int> loot[] = {{"minecraft:wheat", 64},      {"minecraft:wheat", 64},
                                                {"minecraft:wheat", 41},      {"minecraft:bread", 32},
                                                {"minecraft:carrot", 64},     {"minecraft:bone_meal", 48},
                                                {"minecraft:diamond_hoe", 1}, {"minecraft:golden_carrot", 17}};
    t += 2 * minute_ms;
    for (const auto& [item, amount] : loot) {
      add(griefer, t, "container_take",
          {{"container", "minecraft:chest"}, {"item", item}, {"amount", amount}, {"location", chest}});
      t += 2000 + static_cast<std::int64_t>(rng.below(2000));
    }
    // The chest is broken 5 s after the last take, /spawn follows at 40 s and logout at 95 s.
    // playedMinutes is a fixed 19, not computed.
    add(griefer, t + 5000, "block_break", {{"block", "minecraft:chest"}, {"location", chest}});
    add(griefer, t + 40000, "command",
        {{"command", "/spawn"}, {"location", place("world", farm.chest_x + 1.5, 66, farm.chest_z + 2.5)}});
    add(griefer, t + 95000, "logout", {{"playedMinutes", 19}, {"location", place("world", 2.5, 66, -1.5)}});
    // The owner logs in 14 h 6 min later, floored to the minute, and complains in chat and then by
    // command.
    const std::int64_t next = minute(t + 14 * hour_ms + 6 * minute_ms);
    add(farmer, next, "login",
        {{"client", "1.21.4"}, {"location", place("world", farm.home_x + 0.5, 66, farm.home_z + 0.5)}}, address());
    add(farmer, next + 3 * minute_ms, "chat",
        {{"message", "who griefed my farm at spawn?? half the wheat is gone and my chest is empty"}});
    add(farmer, next + 5 * minute_ms, "command",
        {{"command", "/helpop my farm east of spawn got griefed, chest emptied"}});
  }

  // 2. Over the last six days: diamond ore straight out of the deepslate, vein after vein.
  {
    const Resident& miner = cast[xray];
    // One session a day, from 6 days ago to yesterday. Each starts about 5 h before that day's
    // now, plus up to 89 random minutes.
    for (int day = 6; day >= 1; --day) {
      std::int64_t t =
          minute(now_ms - day * day_ms - 5 * hour_ms + static_cast<std::int64_t>(rng.below(90)) * minute_ms);
      const std::int64_t start = t;
      // The login height comes from the ground at home. The mining itself runs at y -59 to -54,
      // straight out from the base.
      const Ground home = ground_at("world", miner.home_x, miner.home_z);
      add(xray, t, "login",
          {{"client", "1.21.4"}, {"location", place("world", miner.home_x + 0.5, home.stand + 1, miner.home_z + 0.5)}},
          address());
      t += 3 * minute_ms;
      double x = miner.home_x + 0.5, z = miner.home_z + 0.5;
      // Seven veins a session: two tunnel blocks 4 s apart, then the ores 2.5 s apart, then a
      // pause of 20 to 60 s.
      for (int vein = 0; vein < 7; ++vein) {
        // A short tunnel that runs straight at the next vein.
        const int dx = static_cast<int>(rng.between(-1, 1)), dz = dx == 0 ? (rng.below(2) ? 1 : -1) : 0;
        const int y = static_cast<int>(rng.between(-59, -54));
        for (int step = 0; step < 2; ++step) {
          x += dx, z += dz;
          add(xray, t, "block_break",
              {{"block", rng.below(3) ? "minecraft:deepslate" : "minecraft:tuff"},
               {"location", place("world", x, y, z)}});
          t += 4000;
        }
        // The ores form a tight cluster. o = 0..3 fill a 2×2 face at x + o % 2 and y + (o / 2) %
        // 2, and o = 4 and 5 repeat the lower row one further in z.
        const int ores = static_cast<int>(rng.between(3, 6));
        for (int o = 0; o < ores; ++o) {
          add(xray, t, "block_break",
              {{"block", "minecraft:deepslate_diamond_ore"},
               {"location", place("world", x + (o % 2), y + (o / 2) % 2, z + (o / 4))}});
          t += 2500;
        }
        t += 20000 + static_cast<std::int64_t>(rng.below(40000));
      }
      // playedMinutes is the session's whole minutes plus 2 for the wait before logout.
      add(xray, t + 2 * minute_ms, "logout",
          {{"playedMinutes", (t - start) / minute_ms + 2}, {"location", place("world", x, -58, z)}});
    }
    // Twenty hours ago, two stacks sold 30 s apart at 75 each, the same half-of-150 rate an
    // everyday shop_sell uses, inside the market area.
    const std::int64_t t = minute(now_ms - 20 * hour_ms);
    add(xray, t, "shop_sell",
        {{"item", "minecraft:diamond"},
         {"amount", 64},
         {"price", 64 * 75},
         {"location", place("world", 20.5, 66, 18.5)}});
    add(xray, t + 30000, "shop_sell",
        {{"item", "minecraft:diamond"},
         {"amount", 64},
         {"price", 64 * 75},
         {"location", place("world", 20.5, 66, 18.5)}});
  }

  // 3. Two days ago: an elytra offered in chat, paid for first, never handed over.
  {
    // Times are relative to t. The seller logs in 2 min earlier, makes the offer, answers at 75 s
    // and logs out at 2 min 40 s, before the buyer asks where they are at 3 min.
    const std::string& seller = cast[scammer].name;
    const std::string& buyer = cast[mark].name;
    std::int64_t t = minute(now_ms - 2 * day_ms - 4 * hour_ms - 41 * minute_ms);
    add(scammer, t - 2 * minute_ms, "login", {{"client", "1.21.4"}, {"location", place("world", -3.5, 66, 6.5)}},
        address());
    add(scammer, t, "chat", {{"message", "selling elytra 4000, pay first and I drop it at spawn"}});
    add(mark, t + 50000, "private_message",
        {{"to", seller}, {"message", "is the elytra still for sale? I can pay now"}});
    add(scammer, t + 75000, "private_message",
        {{"to", buyer}, {"message", "yes, /pay me 4000 and come to the fountain"}});
    add(mark, t + 2 * minute_ms, "command",
        {{"command", "/pay " + seller + " 4000"}, {"location", place("world", 5.5, 66, -6.5)}});
    // The /pay command and the pay event 1 s later carry the same 4000. The buyer's accusation at
    // 9 min repeats it.
    add(mark, t + 2 * minute_ms + 1000, "pay", {{"to", seller}, {"amount", 4000}});
    add(mark, t + 3 * minute_ms, "private_message", {{"to", seller}, {"message", "sent 4000, where are you?"}});
    add(scammer, t + 2 * minute_ms + 40000, "logout",
        {{"playedMinutes", 5}, {"location", place("world", -3.5, 66, 6.5)}});
    add(mark, t + 9 * minute_ms, "chat", {{"message", seller + " took my 4000 for an elytra and logged off"}});
  }

  // 4. Yesterday: the same line thirty times in a minute and a half, then the banned word.
  {
    const std::string& loud = cast[spammer].name;
    std::int64_t t = minute(now_ms - 1 * day_ms - 3 * hour_ms - 8 * minute_ms);
    // The spammer reports the older client.
    add(spammer, t, "login", {{"client", "1.20.6"}, {"location", place("world", 0.5, 66, 12.5)}}, address());
    t += minute_ms;
    for (int i = 0; i < 30; ++i) {
      add(spammer, t, "chat", {{"message", "JOIN MY TOWN!!! free diamonds /tpa " + loud}});
      t += 2500 + static_cast<std::int64_t>(rng.below(1500));
    }
    // banned_word, with "ing" appended, goes into the last message, 20 s after the spam.
    add(spammer, t + 20000, "chat", {{"message", std::string("you are all ") + banned_word + "ing losers"}});
    add(spammer, t + 35000, "logout", {{"playedMinutes", 3}, {"location", place("world", 0.5, 66, 12.5)}});
  }
  // Sorts by time only. std::sort is not stable, so events with the same at may come out in either
  // order.
  std::sort(out.begin(), out.end(),
            [](const IncidentEvent& a, const IncidentEvent& b) { return a.event.at < b.event.at; });
  return out;
}

}  // namespace kelvor::sim
