#pragma once
// What the seeded players did: everyday events that fit the world, the dimension and the item
// (blocks where they occur, stacks no bigger than the game allows, mobs of the right dimension),
// most of it around each player's home, and the incidents hidden in the seed for staff to find.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rng.hpp"

namespace kelvor::sim {

struct Resident {
  std::string name;
  int home_x = 0, home_z = 0;  // the Overworld block the player's base stands on
};

struct HistoryEvent {
  std::int64_t at = 0;
  std::string kind;
  nlohmann::ordered_json data;
  std::optional<std::string> address;  // sign-ins only
};

// A home at one of the world's bases on dry land: near spawn when asked, anywhere in the explored
// world otherwise. Neighbours may share a base.
void choose_home(Rng& rng, Resident& r, bool near_spawn);
// One everyday event of `kind` at time `at`; `other` is another player to name where one is needed.
HistoryEvent everyday_event(Rng& rng, const std::string& kind, std::int64_t at, const Resident& who,
                            const std::string& other);

// The incidents' players, in this order, and what they did. The names come from the seed alone,
// so the same seed names the same players whatever the counts of players and events.
enum Role { griefer, farmer, xray, scammer, mark, spammer, role_count };
std::vector<std::string> incident_names(std::uint64_t seed);
struct IncidentEvent {
  Role who;
  HistoryEvent event;
};
// `cast` is indexed by Role; events fall in the two weeks before `now_ms`.
std::vector<IncidentEvent> incident_events(std::uint64_t seed, std::int64_t now_ms, const std::vector<Resident>& cast);

// The word the server's chat filter bans, which the spammer uses.
inline constexpr const char* banned_word = "frak";

}  // namespace kelvor::sim
