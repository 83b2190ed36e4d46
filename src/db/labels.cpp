// The label list with unread counts, and the labels of single threads.
#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "db/db.h"
#include "db/rows.h"

namespace db {
namespace {

// Picks out the two label ids on which change_labels flips a thread's live flag.
bool is_trash_or_spam(const std::string& id) { return id == "TRASH" || id == "SPAM"; }

// Binds ?1 to ?4 as id, name, kind and color, so both INSERT statements that come here must name
// their columns in that order. A label without a color passes an empty optional. It does not reset
// the statement, so a caller that loops has to do that before each call.
void write_label(Statement& stmt, const gmail::Label& label) {
  std::optional<std::string> color;
  if (label.color) color = base::utf8_lossy(label.color->backgroundColor);
  stmt.bind(label.id, base::utf8_lossy(label.name), base::utf8_lossy(label.type), color).run();
}

}  // namespace

base::Json to_json(const LabelRow& row) {
  base::Json j = base::Json::object();
  j["id"] = row.id;
  j["name"] = row.name;
  j["kind"] = row.kind;
  j["unread"] = row.unread;
  j["color"] = optional_json(row.color);
  return j;
}

// Reads by position: the SELECT in labels must keep the order id, name, kind, unread, color.
LabelRow label_row(const Statement& row) {
  LabelRow l;
  l.id = row.text(0);
  l.name = row.text(1);
  l.kind = row.text(2);
  l.unread = row.int64(3);
  l.color = row.optional_text(4);
  return l;
}

// A label with no row in label_unread is kept by the LEFT JOIN and shown with 0 unread through
// coalesce. The statement lives in its own block, so it is gone before get_meta runs another one
// on the connection.
std::vector<LabelRow> labels(Connection& conn) {
  std::vector<LabelRow> out;
  {
    // The counts are kept by triggers on thread_labels (label_unread).
    auto stmt = conn.cached(
        "SELECT l.id, l.name, l.kind, coalesce(c.n, 0), l.color\n"
        "FROM labels l LEFT JOIN label_unread c ON c.label_id = l.id\n"
        "ORDER BY l.kind DESC, l.name COLLATE NOCASE");
    while (stmt.step()) out.push_back(label_row(stmt));
  }
  // A correction to the INBOX count, stored as text in meta. With 12 counted and "7" stored the
  // row shows 19; a missing key or a text that does not parse adds nothing, and without an INBOX
  // row the value goes unused.
  std::optional<std::string> extra = get_meta(conn, "inbox_unread_extra");
  auto inbox =
      std::find_if(out.begin(), out.end(), [](const LabelRow& l) { return l.id == "INBOX"; });
  if (inbox != out.end() && extra) inbox->unread += base::parse_int64(*extra).value_or(0);
  return out;
}

// The delete and the inserts share one transaction, and commit comes after the last insert, so
// other connections do not see a half-filled list. An empty list leaves the table empty.
void replace_labels(Connection& conn, const std::vector<gmail::Label>& list) {
  Transaction tx(conn);
  conn.cached("DELETE FROM labels").run();
  auto insert = conn.cached("INSERT INTO labels (id, name, kind, color) VALUES (?1, ?2, ?3, ?4)");
  for (const gmail::Label& label : list) {
    // SQLite takes new bindings only on a statement that has been reset since it last ran.
    insert.reset();
    write_label(insert, label);
  }
  tx.commit();
}

void insert_label(Connection& conn, const gmail::Label& label) {
  auto stmt =
      conn.cached("INSERT OR REPLACE INTO labels (id, name, kind, color) VALUES (?1, ?2, ?3, ?4)");
  write_label(stmt, label);
}

// Looks up by name, where has_label looks up by id; nullopt means that no label has this name.
std::optional<std::string> label_id(Connection& conn, const std::string& name) {
  auto stmt = conn.cached("SELECT id FROM labels WHERE name = ?1");
  stmt.bind(name);
  if (!stmt.step()) return std::nullopt;
  return stmt.text(0);
}

bool has_label(Connection& conn, const std::string& id) {
  auto stmt = conn.cached("SELECT 1 FROM labels WHERE id = ?1");
  stmt.bind(id);
  return stmt.step();
}

void rename_label(Connection& conn, const std::string& id, const std::string& name) {
  conn.prepare("UPDATE labels SET name = ?2 WHERE id = ?1").bind(id, name).run();
}

void set_label_color(Connection& conn, const std::string& id, const std::string& color) {
  conn.prepare("UPDATE labels SET color = ?2 WHERE id = ?1").bind(id, color).run();
}

// Takes the label off its threads and then drops the label row, in one transaction. The first
// delete also lets the triggers on thread_labels do their counting. The threads' live flags are
// not updated here, unlike in change_labels.
void delete_label(Connection& conn, const std::string& id) {
  Transaction tx(conn);
  conn.prepare("DELETE FROM thread_labels WHERE label_id = ?1").bind(id).run();
  conn.prepare("DELETE FROM labels WHERE id = ?1").bind(id).run();
  tx.commit();
}

// Adds run before removes, so an id in both lists ends up off the thread. Adding a label the
// thread has, or removing one it lacks, changes no row. Callers such as record_change already hold
// a Transaction when they call this, so Transaction has to work nested.
void change_labels(Connection& conn, const std::string& thread_id,
                   const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  Transaction tx(conn);
  if (!add.empty()) {
    auto stmt =
        conn.cached("INSERT OR IGNORE INTO thread_labels (label_id, thread_id) VALUES (?1, ?2)");
    for (const std::string& id : add) {
      stmt.reset();
      stmt.bind(id, thread_id).run();
    }
  }
  if (!remove.empty()) {
    auto stmt = conn.cached("DELETE FROM thread_labels WHERE label_id = ?1 AND thread_id = ?2");
    for (const std::string& id : remove) {
      stmt.reset();
      stmt.bind(id, thread_id).run();
    }
  }
  // An added TRASH or SPAM is tested first and wins over a removed one: adding TRASH while
  // removing SPAM gives live 0, adding INBOX while removing TRASH gives live 1. Other combinations
  // leave live as it was.
  if (std::any_of(add.begin(), add.end(), is_trash_or_spam)) {
    conn.cached("UPDATE threads SET live = 0 WHERE id = ?1").bind(thread_id).run();
  } else if (std::any_of(remove.begin(), remove.end(), is_trash_or_spam)) {
    conn.cached("UPDATE threads SET live = 1 WHERE id = ?1").bind(thread_id).run();
  }
  tx.commit();
}

}  // namespace db
