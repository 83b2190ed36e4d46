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
