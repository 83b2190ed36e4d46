// Reading the rows of scheduled mail.
#include "db/db.h"
#include "db/rows.h"

namespace db {
namespace {

// A damaged text reads as null so that the rest of the row still reads; bytes that are not
// UTF-8 become U+FFFD instead of losing the whole value.
base::Json json_or_null(const std::string& text) {
  try {
    return base::parse_json_lossy(text);
  } catch (const base::Error&) {
    return nullptr;
  }
}

}  // namespace

// The draft and ui values go in as parsed JSON, so a reader gets nested objects, not strings
// holding JSON; a text that could not be parsed shows as null here.
base::Json to_json(const ScheduledRow& row) {
  base::Json j = base::Json::object();
  j["account"] = row.account;
  j["id"] = row.id;
  j["draft_id"] = optional_json(row.draft_id);
  j["send_at"] = row.send_at;
  j["draft"] = row.draft;
  j["ui"] = row.ui;
  j["sending"] = row.sending;
  j["error"] = optional_json(row.error);
  return j;
}

// Columns are read by position, so their order must match the SELECT in scheduled(): a column put
// in the middle there shifts every index after it here.
ScheduledRow scheduled_row(const Statement& row) {
  ScheduledRow s;
  s.id = row.int64(0);
  s.draft_id = row.optional_text(1);
  s.send_at = row.int64(2);
  s.draft = json_or_null(row.text(3));
  s.ui = json_or_null(row.text(4));
  s.sending = row.int64(5) != 0;
  s.error = row.optional_text(6);
  return s;
}

// Without due_ms the first half of the WHERE holds for every row, so all are listed. With due_ms =
// 1000, rows at 1000 or earlier come back, soonest first, including those already being sent;
// claim_scheduled decides who may send one.
std::vector<ScheduledRow> scheduled(Connection& conn, std::optional<int64_t> due_ms) {
  auto stmt = conn.cached(
      "SELECT id, draft_id, send_at, draft, ui, sending, error FROM scheduled WHERE ?1 IS NULL "
      "OR send_at <= ?1 ORDER BY send_at");
  stmt.bind(due_ms);
  std::vector<ScheduledRow> out;
  while (stmt.step()) out.push_back(scheduled_row(stmt));
  return out;
}

}  // namespace db

namespace db {

int64_t insert_scheduled(Connection& conn, const std::optional<std::string>& draft_id,
                         int64_t send_at, const std::string& draft, const std::string& ui) {
  auto stmt =
      conn.cached("INSERT INTO scheduled (draft_id, send_at, draft, ui) VALUES (?1, ?2, ?3, ?4)");
  stmt.bind(draft_id, send_at, draft, ui);
  stmt.run();
  return conn.last_insert_rowid();
}

// Test and mark are one UPDATE, so of two callers after the same row the first changes one row and
// gets true, the second changes none and gets false. The time is tested again because the row may
// have been moved later since it was listed.
bool claim_scheduled(Connection& conn, int64_t id, int64_t now_ms) {
  auto stmt = conn.cached(
      "UPDATE scheduled SET sending = 1 WHERE id = ?1 AND send_at <= ?2 AND sending = 0");
  stmt.bind(id, now_ms);
  stmt.run();
  return conn.changes() > 0;
}

void set_scheduled_draft(Connection& conn, int64_t id, const std::string& draft_id) {
  auto stmt = conn.cached("UPDATE scheduled SET draft_id = ?2 WHERE id = ?1");
  stmt.bind(id, draft_id);
  stmt.run();
}

// Clearing sending gives up the claim; send_at stays as it was, so the row is still due and can be
// claimed again.
void fail_scheduled(Connection& conn, int64_t id, const std::string& error) {
  auto stmt = conn.cached("UPDATE scheduled SET sending = 0, error = ?2 WHERE id = ?1");
  stmt.bind(id, error);
  stmt.run();
}

void delete_scheduled(Connection& conn, int64_t id) {
  auto stmt = conn.cached("DELETE FROM scheduled WHERE id = ?1");
  stmt.bind(id);
  stmt.run();
}

// Moves the row to a new time, or deletes it when send_at is empty. A row being sent is left
// alone, and that is the one case that returns false.
bool reschedule(Connection& conn, int64_t id, std::optional<int64_t> send_at) {
  int64_t changed = 0;
  if (send_at) {
    auto stmt = conn.cached(
        "UPDATE scheduled SET send_at = ?2, error = NULL WHERE id = ?1 AND sending = 0");
    stmt.bind(id, *send_at);
    stmt.run();
    changed = conn.changes();
  } else {
    auto stmt = conn.cached("DELETE FROM scheduled WHERE id = ?1 AND sending = 0");
    stmt.bind(id);
    stmt.run();
    changed = conn.changes();
  }
  if (changed > 0) return true;
  // No row changed, so either the row is being sent or it no longer exists; a missing row counts
  // as success.
  auto exists = conn.cached("SELECT EXISTS(SELECT 1 FROM scheduled WHERE id = ?1)");
  exists.bind(id);
  return !(exists.step() && exists.int64(0) != 0);
}

// Reads the draft and deletes its row in one transaction, so the text is handed out only if the
// row goes with it.
TakenScheduled take_scheduled(Connection& conn, int64_t id) {
  Transaction tx(conn);
  TakenScheduled taken;
  {
    auto stmt = conn.cached("SELECT draft, sending FROM scheduled WHERE id = ?1");
    stmt.bind(id);
    // Both early returns skip the commit; nothing has been written by then, and a missing row
    // leaves the outcome at its default.
    if (!stmt.step()) return taken;
    if (stmt.int64(1) != 0) {
      taken.outcome = TakenScheduled::Outcome::claimed;
      return taken;
    }
    taken.draft = stmt.text(0);
  }
  delete_scheduled(conn, id);
  tx.commit();
  taken.outcome = TakenScheduled::Outcome::taken;
  return taken;
}

}  // namespace db
