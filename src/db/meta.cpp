/*
 * Keeps small facts in the key-value table meta, writes and decodes the rows of the change queue
 * pending_ops, answers yes-or-no questions about threads, and tracks the labels noted in
 * ai_labels. Label lists travel through the queue as JSON text: add_pending encodes them and
 * pending_op_row decodes them, so the two must agree on the format. Some of the checks turn a
 * database error into an answer instead of passing it on, and callers rely on which answer that
 * is.
 */
#include "base/json.h"
#include "db/db.h"

namespace db {

base::Json to_json(const PendingOp& op) {
  base::Json j = base::Json::object();
  j["seq"] = op.seq;
  j["thread_id"] = op.thread_id;
  j["add"] = op.add;
  j["remove"] = op.remove;
  j["trash"] = op.trash;
  return j;
}

std::optional<std::string> get_meta(Connection& conn, const std::string& key) {
  auto stmt = conn.cached("SELECT v FROM meta WHERE k = ?1");
  stmt.bind(key);
  if (!stmt.step()) return std::nullopt;
  return stmt.text(0);
}

// Looks for the table first because SQLite fails to prepare a SELECT on a table that does not
// exist. A database without a meta table thus gives nullopt, the same as one without the key.
std::optional<std::string> stored_email(Connection& conn) {
  auto table = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
  if (!table.step()) return std::nullopt;
  auto stmt = conn.prepare("SELECT v FROM meta WHERE k = 'email'");
  if (!stmt.step()) return std::nullopt;
  return stmt.text(0);
}

void set_meta(Connection& conn, const std::string& key, const std::string& value) {
  auto stmt = conn.cached("INSERT OR REPLACE INTO meta (k, v) VALUES (?1, ?2)");
  stmt.bind(key, value).run();
}

// Returns the new row's id, which record_change hands out as the seq that drop_pending deletes by.
// It is read right after the insert, since another insert on this connection would replace it.
int64_t add_pending(Connection& conn, const std::string& thread_id,
                    const std::vector<std::string>& add, const std::vector<std::string>& remove,
                    bool trash) {
  std::string add_json = base::string_list_json(add);
  std::string remove_json = base::string_list_json(remove);
  auto stmt = conn.cached(
      "INSERT INTO pending_ops (thread_id, add_labels, remove_labels, trash) VALUES (?1, ?2, ?3, "
      "?4)");
  stmt.bind(thread_id, add_json, remove_json, static_cast<int64_t>(trash ? 1 : 0)).run();
  return conn.last_insert_rowid();
}

// Leans towards true: a missing result row or a base::Error counts as pending, so false means that
// the query ran and found no queue row for the thread.
bool has_pending(Connection& conn, const std::string& thread_id) {
  try {
    auto stmt = conn.cached("SELECT EXISTS(SELECT 1 FROM pending_ops WHERE thread_id = ?1)");
    stmt.bind(thread_id);
    return !stmt.step() || stmt.int64(0) != 0;
  } catch (const base::Error&) {
    return true;
  }
}

// Expects seq, thread_id, add_labels, remove_labels, trash in that order. kPendingOpsQuery and the
// SELECT in apply_queued_changes both feed it and have to keep to it.
PendingOp pending_op_row(const Statement& row) {
  PendingOp op;
  op.seq = row.int64(0);
  op.thread_id = row.text(1);
  op.add = base::string_list_or_empty(row.text(2));
  op.remove = base::string_list_or_empty(row.text(3));
  op.trash = row.int64(4) != 0;
  return op;
}

// The two odd cases differ: a thread that is not stored gives false, while a base::Error gives
// true.
bool is_full(Connection& conn, const std::string& thread_id) {
  try {
    auto stmt = conn.cached("SELECT full FROM threads WHERE id = ?1");
    stmt.bind(thread_id);
    return stmt.step() && stmt.int64(0) != 0;
  } catch (const base::Error&) {
    return true;
  }
}

bool has_thread(Connection& conn, const std::string& thread_id) {
  auto stmt = conn.cached("SELECT EXISTS(SELECT 1 FROM threads WHERE id = ?1)");
  stmt.bind(thread_id);
  return stmt.step() && stmt.int64(0) != 0;
}

std::vector<std::string> ai_labels(Connection& conn, const std::string& thread_id) {
  auto stmt = conn.cached("SELECT label_id FROM ai_labels WHERE thread_id = ?1");
  stmt.bind(thread_id);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

// Writes the ai_labels rows and leaves thread_labels alone. The overload with a trailing bool
// queue also puts the labels on the thread, so that one argument decides which of the two runs.
void record_ai_labels(Connection& conn, const std::string& thread_id,
                      const std::vector<std::string>& label_ids, int64_t at_ms) {
  Transaction tx(conn);
  auto stmt = conn.prepare(
      "INSERT OR REPLACE INTO ai_labels (thread_id, label_id, at) VALUES (?1, ?2, ?3)");
  for (const auto& id : label_ids) {
    stmt.reset();
    stmt.bind(thread_id, id, at_ms).run();
  }
  tx.commit();
}

void clear_ai_labels(Connection& conn, const std::string& thread_id) {
  conn.prepare("DELETE FROM ai_labels WHERE thread_id = ?1").bind(thread_id).run();
}

}  // namespace db
