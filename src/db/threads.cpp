// Thread lists, local search and the Inbox mail of notifications.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "db/db.h"

namespace db {
namespace {

const std::string kThreadsQuery =
    std::string("SELECT ") + THREAD_COLUMNS +
    " FROM threads t\n"
    "WHERE (?1 IS NULL OR ?1 = 'ARCHIVE' OR EXISTS(SELECT 1 FROM thread_labels l WHERE "
    "l.thread_id = t.id AND l.label_id = ?1))\n"
    "AND (?1 IS NOT 'ARCHIVE' OR NOT EXISTS(\n"
    "SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id AND x.label_id IN ('INBOX', "
    "'DRAFT')))\n"
    "AND (?1 IN ('TRASH', 'SPAM') OR t.live = 1)\n"
    "ORDER BY t.date DESC LIMIT 1000";

}  // namespace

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
  t.unread = row.int64(6) != 0;
  t.starred = row.int64(7) != 0;
  t.primary = row.int64(8) != 0;
  t.labels = row.text(9);
  return t;
}

std::vector<ThreadRow> thread_rows(Statement& stmt) {
  std::vector<ThreadRow> out;
  while (stmt.step()) out.push_back(thread_row(stmt));
  return out;
}

std::vector<ThreadRow> threads(Connection& conn, const std::optional<std::string>& label) {
  auto stmt = conn.cached(kThreadsQuery);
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
  std::vector<std::string_view> terms = base::split_white_space(query);
  if (terms.empty()) return {};

  // User text only ever reaches SQLite as bound patterns; the statement holds placeholders.
  std::string conditions;
  std::vector<std::string> patterns;
  for (std::string_view term : terms) {
    std::string n = "?" + std::to_string(patterns.size() + 1);
    if (!conditions.empty()) conditions += " AND ";
    if (term.size() > 5 && term.starts_with("from:")) {
      conditions += "EXISTS(SELECT 1 FROM messages m WHERE m.thread_id = t.id AND m.sender LIKE " +
                    n + " ESCAPE '\\')";
      patterns.push_back(like(term.substr(5)));
    } else {
      conditions += "(t.subject LIKE " + n + " ESCAPE '\\' OR t.snippet LIKE " + n +
                    " ESCAPE '\\'\nOR EXISTS(SELECT 1 FROM messages m WHERE m.thread_id = t.id "
                    "AND m.sender LIKE " +
                    n + " ESCAPE '\\'))";
      patterns.push_back(like(term));
    }
  }
  auto stmt = conn.prepare(std::string("SELECT ") + THREAD_COLUMNS + " FROM threads t WHERE " +
                           conditions + "\nAND t.live = 1\nORDER BY t.date DESC LIMIT 100");
  for (size_t i = 0; i < patterns.size(); ++i) {
    stmt.bind_one(static_cast<int>(i + 1), patterns[i]);
  }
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
