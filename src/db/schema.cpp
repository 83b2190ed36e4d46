#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/json.h"
#include "db/db.h"

namespace db {
namespace {

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS labels (id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT "
    "NULL);"
    "CREATE TABLE IF NOT EXISTS threads ("
    " id TEXT PRIMARY KEY, subject TEXT NOT NULL, sender TEXT NOT NULL, snippet TEXT NOT NULL,"
    " date INTEGER NOT NULL, count INTEGER NOT NULL, full INTEGER NOT NULL DEFAULT 0,"
    " live INTEGER NOT NULL DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS threads_date ON threads(date DESC);"
    "CREATE TABLE IF NOT EXISTS thread_labels ("
    " label_id TEXT NOT NULL,"
    " thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,"
    " PRIMARY KEY (label_id, thread_id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS thread_labels_thread ON thread_labels(thread_id);"
    "CREATE TABLE IF NOT EXISTS messages ("
    " id TEXT PRIMARY KEY,"
    " thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,"
    " sender TEXT NOT NULL, recipients TEXT NOT NULL, cc TEXT NOT NULL, date INTEGER NOT NULL,"
    " subject TEXT NOT NULL, message_id TEXT NOT NULL, refs TEXT NOT NULL, html TEXT, text TEXT,"
    " reply_to TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id, date);"
    "CREATE TABLE IF NOT EXISTS attachments ("
    " message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
    " idx INTEGER NOT NULL, filename TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL,"
    " attachment_id TEXT, content_id TEXT, data BLOB,"
    " PRIMARY KEY (message_id, idx)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS scheduled ("
    " id INTEGER PRIMARY KEY, draft_id TEXT, send_at INTEGER NOT NULL, draft TEXT NOT NULL,"
    " ui TEXT NOT NULL, sending INTEGER NOT NULL DEFAULT 0, error TEXT);"
    "CREATE TABLE IF NOT EXISTS pending_ops ("
    " seq INTEGER PRIMARY KEY, thread_id TEXT NOT NULL, add_labels TEXT NOT NULL,"
    " remove_labels TEXT NOT NULL, trash INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_labels ("
    " thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,"
    " label_id TEXT NOT NULL, at INTEGER NOT NULL,"
    " PRIMARY KEY (thread_id, label_id)) WITHOUT ROWID;";

// A user's mail must not be readable by others: create the file 0600 before SQLite opens it
// (SQLite gives its -wal and -shm companions the same mode).
void make_private_file(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // SQLite reports the failure in its own words
  ::fchmod(fd, 0600);
  ::close(fd);
}

bool single_bool(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  return stmt.step() && stmt.int64(0) != 0;
}

}  // namespace

bool add_column(Connection& conn, const std::string& table, const std::string& definition) {
  try {
    conn.execute_batch("ALTER TABLE " + table + " ADD COLUMN " + definition);
    return true;
  } catch (const base::Error& e) {
    if (e.text().find("duplicate column name") != std::string::npos) return false;
    throw;
  }
}

void upgrade_unversioned(Connection& conn, bool had_attachments) {
  add_column(conn, "threads", "full INTEGER NOT NULL DEFAULT 0");
  add_column(conn, "labels", "color TEXT");
  add_column(conn, "scheduled", "sending INTEGER NOT NULL DEFAULT 0");
  add_column(conn, "messages", "reply_to TEXT NOT NULL DEFAULT ''");
  if (add_column(conn, "threads", "live INTEGER NOT NULL DEFAULT 1")) {
    std::vector<std::string> gone;
    {
      auto stmt = conn.prepare(
          "SELECT DISTINCT thread_id FROM thread_labels WHERE label_id IN ('TRASH', 'SPAM')");
      while (stmt.step()) gone.push_back(stmt.text(0));
    }
    conn.execute_batch(
        "UPDATE threads SET live = 0 WHERE id IN (SELECT thread_id FROM thread_labels WHERE "
        "label_id IN ('TRASH', 'SPAM'))");
    if (!gone.empty()) {
      auto old = get_meta(conn, "backfill");
      std::vector<std::string> list =
          old ? base::string_list_or_empty(*old) : std::vector<std::string>{};
      list.insert(list.end(), gone.begin(), gone.end());
      set_meta(conn, "backfill", base::string_list_json(list));
    }
  }
  if (!had_attachments) conn.execute_batch("UPDATE threads SET full = 0");
}

std::unique_ptr<Connection> open(const std::string& path) {
  make_private_file(path);
  auto conn = Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  sqlite3_busy_timeout(conn->raw(), 5000);
  conn->execute_batch("PRAGMA foreign_keys = ON;");

  int64_t version = 0;
  {
    auto stmt = conn->prepare("PRAGMA user_version");
    if (stmt.step()) version = stmt.int64(0);
  }
  bool had_attachments =
      single_bool(*conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'attachments')");

  conn->execute_batch(kPragmas);
  {
    // The tables are created inside the migration's transaction so that a failed migration
    // leaves no trace: the next open then sees the file exactly as before and migrates it again.
    Transaction tx(*conn);
    conn->execute_batch(kSchema);
    if (version <= 0) upgrade_unversioned(*conn, had_attachments);
    if (version <= 1) {
      add_column(*conn, "scheduled", "error TEXT");
      conn->execute_batch(
          "UPDATE threads SET full = 0 WHERE full = 1 AND id IN (SELECT thread_id FROM messages\n"
          "WHERE (html IS NULL AND text IS NULL) OR instr(coalesce(html, '') || coalesce(text, "
          "''), char(65533)) > 0)");
    }
    conn->execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    tx.commit();
  }
  conn->execute_batch("UPDATE scheduled SET sending = 0");
  return conn;
}

bool is_corrupt(const base::Error& error) {
  for (const auto& link : error.chain()) {
    if (auto* f = dynamic_cast<const base::SqliteFailure*>(link.detail.get())) {
      int primary = f->primary_code();
      if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return true;
    }
  }
  return false;
}

}  // namespace db
