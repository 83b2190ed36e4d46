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

// Measured on the store bench at 100,000 threads: a 32 MiB page cache holds the pages thread
// lists and counts visit (a rare label's list fell from 6-10 ms to about 1-2 ms; 64 MiB gained
// nothing more), and checkpointing every 10,000 pages instead of 1,000 writes pages changed by
// several stores once (batched stores about 10% faster). Deleted mail is still overwritten.
constexpr const char* kTuning =
    "PRAGMA cache_size = -32768;"
    "PRAGMA wal_autocheckpoint = 10000;";

// The label list of THREAD_COLUMNS for the thread whose id is `id`.
std::string label_list(const std::string& id) {
  return "(SELECT (max(x.label_id = 'UNREAD') + 2 * max(x.label_id = 'STARRED') + 4 * "
         "max(x.label_id IN ('CATEGORY_PROMOTIONS', 'CATEGORY_SOCIAL', 'CATEGORY_UPDATES', "
         "'CATEGORY_FORUMS'))) || ' ' || group_concat(x.label_id, ' ') FROM thread_labels x "
         "WHERE x.thread_id = " +
         id + ")";
}

// Recomputes the stored label list of the thread whose id is `id`.
std::string relist(const std::string& id) {
  return " INSERT INTO thread_label_list (thread, labels) SELECT t.rowid, " + label_list(id) +
         " FROM threads t WHERE t.id = " + id +
         " ON CONFLICT(thread) DO UPDATE SET labels = excluded.labels;";
}

// The search index's table; the rebuild drops it and creates it afresh, which costs a fraction
// of deleting its documents one by one.
constexpr const char* kThreadText =
    "CREATE VIRTUAL TABLE IF NOT EXISTS thread_text USING fts5(subject, snippet, senders,"
    " tokenize = 'trigram', detail = 'none');";

// What makes the store fast at the size of a large mailbox; older releases read the file as it
// is and keep all but the search index up to date through the triggers stored in it.
// - label_unread: per label, the threads carrying both it and UNREAD.
// - label_dates: every (label, thread) in the order of the date index (ties by the thread's
//   rowid), so that a label's newest threads are read in order.
// - thread_label_list: each thread's labels as one text, read with every thread row.
// - thread_text: one trigram document per thread (subject, snippet, its messages' distinct From
//   texts) that narrows a search before LIKE decides; written by upsert_thread only, so it is
//   rebuilt whenever an older release has had the file.
const std::string kFastSchema =
    std::string(kThreadText) +
    "CREATE TABLE IF NOT EXISTS label_unread (label_id TEXT PRIMARY KEY, n INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS label_dates (label_id TEXT NOT NULL, date INTEGER NOT NULL,"
    " thread INTEGER NOT NULL, PRIMARY KEY (label_id, date DESC, thread)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS thread_label_list (thread INTEGER PRIMARY KEY, labels TEXT);"
    "CREATE TRIGGER IF NOT EXISTS thread_labels_insert AFTER INSERT ON thread_labels BEGIN"
    " INSERT INTO label_dates (label_id, date, thread)"
    "  SELECT NEW.label_id, t.date, t.rowid FROM threads t WHERE t.id = NEW.thread_id;"
    " INSERT INTO label_unread (label_id, n) SELECT l.label_id, 1 FROM thread_labels l"
    "  WHERE NEW.label_id = 'UNREAD' AND l.thread_id = NEW.thread_id"
    "  ON CONFLICT(label_id) DO UPDATE SET n = n + 1;"
    " INSERT INTO label_unread (label_id, n) SELECT NEW.label_id, 1 WHERE NEW.label_id <> 'UNREAD'"
    "  AND EXISTS(SELECT 1 FROM thread_labels u WHERE u.label_id = 'UNREAD'"
    "  AND u.thread_id = NEW.thread_id) ON CONFLICT(label_id) DO UPDATE SET n = n + 1;" +
    relist("NEW.thread_id") +
    " END;"
    "CREATE TRIGGER IF NOT EXISTS thread_labels_delete AFTER DELETE ON thread_labels BEGIN"
    " DELETE FROM label_dates WHERE label_id = OLD.label_id"
    "  AND date = (SELECT date FROM threads WHERE id = OLD.thread_id)"
    "  AND thread = (SELECT rowid FROM threads WHERE id = OLD.thread_id);"
    " UPDATE label_unread SET n = n - 1 WHERE OLD.label_id = 'UNREAD' AND (label_id = 'UNREAD'"
    "  OR label_id IN (SELECT label_id FROM thread_labels WHERE thread_id = OLD.thread_id));"
    " UPDATE label_unread SET n = n - 1 WHERE OLD.label_id <> 'UNREAD' AND label_id = OLD.label_id"
    "  AND EXISTS(SELECT 1 FROM thread_labels u WHERE u.label_id = 'UNREAD'"
    "  AND u.thread_id = OLD.thread_id);" +
    relist("OLD.thread_id") +
    " END;"
    "CREATE TRIGGER IF NOT EXISTS threads_date_update AFTER UPDATE OF date ON threads"
    " WHEN OLD.date IS NOT NEW.date BEGIN"
    " UPDATE label_dates SET date = NEW.date WHERE label_id IN (SELECT label_id FROM"
    "  thread_labels WHERE thread_id = NEW.id) AND date = OLD.date AND thread = NEW.rowid;"
    " END;"
    // Before the row goes: its labels, deleted by the cascade afterwards, can no longer find it.
    "CREATE TRIGGER IF NOT EXISTS threads_delete BEFORE DELETE ON threads BEGIN"
    " DELETE FROM label_dates WHERE label_id IN (SELECT label_id FROM thread_labels"
    "  WHERE thread_id = OLD.id) AND date = OLD.date AND thread = OLD.rowid;"
    " DELETE FROM thread_label_list WHERE thread = OLD.rowid;"
    " DELETE FROM thread_text WHERE rowid = OLD.rowid;"
    " END;";

