// A small RAII layer over the SQLite C API: connections, statements with binding and row reading,
// a cache of prepared statements per connection, and a transaction guard.
// Every failure throws base::Error carrying SQLite's message and extended result code.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace db {

class Connection;

// Text stored as a BLOB rather than TEXT.
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameters ?1, ?2, ... in order. Strings are bound as text, std::nullopt as NULL.
  template <class... Args>
  Statement& bind(const Args&... args) {
    int index = 1;
    (bind_one(index++, args), ...);
    return *this;
  }
  void bind_one(int index, int64_t value);
  void bind_one(int index, int value) { bind_one(index, static_cast<int64_t>(value)); }
  void bind_one(int index, bool value) { bind_one(index, static_cast<int64_t>(value ? 1 : 0)); }
  void bind_one(int index, std::string_view value);
  void bind_one(int index, const std::string& value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, const char* value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, Blob value);
  void bind_one(int index, std::nullopt_t);
  template <class T>
  void bind_one(int index, const std::optional<T>& value) {
    if (value) {
      bind_one(index, *value);
    } else {
      bind_one(index, std::nullopt);
    }
  }

  // Advances to the next row: true when one is there, false when the statement is done.
  bool step();
  // Runs the statement to its end, ignoring rows.
  void run();
  // Resets for another run, keeping the bindings.
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  int type(
      int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
  int64_t int64(int column) const;
  std::string text(int column) const;  // NULL reads as ""
  std::optional<std::string> optional_text(int column) const;
  std::optional<int64_t> optional_int64(int column) const;
  std::string blob(int column) const;

  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, bool cached);
  void check(int rc) const;
  void release();

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
};

class Connection {
 public:
  static constexpr size_t kStatementCacheSize = 32;

  // Opens with the given sqlite3_open_v2 flags; extended result codes are always on.
  static std::unique_ptr<Connection> open(const std::string& path, int flags);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements separated by semicolons.
  void execute_batch(const std::string& sql);
  // Prepares a statement that is finalised when the handle goes.
  Statement prepare(std::string_view sql);
  // Takes a statement from the connection's cache (preparing it on first use); the handle puts it
  // back, reset and unbound, when it goes. The cache keeps the 32 most recently used (storing a
  // thread uses about 20).
  Statement cached(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;

  sqlite3* raw() const { return db_; }

  // The error for the connection's last failure.
  base::Error last_error() const;

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(sqlite3_stmt* stmt);

  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_;
  std::list<Cached> cache_;  // most recently used first
};

// A transaction begun with "BEGIN DEFERRED"; rolled back unless committed. A failing rollback is
// ignored. Begun inside an open transaction it joins that one, so store operations compose into
// one transaction of their caller.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
  bool joined_ = false;
};

}  // namespace db
