// Writing one fetched conversation into the store.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "db/db.h"
#include "db/rows.h"
#include "gmail/content.h"

namespace db {
namespace {

// Stored text is valid UTF-8 (bad bytes as U+FFFD), so that every later JSON use of it is safe.
std::string valid(std::string text) {
  return base::is_valid_utf8(text) ? std::move(text) : base::utf8_lossy(text);
}

std::optional<std::string> valid(std::optional<std::string> text) {
  if (text) return valid(std::move(*text));
  return std::nullopt;
}

// The value of the payload's first header of that name, "" when there is none.
std::string header(const gmail::Message& message, std::string_view name) {
  if (!message.payload) return {};
  for (const gmail::Header& h : message.payload->headers) {
    if (base::equal_ignoring_ascii_case(h.name, name)) return valid(h.value);
  }
  return {};
}

std::optional<std::string> body(const gmail::Message& message, std::string_view mime) {
  if (!message.payload) return std::nullopt;
  return valid(gmail::body_walk(*message.payload, mime));
}

bool in_trash_or_spam(const gmail::Message& message) {
  return std::any_of(message.labelIds.begin(), message.labelIds.end(),
                     [](const std::string& id) { return id == "TRASH" || id == "SPAM"; });
}

// The sender the thread list shows: the newest message not written by the account itself, or,
// when the account wrote them all, whom its last message went to.
std::string thread_sender(const std::vector<gmail::Message>& messages, const std::string& me) {
  if (me.empty()) return header(messages.back(), "From");
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    std::string from = header(*it, "From");
    if (base::ascii_lower(from).find(me) == std::string::npos) return from;
  }
  return header(messages.back(), "To");
}

// While some message is outside Trash and Spam, a trashed message contributes only TRASH or SPAM,
// so that its other labels (say INBOX) do not put the thread back into those mailboxes.
std::set<std::string> label_set(const std::vector<gmail::Message>& messages, bool live) {
  std::set<std::string> out;
  for (const gmail::Message& m : messages) {
    bool trashed = live && in_trash_or_spam(m);
    for (const std::string& id : m.labelIds) {
      if (!trashed || id == "TRASH" || id == "SPAM") out.insert(id);
    }
  }
  return out;
}

// thread_text's document of the thread: its messages' distinct From texts in byte order, one a
// line (the order kFastRebuild gives them).
std::string senders(const std::vector<gmail::Message>& messages) {
  std::set<std::string> distinct;
  for (const gmail::Message& m : messages) distinct.insert(header(m, "From"));
  std::string out;
  for (const std::string& s : distinct) {
    if (!out.empty()) out += '\n';
    out += s;
  }
  return out;
}

// The text as the search index holds it: without NUL, which would end its document there.
std::string indexed(std::string text) {
  std::erase(text, '\0');
  return text;
}

// A thread's search document.
struct Document {
  std::string subject, snippet, senders;
};

// The search documents a store writes at its end, by thread rowid; none where the stored one is
// right. Written one after another with nothing between them, the trigram index holds them in
// memory and writes them out once, at the commit; amid each thread's other statements it wrote
// every document out on its own (a third of the time of storing new threads).
using Documents = std::map<int64_t, std::optional<Document>>;

// Notes the thread's search document when its text changed: an unchanged thread, as most are
// when a synchronisation stores them again, costs one lookup.
void note_text(Connection& conn, Documents& documents, int64_t rowid, std::string subject,
               std::string snippet, std::string from) {
  Document d{indexed(std::move(subject)), indexed(std::move(snippet)), indexed(std::move(from))};
  auto stored = conn.cached("SELECT subject, snippet, senders FROM thread_text WHERE rowid = ?1");
  stored.bind(rowid);
  if (stored.step() && stored.text(0) == d.subject && stored.text(1) == d.snippet &&
      stored.text(2) == d.senders) {
    documents[rowid] = std::nullopt;
  } else {
    documents[rowid] = std::move(d);
  }
}

// Writes the noted documents in rowid order, skipping those of threads deleted since.
void write_documents(Connection& conn, const Documents& documents) {
  for (const auto& [rowid, d] : documents) {
    if (!d) continue;
    auto thread = conn.cached("SELECT 1 FROM threads WHERE rowid = ?1");
    if (!thread.bind(rowid).step()) continue;
    conn.cached(
            "INSERT OR REPLACE INTO thread_text (rowid, subject, snippet, senders) VALUES (?1, ?2, "
            "?3, ?4)")
        .bind(rowid, d->subject, d->snippet, d->senders)
        .run();
  }
}

// Makes the thread's stored labels exactly `labels`, touching only the ones that change.
void write_labels(Connection& conn, const std::string& thread_id,
                  const std::set<std::string>& labels) {
  std::set<std::string> stored;
  {
    auto stmt = conn.cached("SELECT label_id FROM thread_labels WHERE thread_id = ?1");
    stmt.bind(thread_id);
    while (stmt.step()) stored.insert(stmt.text(0));
  }
  for (const std::string& id : stored) {
    if (labels.count(id)) continue;
    conn.cached("DELETE FROM thread_labels WHERE label_id = ?1 AND thread_id = ?2")
        .bind(id, thread_id)
        .run();
  }
  for (const std::string& id : labels) {
    if (stored.count(id)) continue;
    conn.cached("INSERT OR IGNORE INTO thread_labels (label_id, thread_id) VALUES (?1, ?2)")
        .bind(id, thread_id)
        .run();
  }
}

// Deletes the thread's messages (their attachments go with them) stored after the row `after`, and
// answers their senders.
SenderDates delete_messages(Connection& conn, const std::string& thread_id,
                            int64_t after = INT64_MIN) {
  auto stmt = conn.cached(
      "DELETE FROM messages WHERE thread_id = ?1 AND rowid > ?2 RETURNING sender, date");
  stmt.bind(thread_id, after);
  SenderDates out;
  while (stmt.step()) out.emplace_back(stmt.text(0), stmt.int64(1));
  return out;
}

// What a store writes at its end: its threads' changed search documents and their senders'
// changes.
struct Pending {
  Documents documents;
  SenderDates added, gone;

