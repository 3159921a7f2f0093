// The world and its histories as a staff member meets them: the map pictures read pixel by pixel,
// the online players' footing, and the seeded incidents found through the log's filters and phrase
// search. The incidents' names are those the README gives for the default seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "crypto.hpp"
#include "png_reader.hpp"
#include "sim_process.hpp"

namespace kelvor::sim::test {
namespace {

constexpr std::int64_t day_ms = 86400000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The game's map palette: a base colour times 180, 220, 255 or 135, over 255.
bool in_palette_shades(const Pixel& p, int r, int g, int b) {
  for (int m : {180, 220, 255, 135})
    if (p.a == 255 && p.r == r * m / 255 && p.g == g * m / 255 && p.b == b * m / 255) return true;
  return false;
}
bool is_water(const Pixel& p) { return in_palette_shades(p, 64, 64, 255); }
bool is_lava(const Pixel& p) { return in_palette_shades(p, 255, 0, 0); }
bool is_end_stone(const Pixel& p) { return in_palette_shades(p, 247, 233, 163); }
// The Nether's rock overhead: netherrack in the darkest shade.
bool is_overhead(const Pixel& p) { return p == Pixel{112 * 135 / 255, 2 * 135 / 255, 0, 255}; }

class World : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim = new SimProcess();
    token = new std::string(sim->sign_in("DemoNoCode"));
  }
  static void TearDownTestSuite() {
    delete sim;
    delete token;
    sim = nullptr;
    token = nullptr;
  }
  static SimProcess* sim;
  static std::string* token;

