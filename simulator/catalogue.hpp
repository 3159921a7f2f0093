#pragma once
// The community's ranks, what each staff rank may do, and the log's categories and kinds.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvor::sim {

struct RankInfo {
  std::string id;
  std::string label;
  bool staff;
};

// In the order of the pack's icons and of seniority.
const std::vector<RankInfo>& ranks();
bool is_staff_rank(const std::string& rank);

struct Capabilities {
  std::vector<std::string> lookup;  // categories, in the order of the tabs
  bool online = false;
  bool map = false;
  bool announce = false;
  bool pass_reset = false;
  bool reset_progress = false;
  std::vector<std::string> hidden_kinds;  // kinds of readable categories the rank may not read
  bool sees_addresses = false;
};

Capabilities capabilities_of(const std::string& rank);
nlohmann::json capabilities_json(const Capabilities& caps);

struct KindInfo {
  std::string kind;
  std::string category;
};
const std::vector<std::string>& categories();
const std::vector<KindInfo>& kinds();
const KindInfo* find_kind(const std::string& kind);

}  // namespace kelvor::sim
