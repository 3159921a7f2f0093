/*
 * Holds the rank, category and kind tables as function-local statics, built on first call and
 * returned by reference. It also maps a rank to what that rank may do. Any rank that
 * capabilities_of does not name, including every non-staff rank, gets a default Capabilities: no
 * categories and every flag false.
 */
#include "catalogue.hpp"

#include <algorithm>

namespace kelvor::sim {

const std::vector<RankInfo>& ranks() {
  static const std::vector<RankInfo> all = {
      {"player", "Player", false},   {"ember", "Ember", false},        {"blaze", "Blaze", false},
      {"inferno", "Inferno", false}, {"volcano", "Volcano", false},    {"kelvor", "Kelvor", false},
      {"media", "Media", false},     {"moderator", "Moderator", true}, {"cmanager", "Com. Manager", true},
      {"admin", "Admin", true},      {"creator", "Creator", true}};
  return all;
}

// Unknown ranks count as not staff. The lookup is a linear scan of the eleven entries.
bool is_staff_rank(const std::string& rank) {
  for (const auto& r : ranks())
    if (r.id == rank) return r.staff;
  return false;
}

const std::vector<std::string>& categories() {
  static const std::vector<std::string> all = {"sessions", "chat", "commands", "economy", "blocks", "combat"};
  return all;
}

const std::vector<KindInfo>& kinds() {
  static const std::vector<KindInfo> all = {
      {"login", "sessions"},       {"logout", "sessions"},       {"chat", "chat"},
      {"private_message", "chat"}, {"command", "commands"},      {"pay", "economy"},
      {"shop_buy", "economy"},     {"shop_sell", "economy"},     {"block_break", "blocks"},
      {"block_place", "blocks"},   {"container_take", "blocks"}, {"death", "combat"},
      {"kill", "combat"}};
  return all;
}

// The pointer points into the static table, so it stays valid for the rest of the run. An unknown
// kind gives nullptr.
const KindInfo* find_kind(const std::string& kind) {
  for (const auto& k : kinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

Capabilities capabilities_of(const std::string& rank) {
  Capabilities c;
  // Only moderator and cmanager hide private messages. Admin and creator read every kind in every
  // category.
  if (rank == "moderator") {
    // Moderators keep order: who came, what was said and typed, who fought.
    c.lookup = {"sessions", "chat", "commands", "combat"};
    c.online = true;
    c.pass_reset = true;
    c.hidden_kinds = {"private_message"};
  } else if (rank == "cmanager") {
    c.lookup = {"sessions", "chat", "commands", "economy"};
    c.online = true;
    c.map = true;
    c.announce = true;
    c.hidden_kinds = {"private_message"};
  } else if (rank == "admin") {
    c.lookup = categories();
    c.online = c.map = c.announce = c.pass_reset = true;
  } else if (rank == "creator") {
    c.lookup = categories();
    // Creator is the only rank with reset_progress and sees_addresses.
    c.online = c.map = c.announce = c.pass_reset = c.reset_progress = true;
    c.sees_addresses = true;
  }
  return c;
}

// Keys are camelCase. hidden_kinds and sees_addresses are left out of this JSON.
nlohmann::json capabilities_json(const Capabilities& c) {
  return {{"lookup", c.lookup},     {"online", c.online},        {"map", c.map},
          {"announce", c.announce}, {"passReset", c.pass_reset}, {"resetProgress", c.reset_progress}};
}

}  // namespace kelvor::sim
