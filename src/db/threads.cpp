// Thread lists, local search and the Inbox mail of notifications.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "db/db.h"
#include "db/rows.h"

namespace db {
namespace {

// All Mail and Archive: the newest threads by the date index, tested one by one.
const std::string kMailboxQuery =
    std::string("SELECT ") + THREAD_COLUMNS +
    " FROM threads t\n"
    "WHERE (?1 IS NULL OR NOT EXISTS(\n"
    "SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id AND x.label_id IN ('INBOX', "
    "'DRAFT')))\n"
    "AND t.live = 1\n"
    "ORDER BY t.date DESC LIMIT 1000";

// A label: its threads in the order of the date index, from label_dates.
const std::string kLabelQuery =
    std::string("SELECT ") + THREAD_COLUMNS +
    " FROM label_dates d CROSS JOIN threads t ON t.rowid = d.thread\n"
    "WHERE d.label_id = ?1 AND (?1 IN ('TRASH', 'SPAM') OR t.live = 1)\n"
    "ORDER BY d.date DESC, d.thread LIMIT 1000";

// Whether the index names so many threads that walking the date index until 100 match is cheaper
// than fetching and sorting them all. Measured: fetching costs about 1 us a thread at 100,000
// threads and 3 us at 1,000,000 (fewer in the page cache), walking about 0.5 us an entry of which
// a fraction named/threads is named; they break even near sqrt(30 * threads) named threads.
bool names_many(Connection& conn, const std::string& match) {
  int64_t threads = 0;
  {
    auto stmt = conn.cached("SELECT max(rowid) FROM threads");
    if (stmt.step()) threads = stmt.int64(0);
  }
  auto many = static_cast<int64_t>(std::sqrt(30.0 * static_cast<double>(threads))) + 1;
  auto stmt = conn.cached(
      "SELECT count(*) FROM (SELECT 1 FROM thread_text WHERE thread_text MATCH ?1 LIMIT ?2)");
  stmt.bind(match, many);
  return stmt.step() && stmt.int64(0) >= many;
}

}  // namespace

size_t characters(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string trigrams(std::string_view word) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(word.size());
  std::string out;
  for (size_t i = 0; i + kTrigram < starts.size(); ++i) {
    std::string piece = "\"";
    for (char c : word.substr(starts[i], starts[i + kTrigram] - starts[i])) {
      piece += c;
      if (c == '"') piece += '"';
    }
    piece += '"';
    if (out.find(piece) != std::string::npos) continue;
    if (!out.empty()) out += " AND ";
    out += piece;
  }
  return out;
}

base::Json to_json(const ThreadRow& row) {
  base::Json j = base::Json::object();
  j["account"] = row.account;
  j["id"] = row.id;
  j["subject"] = row.subject;
  j["sender"] = row.sender;
  j["snippet"] = row.snippet;
  j["date"] = row.date;
  j["count"] = row.count;
  j["unread"] = row.unread;
  j["starred"] = row.starred;
  j["primary"] = row.primary;
  j["labels"] = row.labels;
  return j;
}

base::Json to_json(const NewMail& mail) {
  base::Json j = base::Json::object();
  j["id"] = mail.id;
  j["subject"] = mail.subject;
  j["sender"] = mail.sender;
  j["snippet"] = mail.snippet;
  j["date"] = mail.date;
  j["primary"] = mail.primary;
  return j;
}

ThreadRow thread_row(const Statement& row) {
  ThreadRow t;
  t.id = row.text(0);
  t.subject = row.text(1);
  t.sender = row.text(2);
  t.snippet = row.text(3);
  t.date = row.int64(4);
  t.count = row.int64(5);
  std::string labels = row.text(6);
  int flags = labels.empty() ? 0 : labels[0] - '0';
  t.unread = (flags & 1) != 0;
  t.starred = (flags & 2) != 0;
  t.primary = (flags & 4) == 0;
  if (labels.size() > 2) t.labels = labels.substr(2);
  return t;
}

std::vector<ThreadRow> thread_rows(Statement& stmt) {
  std::vector<ThreadRow> out;
  while (stmt.step()) out.push_back(thread_row(stmt));
  return out;
}

std::vector<ThreadRow> threads(Connection& conn, const std::optional<std::string>& label) {
  auto stmt = conn.cached(!label || *label == "ARCHIVE" ? kMailboxQuery : kLabelQuery);
  stmt.bind(label);
  return thread_rows(stmt);
}

std::string like(std::string_view text) {
  std::string out = "%";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::vector<ThreadRow> search_local(Connection& conn, std::string_view query) {
  // Bytes that are not UTF-8 would split into other characters in the index's query language.
  const std::string text = base::utf8_lossy(query);
  std::vector<std::string_view> terms = base::split_white_space(text);
  if (terms.empty()) return {};

  // User text only ever reaches SQLite as bound parameters; the statement holds placeholders.
  std::string conditions;
  std::vector<std::string> patterns;
  std::string match;  // thread_text's query for the words long enough for it
  for (std::string_view term : terms) {
    std::string n = "?";
    n += std::to_string(patterns.size() + 1);
    if (!conditions.empty()) conditions += " AND ";
    bool from = term.size() > 5 && term.starts_with("from:");
    std::string_view word = from ? term.substr(5) : term;
    if (from) {
      conditions += "EXISTS(SELECT 1 FROM messages m WHERE m.thread_id = t.id AND m.sender LIKE " +
                    n + " ESCAPE '\\')";
    } else {
      conditions += "(t.subject LIKE " + n + " ESCAPE '\\' OR t.snippet LIKE " + n +
                    " ESCAPE '\\'\nOR EXISTS(SELECT 1 FROM messages m WHERE m.thread_id = t.id "
                    "AND m.sender LIKE " +
                    n + " ESCAPE '\\'))";
    }
    patterns.push_back(like(word));
    // The index's query language ends a text at a NUL, so such a word stays on the scan.
    if (characters(word) >= kTrigram && word.find('\0') == std::string_view::npos) {
      if (!match.empty()) match += " AND ";
      match += trigrams(word);
    }
  }
  // Few threads named by the index: test just those and sort them (ties of the date in rowid
  // order, as the date index gives them). Many: walk the date index as without it, testing only
  // the threads it names, until 100 match.
  std::string from_clause = " FROM threads t WHERE ";
  std::string order = "\nORDER BY t.date DESC LIMIT 100";
  if (!match.empty()) {
    std::string m = "?" + std::to_string(patterns.size() + 1);
    if (names_many(conn, match)) {
      from_clause =
          " FROM threads t INDEXED BY threads_date WHERE t.rowid IN (SELECT rowid FROM "
          "thread_text WHERE thread_text MATCH " +
          m + ") AND ";
    } else {
      from_clause = " FROM (SELECT rowid AS r FROM thread_text WHERE thread_text MATCH " + m +
                    ") f CROSS JOIN threads t ON t.rowid = f.r WHERE ";
      order = "\nORDER BY t.date DESC, t.rowid LIMIT 100";
    }
  }
  auto stmt = conn.cached(std::string("SELECT ") + THREAD_COLUMNS + from_clause + conditions +
                          "\nAND t.live = 1" + order);
  for (size_t i = 0; i < patterns.size(); ++i) {
    stmt.bind_one(static_cast<int>(i + 1), patterns[i]);
  }
  if (!match.empty()) stmt.bind_one(static_cast<int>(patterns.size() + 1), match);
  return thread_rows(stmt);
}

std::vector<NewMail> inbox_mail(Connection& conn, int64_t after_ms, bool unread_only) {
  std::vector<NewMail> out;
  for (ThreadRow& row : threads(conn, std::string("INBOX"))) {
    if (row.date <= after_ms || (unread_only && !row.unread)) continue;
    out.push_back(NewMail{std::move(row.id), std::move(row.subject), std::move(row.sender),
                          std::move(row.snippet), row.date, row.primary});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<ThreadRow> find_thread(Connection& conn, const std::string& thread_id) {
  auto stmt =
      conn.cached(std::string("SELECT ") + THREAD_COLUMNS + " FROM threads t WHERE t.id = ?1");
  stmt.bind(thread_id);
  if (!stmt.step()) return std::nullopt;
  return thread_row(stmt);
}

void mark_threads_read(Connection& conn, const std::vector<std::string>& thread_ids) {
  Transaction tx(conn);
  auto stmt =
      conn.prepare("DELETE FROM thread_labels WHERE label_id = 'UNREAD' AND thread_id = ?1");
  for (const auto& id : thread_ids) {
    stmt.reset();
    stmt.bind(id).run();
  }
  tx.commit();
}

}  // namespace db