  struct Map {
    Json result;
    Picture picture;
  };
  // A finished map job's result and its decoded picture.
  static Map map(const Json& request) {
    const auto order = sim->post("map", request, *token);
    EXPECT_EQ(order.status, 200) << order.raw;
    for (int i = 0; i < 60; ++i) {
      const auto job = sim->post("job", {{"id", order.body["id"]}}, *token);
      if (job.body.value("status", "") == "done") {
        const auto png = base64_decode(job.body["result"]["png"].get<std::string>());
        auto picture = png ? read_png(*png) : std::nullopt;
        EXPECT_TRUE(picture) << "an unreadable picture";
        return {job.body["result"], picture.value_or(Picture{})};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the map job did not finish";
    return {};
  }
  static Json lookup(Json query) {
    const auto a = sim->post("lookup", query, *token);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }
};
SimProcess* World::sim = nullptr;
std::string* World::token = nullptr;

TEST_F(World, SpawnIsATownOnLand) {
  const Map m = map({{"world", "world"}, {"x", 0}, {"z", 0}, {"radius", 64}});
  ASSERT_EQ(m.picture.width, 128);
  int inside = 0, land = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      if (std::hypot(x - 63.5, y - 63.5) > 64) continue;
      ++inside;
      const Pixel& p = m.picture.at(x, y);
      land += p.a == 255 && !is_water(p);
    }
  EXPECT_GT(land, inside * 9 / 10) << land << " of " << inside << " pixels are land";
}

TEST_F(World, OnlinePlayersStandOnGroundOrFloatInBoats) {
  const auto online = sim->post("online", Json::object(), *token);
  ASSERT_FALSE(online.body["players"].empty());
  int checked = 0;
  for (const auto& who : online.body["players"]) {
    const std::string world = who["world"];
    const Map m = map({{"world", world},
                       {"x", static_cast<std::int64_t>(std::floor(who["x"].get<double>()))},
                       {"z", static_cast<std::int64_t>(std::floor(who["z"].get<double>()))},
                       {"radius", 32}});
    // Everyone on the picture, where they stood when it was drawn.
    for (const auto& p : m.result["players"]) {
      const int px = static_cast<int>(std::floor(p["x"].get<double>())) - m.result["x0"].get<int>();
      const int pz = static_cast<int>(std::floor(p["z"].get<double>())) - m.result["z0"].get<int>();
      ASSERT_TRUE(px >= 0 && px < 64 && pz >= 0 && pz < 64);
      const Pixel& under = m.picture.at(px, pz);
      SCOPED_TRACE(world + " " + p.dump());
      EXPECT_EQ(under.a, 255) << "over ungenerated ground or the void";
      EXPECT_FALSE(is_lava(under));
      // On water only in a boat, riding on the sea's surface (its top block is at y 62).
      if (is_water(under)) EXPECT_EQ(p["y"].get<double>(), 63.0);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(World, NetherHasLavaBelowItsLevelAndRockOverhead) {
  struct Case {
    int y;
    bool lava;
  };
  int overhead_above = -1;
  for (const Case c : {Case{96, true}, Case{40, true}, Case{25, false}}) {
    const Map m = map({{"world", "world_nether"}, {"x", 0}, {"z", 0}, {"radius", 96}, {"y", c.y}});
    int lava = 0, overhead = 0;
    for (const Pixel& p : m.picture.pixels) lava += is_lava(p), overhead += is_overhead(p);
    EXPECT_EQ(lava > 0, c.lava) << "y " << c.y << ": the lava sea's top is at 31";
    EXPECT_GT(overhead, overhead_above) << "y " << c.y << ": the lower, the more rock above";
    overhead_above = overhead;
  }
}

TEST_F(World, EndShowsTheIslandOverTheVoid) {
  const Map m = map({{"world", "world_the_end"}, {"x", 0}, {"z", 0}, {"radius", 96}});
  int island = 0;
  for (const Pixel& p : m.picture.pixels) island += is_end_stone(p);
  const int all = 192 * 192;
  EXPECT_GT(island, all / 4);
  EXPECT_LT(island, all * 3 / 4);
  EXPECT_EQ(m.picture.at(60, 100).a, 255) << "the island's middle";
  for (const auto& [x, y] : {std::pair{0, 0}, {191, 0}, {0, 191}, {191, 191}})
    EXPECT_EQ(m.picture.at(x, y).a, 0) << "the void at a corner";
}

// The farm east of spawn is wrecked one evening three days back and its chest is emptied.
TEST_F(World, GriefingAtTheFarmNearSpawn) {
  const std::int64_t now = now_ms();
  const Json window{{"from", now - 4 * day_ms}, {"to", now - 2 * day_ms}};
  Json q{{"name", "ZoluyoMC"}, {"page", 1}, {"categories", {"blocks"}}, {"kind", "block_break"}, {"q", "wheat"}};
  q.update(window);
  int at_farm = 0;
  const Json broken = lookup(q);
  for (const auto& e : broken["events"]) {
    const Json& at = e["data"]["location"];
    at_farm += at["world"] == "world" && at["x"] >= 61 && at["x"] <= 90 && at["z"] >= -49 && at["z"] <= -23;
  }
  EXPECT_GE(at_farm, 10);
  q["kind"] = "container_take";
  q["q"] = "minecraft:chest";
  int from_its_chest = 0;
  const Json emptied = lookup(q);
  for (const auto& e : emptied["events"]) {
    const Json& at = e["data"]["location"];
    from_its_chest +=
        at["world"] == "world" && std::floor(at["x"].get<double>()) == 85 && std::floor(at["z"].get<double>()) == -21;
  }
  EXPECT_GE(from_its_chest, 5);
  Json complaint{{"name", "Gartorshix"}, {"page", 1}, {"categories", {"chat"}}, {"q", "griefed my farm"}};
  complaint.update(Json{{"from", now - 3 * day_ms}});
  EXPECT_EQ(lookup(complaint).value("total", 0), 1);
  // The damage is on the map too: bare farmland where the wheat stood.
  const Map farm = map({{"world", "world"}, {"x", 75}, {"z", -36}, {"radius", 32}});
  int bare = 0;
  for (int z = -42; z <= -34; ++z)
    for (int x = 60; x <= 72; ++x) bare += in_palette_shades(farm.picture.at(x - 43, z + 68), 151, 109, 77);
  EXPECT_GT(bare, 40);
}

// Diamond ore from the deepslate at a rate no honest miner reaches.
TEST_F(World, DiamondsMinedFarBeyondChance) {
  auto diamonds = [&](const char* name) {
    return lookup(
        {{"name", name}, {"page", 1}, {"categories", {"blocks"}}, {"kind", "block_break"}, {"q", "diamond_ore"}});
  };
  const Json suspect = diamonds("Renquino_pl");
  EXPECT_GE(suspect.value("total", 0), 100);
  for (const auto& e : suspect["events"]) EXPECT_LT(e["data"]["location"]["y"].get<double>(), 0) << e.dump();
  // The busiest player on the server, who mines too.
  EXPECT_LT(diamonds("DemoCreator").value("total", 0) * 10, suspect.value("total", 0));
}

// An elytra offered in chat, paid for with pay, never handed over.
TEST_F(World, ScamThroughPayAfterAChatOffer) {
  const std::int64_t now = now_ms();
  const Json offer = lookup({{"name", "Tatashi_"},
                             {"page", 1},
                             {"categories", {"chat"}},
                             {"kind", "chat"},
                             {"q", "elytra"},
                             {"from", now - 3 * day_ms},
                             {"to", now - 2 * day_ms}});
  ASSERT_EQ(offer.value("total", 0), 1);
  const std::int64_t offered = offer["events"][0]["at"];
  const Json paid = lookup({{"name", "NodorvinMC"},
                            {"page", 1},
                            {"categories", {"economy"}},
                            {"kind", "pay"},
                            {"q", "tatashi_"},
                            {"from", offered},
                            {"to", offered + 3600000}});
  ASSERT_EQ(paid.value("total", 0), 1);
  EXPECT_EQ(paid["events"][0]["data"]["amount"], 4000);
  // The seller leaves within minutes of the payment.
  const std::int64_t at = paid["events"][0]["at"];
  const Json left = lookup({{"name", "Tatashi_"},
                            {"page", 1},
                            {"categories", {"sessions"}},
                            {"kind", "logout"},
                            {"from", at},
                            {"to", at + 5 * 60000}});
  EXPECT_EQ(left.value("total", 0), 1);
}

// The same line thirty times in a minute and a half, then the banned word.
TEST_F(World, ChatSpamAndABannedWord) {
  const std::int64_t now = now_ms();
  const Json spam = lookup({{"name", "Vinlugarx"},
                            {"page", 1},
                            {"categories", {"chat"}},
                            {"kind", "chat"},
                            {"q", "join my town"},
                            {"from", now - 2 * day_ms},
                            {"to", now - day_ms}});
  ASSERT_GE(spam.value("total", 0), 20);
  const auto& events = spam["events"];
  EXPECT_LT(events.front()["at"].get<std::int64_t>() - events.back()["at"].get<std::int64_t>(), 3 * 60000);
  EXPECT_EQ(lookup({{"name", "Vinlugarx"}, {"page", 1}, {"categories", {"chat"}}, {"q", "frak"}}).value("total", 0), 1);
}

}  // namespace
}  // namespace kelvor::sim::test