  // Takes what `other`, a later thread's, noted.
  void take(Pending& other) {
    for (auto& [rowid, d] : other.documents) documents[rowid] = std::move(d);
    added.insert(added.end(), other.added.begin(), other.added.end());
    gone.insert(gone.end(), other.gone.begin(), other.gone.end());
  }
};

// Notes how the senders tables move from a thread's messages `before` a write to those `after`
// it: a thread stored again unchanged, as most are, changes nothing.
void note_senders(Pending& pending, SenderDates before, SenderDates after) {
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  if (before == after) return;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(pending.gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(pending.added));
}

// Moves the senders tables by the noted changes. The messages added go in through one statement
// each, so that the senders' trigram index, fed by the trigger on `senders`, takes all their new
// documents before it writes them out (a statement with a trigger makes it write out what it
// holds). A sender that loses its newest message takes the next newest of the dates left.
void write_senders(Connection& conn, const Pending& pending) {
  if (!pending.added.empty()) {
    conn.cached(
            "CREATE TEMP TABLE IF NOT EXISTS added_senders (seq INTEGER PRIMARY KEY, sender TEXT "
            "NOT NULL, date INTEGER NOT NULL)")
        .run();
    for (const auto& [sender, date] : pending.added) {
      conn.cached("INSERT INTO temp.added_senders (sender, date) VALUES (?1, ?2)")
          .bind(sender, date)
          .run();
    }
    conn.cached(
            "INSERT INTO sender_dates (sender, date, text, n) SELECT sender, date, sender, 1 FROM "
            "temp.added_senders\n"
            "WHERE true ORDER BY seq ON CONFLICT(sender, date, text) DO UPDATE SET n = n + 1")
        .run();
    conn.cached(
            "INSERT INTO senders (sender, n, latest) SELECT sender, 1, date FROM "
            "temp.added_senders\n"
            "WHERE true ORDER BY seq ON CONFLICT(sender) DO UPDATE SET n = n + 1,\n"
            "sender = CASE WHEN excluded.latest >= latest THEN excluded.sender ELSE sender END, "
            "latest = max(latest, excluded.latest)")
        .run();
    conn.cached("DELETE FROM temp.added_senders").run();
  }
  for (const auto& [sender, date] : pending.gone) {
    conn.cached("UPDATE sender_dates SET n = n - 1 WHERE sender = ?1 AND date = ?2 AND text = ?1")
        .bind(sender, date)
        .run();
    conn.cached("DELETE FROM sender_dates WHERE sender = ?1 AND date = ?2 AND text = ?1 AND n <= 0")
        .bind(sender, date)
        .run();
    conn.cached("UPDATE senders SET n = n - 1 WHERE sender = ?1").bind(sender).run();
    conn.cached("DELETE FROM senders WHERE sender = ?1 AND n <= 0").bind(sender).run();
    conn.cached(
            "UPDATE senders SET (sender, latest) = (SELECT d.text, d.date FROM sender_dates d\n"
            "WHERE d.sender = ?1 ORDER BY d.date DESC LIMIT 1) WHERE sender = ?1 AND latest <= ?2")
        .bind(sender, date)
        .run();
  }
}

// A message's row as the store writes it, with its attachments' rows.
struct MessageRow {
  const gmail::Message* message;
  std::string sender, recipients, cc;
  int64_t date;
  std::string subject, message_id, refs;
  std::optional<std::string> html, text;
  std::string reply_to;
  std::vector<gmail::Attachment> attachments;
};

MessageRow message_row(const gmail::Message& m) {
  MessageRow row{&m,
                 header(m, "From"),
                 header(m, "To"),
                 header(m, "Cc"),
                 gmail::date_ms(m),
                 header(m, "Subject"),
                 header(m, "Message-ID"),
                 header(m, "References"),
                 body(m, "text/html"),
                 body(m, "text/plain"),
                 header(m, "Reply-To"),
                 {}};
  if (m.payload) gmail::attachments_walk(*m.payload, row.attachments);
  for (gmail::Attachment& a : row.attachments) {
    a.filename = valid(std::move(a.filename));
    a.mime = valid(std::move(a.mime));
    a.content_id = valid(std::move(a.content_id));
  }
  return row;
}

// Runs `sql` for each of the message's attachments, ?1 to ?8 bound to its columns (message, place,
// filename, type, size, id, content id, bytes), until `each` answers false; answers whether none
// did.
template <class Each>
bool for_each_attachment(Connection& conn, std::string_view sql, const MessageRow& row, Each each) {
  for (size_t i = 0; i < row.attachments.size(); ++i) {
    const gmail::Attachment& a = row.attachments[i];
    auto stmt = conn.cached(sql);
    stmt.bind(row.message->id, static_cast<int64_t>(i), a.filename, a.mime, a.size, a.attachment_id,
              a.content_id, std::nullopt);
    if (a.data) stmt.bind_one(8, Blob{*a.data});
    if (!each(stmt)) return false;
  }
  return true;
}

// Whether the stored message `rowid` already is `row` exactly, value types and attachments
// included: a message stored again unchanged, as most are, is then left as it is instead of
// being deleted and written again with its bodies.
bool stored_as(Connection& conn, int64_t rowid, const std::string& thread_id,
               const MessageRow& row) {
  const std::string& id = row.message->id;
  {
    auto same = conn.cached(
        "SELECT 1 FROM messages WHERE rowid = ?1 AND id IS ?2 AND thread_id IS ?3 AND sender IS "
        "?4\n"
        "AND recipients IS ?5 AND cc IS ?6 AND date IS ?7 AND subject IS ?8 AND message_id IS ?9 "
        "AND refs IS ?10\n"
        "AND html IS ?11 AND text IS ?12 AND reply_to IS ?13\n"
        "AND (SELECT count(*) FROM attachments WHERE message_id = ?2) = ?14");
    same.bind(rowid, id, thread_id, row.sender, row.recipients, row.cc, row.date, row.subject,
              row.message_id, row.refs, row.html, row.text, row.reply_to,
              static_cast<int64_t>(row.attachments.size()));
    if (!same.step()) return false;
  }
  return for_each_attachment(
      conn,
      "SELECT 1 FROM attachments WHERE message_id = ?1 AND idx = ?2 AND filename IS ?3 AND mime "
      "IS ?4\n"
      "AND size IS ?5 AND attachment_id IS ?6 AND content_id IS ?7 AND data IS ?8",
      row, [](Statement& same) { return same.step(); });
}

void insert_message(Connection& conn, const std::string& thread_id, const MessageRow& row) {
  const std::string& id = row.message->id;
  conn.cached(
          "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, "
          "message_id, refs, html, text, reply_to)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
      .bind(id, thread_id, row.sender, row.recipients, row.cc, row.date, row.subject,
            row.message_id, row.refs, row.html, row.text, row.reply_to)
      .run();
  for_each_attachment(conn,
                      "INSERT INTO attachments (message_id, idx, filename, mime, size, "
                      "attachment_id, content_id, data)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      row, [](Statement& insert) {
                        insert.run();
                        return true;
                      });
}

// Makes the thread's stored messages `rows`: the stored ones that already are the first rows, in
// their order, stay; the others are deleted and the rest written after them, so the messages'
// row order stays the thread's order.
void write_messages(Connection& conn, const std::string& thread_id,
                    const std::vector<MessageRow>& rows, Pending& pending) {
  std::vector<int64_t> stored;
  {
    auto stmt = conn.cached("SELECT rowid FROM messages WHERE thread_id = ?1 ORDER BY rowid");
    stmt.bind(thread_id);
    while (stmt.step()) stored.push_back(stmt.int64(0));
  }
  size_t kept = 0;
  int64_t last = INT64_MIN;
  while (kept < stored.size() && kept < rows.size() &&
         stored_as(conn, stored[kept], thread_id, rows[kept])) {
    last = stored[kept++];
  }
  SenderDates before = delete_messages(conn, thread_id, last);
  SenderDates after;
  for (size_t i = kept; i < rows.size(); ++i) {
    insert_message(conn, thread_id, rows[i]);
    after.emplace_back(rows[i].sender, rows[i].date);
  }
  note_senders(pending, std::move(before), std::move(after));
}

// The thread's row; an unchanged row is not written again. Answers its rowid.
int64_t write_thread_row(Connection& conn, const gmail::Thread& thread, const std::string& subject,
                         const std::string& sender, const std::string& snippet, int64_t date,
                         bool full, bool live) {
  {
    auto upsert = conn.cached(
        "INSERT INTO threads (id, subject, sender, snippet, date, count, full, live) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
        "ON CONFLICT(id) DO UPDATE SET subject = excluded.subject, sender = excluded.sender, "
        "snippet = excluded.snippet,\n"
        "date = excluded.date, count = excluded.count, full = excluded.full, live = "
        "excluded.live\n"
        "WHERE (subject, sender, snippet, date, count, full, live) IS NOT (excluded.subject, "
        "excluded.sender, excluded.snippet, excluded.date, excluded.count, excluded.full, "
        "excluded.live) RETURNING rowid");
    upsert.bind(thread.id, subject, sender, snippet, date,
                static_cast<int64_t>(thread.messages.size()), full, live);
    if (upsert.step()) {
      int64_t rowid = upsert.int64(0);
      upsert.run();
      return rowid;
    }
  }
  auto stmt = conn.cached("SELECT rowid FROM threads WHERE id = ?1");
  stmt.bind(thread.id);
  if (!stmt.step()) throw base::Error("Query returned no rows");
  return stmt.int64(0);
}

// Every write of one thread with messages, inside the caller's transaction or savepoint.
void write_thread(Connection& conn, const gmail::Thread& thread, bool full, const std::string& me,
                  Pending& pending) {
  const std::vector<gmail::Message>& messages = thread.messages;
  std::string sender = thread_sender(messages, me);
  bool live = !std::all_of(messages.begin(), messages.end(), in_trash_or_spam);
  std::set<std::string> labels = label_set(messages, live);
  const gmail::Message& last = messages.back();
  std::string subject = header(messages.front(), "Subject");
  std::string snippet = valid(last.snippet);

  int64_t rowid =
      write_thread_row(conn, thread, subject, sender, snippet, gmail::date_ms(last), full, live);
  write_labels(conn, thread.id, labels);
  note_text(conn, pending.documents, rowid, subject, snippet, senders(messages));
  std::vector<MessageRow> rows;
  rows.reserve(messages.size());
  for (const gmail::Message& m : messages) rows.push_back(message_row(m));
  write_messages(conn, thread.id, rows, pending);
}

void remove_thread(Connection& conn, const std::string& thread_id, Pending& pending) {
  note_senders(pending, delete_messages(conn, thread_id), {});
  conn.cached("DELETE FROM threads WHERE id = ?1").bind(thread_id).run();
}

// Writes what the store noted for its end.
void finish(Connection& conn, const Pending& pending) {
  write_senders(conn, pending);
  write_documents(conn, pending.documents);
}

std::string own_address(Connection& conn) {
  return base::ascii_lower(get_meta(conn, "email").value_or(""));
}

}  // namespace

