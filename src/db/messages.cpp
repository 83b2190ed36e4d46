// Reading a thread's messages with their attachment lists.
#include "base/utf8.h"
#include "db/db.h"
#include "db/rows.h"

namespace db {

base::Json to_json(const AttachmentRow& row) {
  base::Json j = base::Json::object();
  j["idx"] = row.idx;
  j["filename"] = row.filename;
  j["mime"] = row.mime;
  j["size"] = row.size;
  j["content_id"] = optional_json(row.content_id);
  return j;
}

base::Json to_json(const MessageRow& row) {
  base::Json j = base::Json::object();
  j["id"] = row.id;
  j["sender"] = row.sender;
  j["recipients"] = row.recipients;
  j["cc"] = row.cc;
  j["date"] = row.date;
  j["subject"] = row.subject;
  j["message_id"] = row.message_id;
  j["refs"] = row.refs;
  j["html"] = optional_json(row.html);
  j["text"] = optional_json(row.text);
  j["reply_to"] = row.reply_to;
  // Starts as an empty array, so the key is present even for a message without attachments.
  base::Json attachments = base::Json::array();
  for (const AttachmentRow& a : row.attachments) attachments.push_back(to_json(a));
  j["attachments"] = std::move(attachments);
  return j;
}

// Positions follow the SELECT in messages, so a column added there in the middle shifts the ones
// after it here. The attachments stay empty until messages fills them in a second pass.
MessageRow message_row(const Statement& row) {
  MessageRow m;
  m.id = row.text(0);
  m.sender = row.text(1);
  m.recipients = row.text(2);
  m.cc = row.text(3);
  m.date = row.int64(4);
  m.subject = row.text(5);
  m.message_id = row.text(6);
  m.refs = row.text(7);
  m.html = row.optional_text(8);
  m.text = row.optional_text(9);
  m.reply_to = row.text(10);
  return m;
}

// Column order as in the attachment SELECT of messages: idx, filename, mime, size, content_id.
AttachmentRow attachment_row(const Statement& row) {
  AttachmentRow a;
  a.idx = row.int64(0);
  a.filename = row.text(1);
  a.mime = row.text(2);
  a.size = row.int64(3);
  a.content_id = row.optional_text(4);
  return a;
}

// Works in two passes: first the messages, oldest first, then one attachment query for each
// message, keyed by its id. An unknown thread gives an empty list.
std::vector<MessageRow> messages(Connection& conn, const std::string& thread_id) {
  std::vector<MessageRow> out;
  {
    auto stmt = conn.cached(
        "SELECT id, sender, recipients, cc, date, subject, message_id, refs, html, text, "
        "reply_to\n"
        "FROM messages WHERE thread_id = ?1 ORDER BY date");
    stmt.bind(thread_id);
    while (stmt.step()) out.push_back(message_row(stmt));
  }
  auto stmt = conn.cached(
      "SELECT idx, filename, mime, size, content_id FROM attachments WHERE message_id = ?1 "
      "ORDER BY idx");
  for (MessageRow& m : out) {
    // The previous message's rows have been stepped to the end; the reset lets the same statement
    // run again for this id.
    stmt.reset();
    stmt.bind(m.id);
    while (stmt.step()) m.attachments.push_back(attachment_row(stmt));
  }
  return out;
}

std::vector<std::string> senders_like(Connection& conn, std::string_view text) {
  // A row per sender, counted and dated as the messages are; the text breaks the ties the counts
  // and dates leave. A text long enough is looked up in the senders' trigram index first. The
  // index's query language ends a text at a NUL and would split bytes that are not UTF-8, so
  // such texts stay on the scan.
  bool indexed = characters(text) >= kTrigram && text.find('\0') == std::string_view::npos &&
                 base::is_valid_utf8(text);
  // In the indexed form the trigram match finds the candidates and LIKE still decides, so both
  // forms apply the same test to the sender. SQLite does not reorder the tables of a CROSS JOIN,
  // which keeps the index lookup as the outer loop and senders as a lookup by rowid. Both forms
  // must keep the same ORDER BY and LIMIT, or results would change with the length of the text.
  auto stmt =
      indexed ? conn.cached(
                    "SELECT s.sender FROM sender_text x CROSS JOIN senders s ON s.rowid = x.rowid\n"
                    "         WHERE sender_text MATCH ?2 AND s.sender LIKE ?1 ESCAPE '\\'\n"
                    "         ORDER BY s.n DESC, s.latest DESC, s.sender LIMIT 5")
              : conn.cached(
                    "SELECT sender FROM senders WHERE sender LIKE ?1 ESCAPE '\\'\n"
                    "         ORDER BY n DESC, latest DESC, sender LIMIT 5");
  // Both statements declare the backslash as the LIKE escape, so the pattern has to escape its
  // wildcards with that character.
  stmt.bind(like(text));
  // The scan has no ?2, so this binding belongs to the indexed statement alone.
  if (indexed) stmt.bind_one(2, trigrams(text));
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

// Returns whole header texts rather than single addresses: three entries for each matching
// message, in the order sender, recipients, cc, newest message first. Two matches give six
// entries, with the second message's sender at index 3. Fields that did not match are included and
// repeats are kept. The limit counts messages, so up to 1200 strings can come back.
std::vector<std::string> address_texts_like(Connection& conn, std::string_view text) {
  auto stmt = conn.cached(
      "SELECT sender, recipients, cc FROM messages\n"
      "         WHERE sender LIKE ?1 ESCAPE '\\' OR recipients LIKE ?1 ESCAPE '\\' OR cc LIKE ?1 "
      "ESCAPE '\\'\n"
      "         ORDER BY date DESC LIMIT 400");
  stmt.bind(like(text));
  std::vector<std::string> out;
  while (stmt.step()) {
    for (int column = 0; column < 3; ++column) out.push_back(stmt.text(column));
  }
  return out;
}

}  // namespace db
