#pragma once
// Who is online and where, as a pure function of the roster and the time: the crowd changes
// every ten minutes, and each player walks a slow circle round a place of their own on the
// terrain's land (or water, in a boat).
#include <cstdint>
#include <string>
#include <vector>

#include "accounts.hpp"

namespace kelvor::sim {

struct OnlinePlayer {
  const Account* account;  // one of the roster's
  std::string world;
  double x, y, z;
  std::string gamemode;
};

// The moment the server last wrote its players' positions, at or before `now`.
std::int64_t last_position_write(std::int64_t now);
std::vector<OnlinePlayer> online_at(const std::vector<Account>& roster, std::int64_t written_at);

}  // namespace kelvor::sim