void remove_thread(Connection& conn, const std::string& thread_id) {
  Pending pending;
  remove_thread(conn, thread_id, pending);
  finish(conn, pending);
}

void upsert_thread(Connection& conn, const gmail::Thread& thread, bool full) {
  if (thread.messages.empty()) {
    Transaction tx(conn);
    remove_thread(conn, thread.id);
    tx.commit();
    return;
  }
  std::string me = own_address(conn);
  Transaction tx(conn);
  Pending pending;
  write_thread(conn, thread, full, me, pending);
  finish(conn, pending);
  tx.commit();
}

size_t upsert_threads(Connection& conn, std::span<const ThreadWrite> threads,
                      std::chrono::microseconds budget, std::vector<BatchFailure>& failures) {
  if (threads.empty()) return 0;
  auto deadline = std::chrono::steady_clock::now() + budget;
  std::string me = own_address(conn);
  Transaction tx(conn);
  size_t taken = 0;
  std::vector<BatchFailure> failed;
  Pending pending;
  while (taken < threads.size() && (taken == 0 || std::chrono::steady_clock::now() < deadline)) {
    const ThreadWrite& item = threads[taken++];
    conn.cached("SAVEPOINT thread").run();
    try {
      Pending own;  // kept only when the thread's writes all succeed
      if (item.thread->messages.empty()) {
        remove_thread(conn, item.thread->id, own);
      } else {
        write_thread(conn, *item.thread, item.full, me, own);
        apply_queued_changes(conn, item.thread->id);
      }
      conn.cached("RELEASE thread").run();
      pending.take(own);
    } catch (const base::Error& e) {
      failed.push_back({taken - 1, e});
      conn.execute_batch("ROLLBACK TO thread; RELEASE thread");
    }
  }
  finish(conn, pending);
  tx.commit();
  failures.insert(failures.end(), failed.begin(), failed.end());
  return taken;
}

void wipe(Connection& conn) {
  Transaction tx(conn);
  conn.execute_batch(
      "DELETE FROM messages; DELETE FROM thread_labels; DELETE FROM threads; DELETE FROM labels; "
      "DELETE FROM meta; DELETE FROM ai_labels; DELETE FROM senders; DELETE FROM sender_dates;");
  tx.commit();
}

}  // namespace db