// Every distinct From text, ignoring ASCII case as SQLite's lower() does, with how many messages
// carry it and the date of the newest, so that sender suggestions read a row per sender instead
// of every message (whose rows carry the bodies); its text is a newest message's. Beside it, the
// messages counted by sender, date and exact text, where the next newest is found when a sender's
// newest message goes, and a trigram document per sender that narrows a suggestion's scan. The
// store's writes keep the counts and touch them only when a thread's senders or dates change;
// triggers, or an index on the messages, cost every store of a thread (storing again was a third
// slower). The documents follow the senders' rows (a sender's text changes only in ASCII case,
// which the index ignores). An older release does not keep them, and sets the version back, so
// the next open counts them again.
constexpr const char* kSenderText =
    "CREATE VIRTUAL TABLE IF NOT EXISTS sender_text USING fts5(sender, tokenize = 'trigram',"
    " detail = 'none');";
constexpr const char* kSendersTable =
    "CREATE TABLE IF NOT EXISTS senders (sender TEXT NOT NULL COLLATE NOCASE UNIQUE,"
    " n INTEGER NOT NULL, latest INTEGER NOT NULL);";
constexpr const char* kSenderTriggers =
    "CREATE TRIGGER IF NOT EXISTS senders_insert AFTER INSERT ON senders BEGIN"
    " INSERT INTO sender_text (rowid, sender) VALUES (NEW.rowid, replace(NEW.sender, char(0), ''));"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS senders_delete AFTER DELETE ON senders BEGIN"
    " DELETE FROM sender_text WHERE rowid = OLD.rowid;"
    " END;";
const std::string kSenderSchema =
    std::string(kSendersTable) +
    "CREATE TABLE IF NOT EXISTS sender_dates (sender TEXT NOT NULL COLLATE NOCASE,"
    " date INTEGER NOT NULL, text TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY (sender, date, text)) WITHOUT ROWID;" +
    kSenderText + kSenderTriggers;

// Every message's thread, sender and date, read once for the senders tables and the search
// documents: message rows carry the bodies, so every read of them visits a page per message.
constexpr const char* kMessageSenders =
    "CREATE TEMP TABLE message_senders AS SELECT thread_id, sender, date FROM messages;";

