/*
 * Reads accounts with one shared column list, so every query's columns line up with read_account's
 * indices. It also turns an account into profile JSON, with the capabilities taken from the
 * account's rank.
 */
#include "accounts.hpp"

#include "catalogue.hpp"

namespace kelvor::sim {

namespace {

// Ends in a space so a WHERE or ORDER clause can be appended straight after it.
constexpr const char* columns =
    "SELECT id, name, uuid, rank, registered_at, last_login_at, home_x, home_z FROM accounts ";

// Indices follow the order in columns. home_x and home_z are narrowed to int, and last_login_at
// stays empty when the column is NULL.
Account read_account(Statement& st) {
  return Account{st.integer(0),
                 st.text(1),
                 st.text(2),
                 st.text(3),
                 st.integer(4),
                 st.optional_integer(5),
                 static_cast<int>(st.integer(6)),
                 static_cast<int>(st.integer(7))};
}

}  // namespace

std::optional<Account> account_by_name(Database& db, const std::string& name) {
  auto st = db.prepare(std::string(columns) + "WHERE name = ?");
  st.bind(1, name);
  // No matching row gives an empty optional rather than an error.
  if (!st.step()) return std::nullopt;
  return read_account(st);
}

std::optional<Account> account_by_id(Database& db, std::int64_t id) {
  auto st = db.prepare(std::string(columns) + "WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_account(st);
}

std::vector<Account> accounts_that_played(Database& db) {
  auto st = db.prepare(std::string(columns) + "WHERE last_login_at IS NOT NULL ORDER BY id");
  std::vector<Account> out;
  while (st.step()) out.push_back(read_account(st));
  return out;
}

nlohmann::ordered_json profile(const Account& a) {
  return nlohmann::ordered_json{{"name", a.name},
                                {"uuid", a.uuid},
                                {"rank", a.rank},
                                {"capabilities", capabilities_json(capabilities_of(a.rank))}};
}

}  // namespace kelvor::sim
