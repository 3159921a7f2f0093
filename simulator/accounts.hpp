#pragma once
// An account as the calls read it, from the accounts table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace kelvor::sim {

struct Account {
  std::int64_t id;
  std::string name, uuid, rank;
  std::int64_t registered_at;
  std::optional<std::int64_t> last_login_at;
  int home_x, home_z;
};

std::optional<Account> account_by_name(Database& db, const std::string& name);
std::optional<Account> account_by_id(Database& db, std::int64_t id);
// Everyone who ever played, by id.
std::vector<Account> accounts_that_played(Database& db);
// Who a signed-in caller is: name, head, rank and what the rank may do.
nlohmann::ordered_json profile(const Account& a);

}  // namespace kelvor::sim