// Fills all three from message_senders; the lone max() gives each sender the text of its newest
// message. The senders and their documents are made afresh, the documents in bulk after the
// rows, which costs a fraction of deleting and writing them one by one through the triggers.
const std::string kSenderRecount =
    "DELETE FROM sender_dates;"
    "INSERT INTO sender_dates (sender, date, text, n) SELECT sender, date, sender, count(*)"
    " FROM temp.message_senders GROUP BY sender, date;"
    "DROP TABLE senders;"
    "DROP TABLE sender_text;" +
    std::string(kSendersTable) +
    "INSERT INTO senders (sender, n, latest) SELECT text, sum(n), max(date) FROM sender_dates"
    " GROUP BY sender;" +
    kSenderText +
    // In rowid order: a trigram index given a document out of order first writes out every term
    // it holds in memory (out of order, these took eight times as long).
    "INSERT INTO sender_text (rowid, sender) SELECT rowid, replace(sender, char(0), '')"
    " FROM senders ORDER BY rowid;" +
    kSenderTriggers;

// Fills the counting tables of kFastSchema from the mail itself; running it again gives the same
// rows.
const std::string kFastRecount =
    "DELETE FROM label_unread;"
    "INSERT INTO label_unread (label_id, n) SELECT a.label_id, count(*) FROM thread_labels u"
    " JOIN thread_labels a ON a.thread_id = u.thread_id WHERE u.label_id = 'UNREAD'"
    " GROUP BY a.label_id;"
    "DELETE FROM label_dates;"
    "INSERT INTO label_dates (label_id, date, thread) SELECT l.label_id, t.date, t.rowid"
    " FROM thread_labels l JOIN threads t ON t.id = l.thread_id;"
    "DELETE FROM thread_label_list;"
    "INSERT INTO thread_label_list (thread, labels) SELECT t.rowid, " +
    label_list("t.id") +
    " FROM threads t WHERE EXISTS(SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id);";

// Every thread's search document as the store's writes make it, and those of them that differ
// from the stored ones, with the stored ones of no thread.
constexpr const char* kThreadDocs =
    "CREATE TEMP TABLE thread_docs (thread INTEGER PRIMARY KEY, subject, snippet, senders);"
    "INSERT INTO thread_docs SELECT t.rowid, replace(t.subject, char(0), ''),"
    " replace(t.snippet, char(0), ''), replace((SELECT group_concat(s, char(10)) FROM (SELECT"
    " DISTINCT m.sender AS s FROM temp.message_senders m WHERE m.thread_id = t.id ORDER BY"
    " m.sender)), char(0), '') FROM threads t;"
    "CREATE TEMP TABLE stale_docs (thread INTEGER PRIMARY KEY);"
    "INSERT INTO stale_docs SELECT d.thread FROM thread_docs d LEFT JOIN thread_text x"
    " ON x.rowid = d.thread WHERE x.rowid IS NULL OR x.subject IS NOT d.subject"
    " OR x.snippet IS NOT d.snippet OR x.senders IS NOT d.senders;"
    "INSERT OR IGNORE INTO stale_docs SELECT rowid FROM thread_text"
    " WHERE rowid NOT IN (SELECT thread FROM thread_docs);";

// Writes the documents of the threads whose rowid lies in [?1, ?2]: all when ?3, else the stale.
constexpr const char* kFillText =
    "INSERT INTO thread_text (rowid, subject, snippet, senders) SELECT thread, subject, snippet,"
    " senders FROM thread_docs WHERE thread BETWEEN ?1 AND ?2"
    " AND (?3 OR thread IN (SELECT thread FROM stale_docs)) ORDER BY thread;";

// How many slices the search documents are written in, so that progress can be told, and the
// steps a rebuild reports.
constexpr int64_t kTextSlices = 50;
constexpr int64_t kRebuildSteps = 1000;

int64_t single_int(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  return stmt.step() ? stmt.int64(0) : 0;
}

