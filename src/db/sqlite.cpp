/*
 * Wraps SQLite handles in owning objects and turns failing result codes into thrown base::Error
 * values. A Connection hands out Statements, which are bound, stepped and read, and on destruction
 * are either finalized or put back in the connection's cache for the next caller with the same
 * SQL. Statements keep a plain pointer to their connection, so they must be gone before it is. A
 * Transaction rolls back on destruction unless it was committed, and one opened inside another
 * leaves the outcome to the outer one.
 */
#include "db/sqlite.h"

#include <utility>

namespace db {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection may have no error recorded for this failure; falling back to rc keeps the
  // thrown code from reading as success.
  if (code == SQLITE_OK) code = rc;
  throw base::Error::sqlite(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

Statement::Statement(Connection* conn, sqlite3_stmt* stmt, bool cached)
    : conn_(conn), stmt_(stmt), cached_(cached) {}

// The source is left with a null statement, which release() skips, so the handle is given up once.
Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go first, or overwriting the pointer would leak it.
    release();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cached_) {
    conn_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) fail(conn_->raw(), rc);
}

void Statement::bind_one(int index, int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind_one(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
  // statement is stepped.
  check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_one(int index, Blob value) {
  check(
      sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT));
}

void Statement::bind_one(int index, std::nullopt_t) { check(sqlite3_bind_null(stmt_, index)); }

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(conn_->raw(), rc);
}

void Statement::run() {
  while (step()) {
  }
}

// The returned code is ignored because it only repeats a failure that step() has already thrown.
// Bound values survive a reset.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::type(int column) const { return sqlite3_column_type(stmt_, column); }

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!p) return {};
  // The byte count is asked for after the text, since fetching the text may convert the value and
  // change its size. Using the count keeps embedded NUL characters.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Tells NULL from an empty string, which text() returns alike.
std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::string Statement::blob(int column) const {
  auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::unique_ptr<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually gives back a handle even when opening fails, so it is owned before rc is
  // checked and gets closed when fail() throws.
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (raw) sqlite3_extended_result_codes(raw, 1);
  if (rc != SQLITE_OK) fail(raw, rc);
  return conn;
}

Connection::~Connection() {
  // Cached statements are finalized first, as an unfinalized one would keep the database open past
  // the close.
  for (auto& c : cache_) sqlite3_finalize(c.stmt);
  if (db_) sqlite3_close_v2(db_);
}

void Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    int code = sqlite3_extended_errcode(db_);
    throw base::Error::sqlite(code == SQLITE_OK ? rc : code, text);
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  return Statement(this, stmt, false);
}

// A cached statement leaves the cache while in use, so asking for the same SQL again meanwhile
// prepares a second one instead of disturbing the first.
Statement Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      sqlite3_stmt* stmt = it->stmt;
      cache_.erase(it);
      return Statement(this, stmt, true);
    }
  }
  Statement fresh = prepare(sql);
  fresh.cached_ = true;
  return fresh;
}

void Connection::give_back(sqlite3_stmt* stmt) {
  // The reset ends any unfinished read, and clearing the bindings keeps old values from reaching
  // the next user of the statement.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cache_.push_front({sqlite3_sql(stmt), stmt});
  // Returned statements go to the front, so those dropped from the back are the longest unused.
  while (cache_.size() > kStatementCacheSize) {
    sqlite3_finalize(cache_.back().stmt);
    cache_.pop_back();
  }
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

base::Error Connection::last_error() const {
  return base::Error::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
  // Autocommit is off exactly while a transaction is open on this connection.
  if (sqlite3_get_autocommit(conn_.raw()) == 0) {
    joined_ = true;  // part of the caller's transaction, which commits or rolls back the whole
    return;
  }
  conn_.execute_batch("BEGIN DEFERRED");
}

Transaction::~Transaction() {
  if (open_ && !joined_) {
    try {
      conn_.execute_batch("ROLLBACK");
    } catch (const base::Error&) {
      // The transaction may already be gone (SQLite rolls back on some errors itself).
    }
  }
}

void Transaction::commit() {
  // If COMMIT throws, open_ stays true and the destructor still attempts the rollback.
  if (!joined_) conn_.execute_batch("COMMIT");
  open_ = false;
}

}  // namespace db
