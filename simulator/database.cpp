/*
 * Implements the SQLite wrappers. A failing open, prepare, bind, step or exec throws DatabaseError
 * with SQLite's own message. Raw handles go into unique_ptrs as soon as they exist, so they are
 * released when a later step throws.
 */
#include "database.hpp"

namespace kelvor::sim {

namespace {
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw DatabaseError(std::string(what) + ": " + sqlite3_errmsg(db));
}
}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* s = nullptr;
  // Passing the byte length lets sql be a view without a NUL. With no tail pointer, only the first
  // statement in sql is compiled.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) fail(db, "prepare");
  stmt_.reset(s);
}

Statement& Statement::bind(int index, std::int64_t v) {
  if (sqlite3_bind_int64(stmt_.get(), index, v) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
Statement& Statement::bind(int index, double v) {
  if (sqlite3_bind_double(stmt_.get(), index, v) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die right after the bind.
  if (sqlite3_bind_text(stmt_.get(), index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}
Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code throws, including SQLITE_BUSY once the busy timeout has run out. fail never
  // returns, so no value is needed here.
  fail(db_, "step");
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  // Clearing after reset makes a reused statement start with every parameter NULL.
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_.get(), col); }
std::string Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_.get(), col);
  // A NULL column gives an empty string. Taking the length from the byte count keeps embedded zero
  // bytes.
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)))
           : std::string();
}
std::optional<std::int64_t> Statement::optional_integer(int col) const {
  if (is_null(col)) return std::nullopt;
  return integer(col);
}
std::optional<std::string> Statement::optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

Database::Database(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // The handle is owned before rc is checked. SQLite can return a handle even when opening fails,
  // and fail needs it for the message.
  db_.reset(db);
  if (rc != SQLITE_OK) fail(db, "open");
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA foreign_keys=ON");
  // busy_timeout waits up to 5000 ms for a lock. A negative cache_size is in KiB, so -65536 means
  // 64 MiB, and mmap_size allows 256 MiB of mapped reads.
  exec("PRAGMA busy_timeout=5000");
  exec("PRAGMA cache_size=-65536");
  exec("PRAGMA mmap_size=268435456");
}

void Database::exec(std::string_view sql) {
  const std::string s(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_.get(), s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // err may be null. It was allocated by SQLite, so it is freed before the throw.
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw DatabaseError("exec: " + msg);
  }
}

}  // namespace kelvor::sim
