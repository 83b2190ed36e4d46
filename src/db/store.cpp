// Writing one fetched conversation into the store.
#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"
#include "base/utf8.h"
#include "db/db.h"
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

}  // namespace

void upsert_thread(Connection& conn, const gmail::Thread& thread, bool full) {
  if (thread.messages.empty()) {
    conn.prepare("DELETE FROM threads WHERE id = ?1").bind(thread.id).run();
    return;
  }
  const std::vector<gmail::Message>& messages = thread.messages;
  std::string me = base::ascii_lower(get_meta(conn, "email").value_or(""));
  std::string sender = thread_sender(messages, me);
  bool live = !std::all_of(messages.begin(), messages.end(), in_trash_or_spam);
  std::set<std::string> labels = label_set(messages, live);
  const gmail::Message& last = messages.back();

  Transaction tx(conn);
  conn.cached(
          "INSERT INTO threads (id, subject, sender, snippet, date, count, full, live) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
          "ON CONFLICT(id) DO UPDATE SET subject = excluded.subject, sender = excluded.sender, "
          "snippet = excluded.snippet,\n"
          "date = excluded.date, count = excluded.count, full = excluded.full, live = "
          "excluded.live")
      .bind(thread.id, header(messages.front(), "Subject"), sender, valid(last.snippet),
            gmail::date_ms(last), static_cast<int64_t>(messages.size()), full, live)
      .run();
  conn.cached("DELETE FROM thread_labels WHERE thread_id = ?1").bind(thread.id).run();
  conn.cached("DELETE FROM messages WHERE thread_id = ?1").bind(thread.id).run();

  auto insert_label =
      conn.cached("INSERT OR IGNORE INTO thread_labels (label_id, thread_id) VALUES (?1, ?2)");
  for (const std::string& id : labels) {
    insert_label.reset();
    insert_label.bind(id, thread.id).run();
  }

  auto insert_message = conn.cached(
      "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
      "refs, html, text, reply_to)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  auto insert_attachment = conn.cached(
      "INSERT INTO attachments (message_id, idx, filename, mime, size, attachment_id, "
      "content_id, data)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (const gmail::Message& m : messages) {
    insert_message.reset();
    insert_message
        .bind(m.id, thread.id, header(m, "From"), header(m, "To"), header(m, "Cc"),
              gmail::date_ms(m), header(m, "Subject"), header(m, "Message-ID"),
              header(m, "References"), body(m, "text/html"), body(m, "text/plain"),
              header(m, "Reply-To"))
        .run();

    if (!m.payload) continue;
    std::vector<gmail::Attachment> attachments;
    gmail::attachments_walk(*m.payload, attachments);
    for (size_t i = 0; i < attachments.size(); ++i) {
      const gmail::Attachment& a = attachments[i];
      insert_attachment.reset();
      insert_attachment.bind(m.id, static_cast<int64_t>(i), valid(a.filename), valid(a.mime),
                             a.size, a.attachment_id, valid(a.content_id), std::nullopt);
      if (a.data) insert_attachment.bind_one(8, Blob{*a.data});
      insert_attachment.run();
    }
  }
  tx.commit();
}

void wipe(Connection& conn) {
  Transaction tx(conn);
  conn.execute_batch(
      "DELETE FROM messages; DELETE FROM thread_labels; DELETE FROM threads; DELETE FROM labels; "
      "DELETE FROM meta; DELETE FROM ai_labels;");
  tx.commit();
}

}  // namespace db
