#pragma once
// The database's shape, its first-start content, and the demo accounts.
#include <cstdint>
#include <string>
#include <vector>

#include "database.hpp"

namespace kelvor::sim {

struct SeedOptions {
  std::uint64_t seed = 20250301;
  int players = 600;
  int events = 300000;
};

struct DemoAccount {
  std::string name;
  std::string rank;
  std::string password;     // in memory only, to be shown once
  std::string totp_secret;  // base32; empty without two-step sign-in
  std::string purpose;
};

struct DemoDetails {
  std::vector<DemoAccount> accounts;
  std::string atomic_password;  // empty when it was kept from before
  std::string reset_phrase;
  std::string reset_totp_secret;
};

void create_schema(Database& db);
bool is_seeded(Database& db);
// Fills an empty database: players, heads' ids, events over the 90 days before `now_ms`.
void seed_database(Database& db, const SeedOptions& options, std::int64_t now_ms);
// Makes (or, with `reissue`, renews) demo passwords; TOTP secrets are kept once made.
DemoDetails issue_demo(Database& db, bool reissue);

std::string meta_get(Database& db, const std::string& key, const std::string& fallback = {});
void meta_set(Database& db, const std::string& key, const std::string& value);

// The demo accounts' names and ranks, fixed so that tests and guides can name them.
struct DemoRole {
  const char* name;
  const char* rank;
  bool two_step;
  const char* purpose;
};
const std::vector<DemoRole>& demo_roster();

}  // namespace kelvor::sim