// Refills every fast table from the mail; `progress` hears how far it got. The search documents
// are written again only where they differ from the mail: after an older release has had the
// file most are still right, and their trigram index is most of a rebuild's time. When more than
// half differ (or there are none yet) the index is made afresh instead, which costs a fraction
// of deleting them one by one.
void rebuild_fast_tables(Connection& conn, const OpenProgress& progress) {
  auto tell = [&](int64_t done) {
    if (progress) progress(done, kRebuildSteps);
  };
  conn.execute_batch(std::string(kMessageSenders) +
                     "CREATE INDEX temp.message_senders_thread ON message_senders (thread_id,"
                     " sender);" +
                     kSenderRecount + kFastRecount + kThreadDocs);
  constexpr int64_t kRecountSteps = kRebuildSteps / 5;
  tell(kRecountSteps);
  bool afresh = 2 * single_int(conn, "SELECT count(*) FROM temp.stale_docs") >
                single_int(conn, "SELECT count(*) FROM temp.thread_docs");
  if (afresh) conn.execute_batch(std::string("DROP TABLE thread_text;") + kThreadText);
  int64_t first = single_int(conn, "SELECT coalesce(min(thread), 0) FROM temp.thread_docs");
  int64_t last = single_int(conn, "SELECT coalesce(max(thread), -1) FROM temp.thread_docs");
  if (!afresh) {
    conn.execute_batch(
        "DELETE FROM thread_text WHERE rowid IN (SELECT thread FROM temp.stale_docs);");
  }
  auto fill = conn.prepare(kFillText);
  int64_t width = (last - first) / kTextSlices + 1;
  for (int64_t slice = 0; slice < kTextSlices; ++slice) {
    int64_t from = first + slice * width;
    if (from <= last) {
      fill.reset();
      fill.bind(from, std::min(last, from + width - 1), afresh).run();
    }
    tell(kRecountSteps + (kRebuildSteps - kRecountSteps) * (slice + 1) / kTextSlices);
  }
  conn.execute_batch(
      "DROP TABLE temp.message_senders; DROP TABLE temp.thread_docs; DROP TABLE temp.stale_docs;");
}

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

bool single_bool(Connection& conn, const char* sql) { return single_int(conn, sql) != 0; }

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

std::unique_ptr<Connection> connect(const std::string& path) {
  make_private_file(path);
  auto conn = Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  sqlite3_busy_timeout(conn->raw(), 5000);
  conn->execute_batch("PRAGMA foreign_keys = ON;");
  return conn;
}

int64_t schema_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  return stmt.step() ? stmt.int64(0) : 0;
}

void migrate(Connection& conn, const OpenProgress& progress) {
  int64_t version = schema_version(conn);
  bool had_attachments =
      single_bool(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'attachments')");

  conn.execute_batch(kPragmas);
  conn.execute_batch(kTuning);
  {
    // The tables are created inside the migration's transaction so that a failed migration
    // leaves no trace: the next open then sees the file exactly as before and migrates it again.
    // So does a process killed half-way: the journal never holds a committed half.
    Transaction tx(conn);
    conn.execute_batch(kSchema);
    conn.execute_batch(kFastSchema);
    if (version <= 0) upgrade_unversioned(conn, had_attachments);
    if (version <= 1) {
      add_column(conn, "scheduled", "error TEXT");
      conn.execute_batch(
          "UPDATE threads SET full = 0 WHERE full = 1 AND id IN (SELECT thread_id FROM messages\n"
          "WHERE (html IS NULL AND text IS NULL) OR instr(coalesce(html, '') || coalesce(text, "
          "''), char(65533)) > 0)");
    }
    // A file of a newer release may lack them too: made here, they are counted.
    bool recount =
        version < kSchemaVersion ||
        !single_bool(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'senders')");
    if (recount && progress) progress(0, kRebuildSteps);
    conn.execute_batch(kSenderSchema);
    // Below 3 also when an older release has had the file (it sets the version back to 2 or 3).
    if (version < 3) {
      rebuild_fast_tables(conn, progress);
    } else if (recount) {
      // A read of every message, under a second at 100,000 threads.
      conn.execute_batch(std::string(kMessageSenders) + kSenderRecount +
                         "DROP TABLE temp.message_senders;");
      if (progress) progress(kRebuildSteps, kRebuildSteps);
    }
    conn.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    tx.commit();
  }
  conn.execute_batch("UPDATE scheduled SET sending = 0");
}

std::unique_ptr<Connection> open(const std::string& path) {
  auto conn = connect(path);
  migrate(*conn);
  return conn;
}

std::string file_name(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  return file == nullptr ? std::string() : std::string(file);
}

std::unique_ptr<Connection> open_reader(const std::string& path) {
  if (path.empty()) return nullptr;
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  sqlite3_busy_timeout(conn->raw(), 5000);
  // Live search at 100,000 threads answered as fast with 8 MiB of page cache as with the store's
  // 32 MiB (which its lists and counts need).
  conn->execute_batch("PRAGMA cache_size = -8192; PRAGMA query_only = ON;");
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
