/*
 * Statement owns one prepared statement and keeps a plain pointer to its connection. Database owns
 * that connection and creates statements. Transaction brackets a run of work on one Database. A
 * Statement must not outlive the Database that prepared it, because its error reporting reads from
 * that connection.
 */
#pragma once
// RAII over SQLite: one connection, prepared statements with bound parameters only.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvor::sim {

struct DatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Move only. A moved-from Statement holds a null stmt_ and must not be used again.
  Statement(Statement&&) noexcept = default;

  // Binding is 1-based, as in SQLite.
  Statement& bind(int index, std::int64_t v);
  // Widening makes an int take the 64-bit binding instead of the double one.
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind_null(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    // An empty optional binds NULL, a filled one binds its value.
    return v ? bind(index, *v) : bind_null(index);
  }

  // True while a row is available.
  bool step();
  // For statements whose rows are not read. It steps once, then resets so the statement can run
  // again with new bindings. A failing step throws before the reset.
  void run() {
    step();
    reset();
  }
  void reset();

  bool is_null(int col) const;
  std::int64_t integer(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::int64_t> optional_integer(int col) const;
  std::optional<std::string> optional_text(int col) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  sqlite3* db_;
};

class Database {
 public:
  explicit Database(const std::string& path);
  sqlite3* handle() const { return db_.get(); }
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_.get(), sql); }
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_.get()); }
  int changes() const { return sqlite3_changes(db_.get()); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// Commits when committed, rolls back otherwise.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at BEGIN, so lock waits and busy errors show up here rather
  // than at a later write.
  explicit Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) {
      // Destructors must not throw, so a failed rollback is swallowed.
      try {
        db_.exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  void commit() {
    // done_ is set only after COMMIT succeeds. A commit that throws is therefore still rolled back
    // by the destructor.
    db_.exec("COMMIT");
    done_ = true;
  }

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace kelvor::sim
