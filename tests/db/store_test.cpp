/*
 * Tests how threads are written to the mail database: the derived thread row, its labels, messages
 * and attachments, and what happens when a thread is stored a second time. A test builds
 * gmail::Message values with the fixture's helpers, passes them to db::upsert_thread or
 * db::store_server_copy, then reads the tables back as plain text through column and count. Most
 * of the cases use thread id 't', on which several of the queries rely. The later tests cover
 * failed stores, rewriting from the first changed message, invalid UTF-8 and the wipe of local
 * data.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "mail_fixture.h"

namespace {

using mail_fixture::column;
using mail_fixture::count;
using mail_fixture::from;
using mail_fixture::message;
using mail_fixture::Store;
using mail_fixture::thread;

// The field is pasted into the SQL unquoted, so it must be a column name or expression, never
// outside text. The thread has to be stored under the id 't'.
std::string thread_field(db::Connection& conn, const std::string& field) {
  return column(conn, "SELECT " + field + " FROM threads WHERE id = 't'");
}

TEST(UpsertThread, SenderIsTheNewestMessageNotFromTheAccount) {
  const gmail::Message no_from = message("n", {}, 5, {{"To", "x@example.com"}});
  gmail::Message no_payload = from("p", "", {}, 6);
  no_payload.payload.reset();

  struct Case {
    const char* name;
    std::optional<std::string> email;
    std::vector<gmail::Message> messages;
    std::string sender;
  };
  const Case cases[] = {
      {"last from someone else",
       "me@example.com",
       {from("1", "Me <me@example.com>", {}, 1), from("2", "Ann <ann@example.com>", {}, 2)},
       "Ann <ann@example.com>"},
      {"own reply skipped",
       "me@example.com",
       {from("1", "Ann <ann@example.com>", {}, 1), from("2", "Bo <bo@example.com>", {}, 2),
        from("3", "Me <me@example.com>", {}, 3)},
       "Bo <bo@example.com>"},
      {"all own mail gives To of the last",
       "me@example.com",
       {from("1", "me@example.com", {}, 1),
        message("2", {}, 2, {{"From", "Me <me@example.com>"}, {"To", "Zed <zed@example.com>"}})},
       "Zed <zed@example.com>"},
      {"case is ignored on both sides",
       "Me@Example.COM",
       {from("1", "ME@example.com", {}, 1),
        message("2", {}, 2, {{"from", "mE@eXample.com"}, {"TO", "Zed <zed@example.com>"}})},
       "Zed <zed@example.com>"},
      {"no email in meta: last From, whoever",
       std::nullopt,
       {from("1", "Ann <ann@example.com>", {}, 1), from("2", "me@example.com", {}, 2)},
       "me@example.com"},
      {"last without From is not own mail",
       "me@example.com",
       {from("1", "Ann <ann@example.com>", {}, 1), no_from},
       ""},
      {"last without payload",
       "me@example.com",
       {from("1", "Ann <ann@example.com>", {}, 1), no_payload},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    if (c.email) db::set_meta(*store, "email", *c.email);
    db::upsert_thread(*store, thread("t", c.messages), true);
    EXPECT_EQ(thread_field(*store, "sender"), c.sender);
  }
}

// A message is live when it carries neither TRASH nor SPAM, and one live message makes the thread
// live. Live messages then give all their labels, the others just their TRASH or SPAM: in the
// first case INBOX sits on the trashed message alone and is dropped, while IMPORTANT, UNREAD and
// Label_1 stay. With no live message, the labels of all messages are joined unfiltered.
TEST(UpsertThread, LiveFlagAndLabelSet) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> labels;  // per message
    int live;
    std::string label_set;
  };
  const Case cases[] = {
      {"a trashed message gives only TRASH",
       {{"IMPORTANT", "UNREAD"}, {"TRASH", "INBOX"}, {"Label_1"}},
       1,
       "IMPORTANT Label_1 TRASH UNREAD"},
      {"INBOX kept when a live message has it",
       {{"INBOX"}, {"TRASH", "INBOX", "Label_9"}},
       1,
       "INBOX TRASH"},
      {"all in Spam or Trash: full union",
       {{"SPAM", "INBOX"}, {"TRASH", "UNREAD", "INBOX"}},
       0,
       "INBOX SPAM TRASH UNREAD"},
      {"a message without labels is live", {{}, {"SPAM", "UNREAD"}}, 1, "SPAM"},
      {"labels compare exactly", {{"trash", "Spam"}}, 1, "Spam trash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    std::vector<gmail::Message> messages;
    for (size_t i = 0; i < c.labels.size(); ++i) {
      // The index serves as both id and date, so the messages are distinct and run from oldest to
      // newest.
      messages.push_back(
          from("m" + std::to_string(i), "a@example.com", c.labels[i], static_cast<int64_t>(i)));
    }
    db::upsert_thread(*store, thread("t", messages), true);
    EXPECT_EQ(thread_field(*store, "live"), std::to_string(c.live));
    EXPECT_EQ(column(*store,
                     "SELECT label_id FROM thread_labels WHERE thread_id = 't' "
                     "ORDER BY label_id"),
              c.label_set);
  }
}

// Builds a message with both bodies and two kinds of attachment: an image whose bytes are inline
// and which has a Content-ID, and a PDF known just by its attachment id and size. The id is worked
// into the subject, Message-ID and body texts, so a row that ends up under the wrong message shows
// in the comparisons.
gmail::Message with_attachments(std::string id, int64_t date) {
  gmail::Message m = message(id, {"INBOX"}, date,
                             {{"From", "Ann <ann@example.com>"},
                              {"To", "me@example.com"},
                              {"Cc", "cc@example.com"},
                              {"Subject", "Plans " + id},
                              {"Message-ID", "<" + id + "@example.com>"},
                              {"References", "<r@example.com>"},
                              {"Reply-To", "list@example.com"}});
  gmail::Part image{"image/png", "", {{"Content-ID", "<logo>"}}, mail_fixture::body("PNG"), {}};
  gmail::Part pdf{"application/pdf", "plan.pdf", {}, gmail::Body{"att-1", std::nullopt, 9000}, {}};
  gmail::Part html{"text/html", "", {}, mail_fixture::body("<p>html of " + id + "</p>"), {}};
  m.payload->mimeType = "multipart/mixed";
  // The content moves from the single top-level body into parts. Their order matters to later
  // cases that edit by index: parts[0] is the plain text and parts[3] the PDF.
  m.payload->body.reset();
  m.payload->parts = {gmail::Part{"text/plain", "", {}, mail_fixture::body("text of " + id), {}},
                      html, image, pdf};
  return m;
}

TEST(UpsertThread, FullStoreThenMetadataStoreReplacesEverything) {
  Store store;
  db::set_meta(*store, "email", "me@example.com");
  db::upsert_thread(*store, thread("t", {with_attachments("a", 10), with_attachments("b", 20)}),
                    true);

  // The thread row mixes both ends of the conversation: the subject comes from the first message,
  // "Plans a", but snippet and date come from the last, "snippet of b" and 20. In SQL, joining
  // with NULL gives NULL, so a missing column would spoil the whole string.
  EXPECT_EQ(column(*store,
                   "SELECT subject || '|' || sender || '|' || snippet || '|' || date || "
                   "'|' || count || '|' || full || '|' || live FROM threads"),
            "Plans a|Ann <ann@example.com>|snippet of b|20|2|1|1");
  EXPECT_EQ(column(*store,
                   "SELECT sender || '|' || recipients || '|' || cc || '|' || subject || "
                   "'|' || message_id || '|' || refs || '|' || reply_to || '|' || html "
                   "|| '|' || text FROM messages WHERE id = 'a'"),
            "Ann <ann@example.com>|me@example.com|cc@example.com|Plans a|<a@example.com>|"
            "<r@example.com>|list@example.com|<p>html of a</p>|text of a");
  // idx counts attachments, not parts: text and HTML take no number, so the image is 0 and the PDF
  // 1. Size 3 is the length of the decoded "PNG", and the Content-ID is stored without its angle
  // brackets. The coalesce calls keep a NULL from turning the whole row into NULL.
  EXPECT_EQ(column(*store,
                   "SELECT message_id || ':' || idx || ':' || filename || ':' || mime || "
                   "':' || size || ':' || coalesce(attachment_id, '-') || ':' || "
                   "coalesce(content_id, '-') || ':' || coalesce(data, '-') "
                   "FROM attachments ORDER BY message_id, idx"),
            "a:0::image/png:3:-:logo:PNG a:1:plan.pdf:application/pdf:9000:att-1:-:- "
            "b:0::image/png:3:-:logo:PNG b:1:plan.pdf:application/pdf:9000:att-1:-:-");

  // The same thread read again with headers only and one message fewer.
  gmail::Message header_only = from("b", "Ann <ann@example.com>", {"UNREAD"}, 20, "Plans b");
  header_only.payload->body.reset();
  // Passing false stores headers without bodies: full becomes 0, and html and text become NULL
  // rather than empty. Message a is absent from the new copy, so its row goes, along with the
  // attachments of both messages and the INBOX label.
  db::upsert_thread(*store, thread("t", {header_only}), false);
  EXPECT_EQ(column(*store, "SELECT subject || '|' || count || '|' || full FROM threads"),
            "Plans b|1|0");
  EXPECT_EQ(column(*store,
                   "SELECT id || ':' || coalesce(html, 'NULL') || ':' || "
                   "coalesce(text, 'NULL') FROM messages"),
            "b:NULL:NULL");
  EXPECT_EQ(count(*store, "SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(column(*store, "SELECT label_id FROM thread_labels"), "UNREAD");
}

TEST(UpsertThread, AiLabelsSurviveAReStoreButNotAnEmptyThread) {
  Store store;
  db::upsert_thread(*store, thread("t", {from("m1", "a@example.com", {"INBOX"}, 1)}), true);
  store.conn->execute_batch("INSERT INTO ai_labels VALUES ('t', 'Label_1', 5)");
  // Replacing m1 by m2 changes every message of the thread, yet the AI label row is tied to the
  // thread id and stays.
  db::upsert_thread(*store, thread("t", {from("m2", "b@example.com", {"INBOX"}, 2)}), true);
  EXPECT_EQ(db::ai_labels(*store, "t"), std::vector<std::string>{"Label_1"});

  // A thread without messages counts as deleted: its row, labels, messages and AI labels must all
  // go, instead of an empty thread staying in the list.
  db::upsert_thread(*store, thread("t", {}), true);
  for (const char* table : {"threads", "thread_labels", "messages", "ai_labels"}) {
    EXPECT_EQ(count(*store, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

TEST(StoreServerCopy, ForgetsTheAiLabelsTheThreadNoLongerCarries) {
  Store store;
  db::upsert_thread(*store, thread("t", {from("m1", "a@example.com", {"INBOX"}, 1)}), true);
  // The AI put Label_1 and Label_2 on; the server refused Label_1, Label_2 still waits queued.
  store.conn->execute_batch(
      "INSERT INTO ai_labels VALUES ('t', 'Label_1', 5), ('t', 'Label_2', 5);"
      "INSERT INTO thread_labels (label_id, thread_id) VALUES ('Label_1', 't'), ('Label_2', 't');");
  // The queued addition is what separates the two labels: the server's copy below carries neither,
  // but Label_2 still has a pending change that will add it.
  db::add_pending(*store, "t", {"Label_2"}, {}, false);
  // The server sends INBOX alone. Label_1 is neither there nor queued, so it leaves both
  // thread_labels and ai_labels; Label_2 is laid over the server's labels again and keeps its AI
  // mark. A plain upsert_thread, by contrast, leaves ai_labels as they are while the thread has
  // messages.
  db::store_server_copy(*store, thread("t", {from("m1", "a@example.com", {"INBOX"}, 1)}), true);
  EXPECT_EQ(column(*store, "SELECT label_id FROM thread_labels ORDER BY 1"), "INBOX Label_2");
  EXPECT_EQ(db::ai_labels(*store, "t"), std::vector<std::string>{"Label_2"});
}

// Everything stored about the thread, as text.
std::string snapshot(db::Connection& conn) {
  // The queries have no WHERE on the thread, so damage to the neighbouring thread u would show up
  // as well as damage to t.
  return column(conn, "SELECT id || subject || sender || date || count || live FROM threads") +
         "|" + column(conn, "SELECT label_id FROM thread_labels ORDER BY label_id") + "|" +
         column(conn, "SELECT id || thread_id || sender || text FROM messages ORDER BY id") + "|" +
         column(conn, "SELECT message_id || idx FROM attachments ORDER BY 1");
}

// A store must happen as a whole or not at all. One case fails through a trigger on the
// attachments of message "bad"; the other reuses the id other1, which already belongs to thread u.
// Both lists begin with a valid message, new1, whose row must not remain either.
TEST(UpsertThread, AFailingStoreLeavesTheOldRows) {
  struct Case {
    const char* name;
    const char* setup;
    std::vector<gmail::Message> messages;
  };
  const Case cases[] = {
      {"an insert fails late",
       "CREATE TRIGGER boom BEFORE INSERT ON attachments WHEN NEW.message_id = 'bad'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       {from("new1", "b@example.com", {"STARRED"}, 3), with_attachments("bad", 4)}},
      {"a message id stored under another thread",
       "",
       {from("new1", "b@example.com", {"STARRED"}, 3), from("other1", "c@example.com", {}, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    db::upsert_thread(*store, thread("t", {with_attachments("old1", 1)}), true);
    db::upsert_thread(*store, thread("u", {from("other1", "c@example.com", {}, 2)}), true);
    // The setup runs after the two good stores, so the trigger can affect just the store under
    // test. The second case needs no setup, as thread u already holds the clashing id.
    store.conn->execute_batch(c.setup);
    const std::string before = snapshot(*store);

    EXPECT_THROW(db::upsert_thread(*store, thread("t", c.messages), true), base::Error);
    EXPECT_EQ(snapshot(*store), before);
    // The connection is usable afterwards: no transaction was left open.
    db::upsert_thread(*store, thread("t", {from("new2", "d@example.com", {}, 5)}), true);
    EXPECT_EQ(column(*store, "SELECT id FROM messages WHERE thread_id = 't'"), "new2");
  }
}

// Every column of the thread's messages and attachments in the messages' row order, with the
// senders tables, as text that shows value types.
std::string message_rows(db::Connection& conn) {
  // quote() writes text as '...', a blob as X'...' and NULL as the bare word, so equal bytes of
  // different types compare as different. Ordering by rowid makes the order in which the messages
  // lie in the table part of the comparison, though not the rowid numbers themselves.
  return column(conn,
                "SELECT quote(id) || quote(thread_id) || quote(sender) || quote(recipients) || "
                "quote(cc) || date || quote(subject) || quote(message_id) || quote(refs) || "
                "quote(html) || quote(text) || quote(reply_to) FROM messages ORDER BY rowid") +
         "|" +
         column(conn,
                "SELECT quote(message_id) || idx || quote(filename) || quote(mime) || size || "
                "quote(attachment_id) || quote(content_id) || quote(data) FROM attachments "
                "ORDER BY message_id, idx") +
         "|" + column(conn, "SELECT sender || n || latest FROM senders ORDER BY sender") + "|" +
         column(conn, "SELECT sender || date || text || n FROM sender_dates ORDER BY 1");
}

// Old and new messages are compared position by position, and rows are kept up to the first
// difference. With a, b, c stored and b changed, a stays while b and c are both rewritten, though
// c is the same. If a is gone, the new list starts with b where a was stored, so nothing is kept.
// This keeps the table's row order equal to the message order.
TEST(UpsertThread, StoringAgainKeepsTheUnchangedLeadingMessagesAndRewritesFromTheFirstChange) {
  auto changed_body = [] {
    gmail::Message m = with_attachments("b", 20);
    m.payload->parts[0].body = mail_fixture::body("edited text of b");
    return m;
  };
  auto changed_attachment = [] {
    gmail::Message m = with_attachments("b", 20);
    // Index 3 is the PDF part. The message row itself stays the same, so the change is found only
    // if attachments are compared too.
    m.payload->parts[3].filename = "plan-2.pdf";
    return m;
  };
  struct Case {
    const char* name;
    std::vector<gmail::Message> messages;
    const char* setup;  // run on the stored thread before it is stored again
    const char* kept;   // the messages whose rows stay
  };
  const Case cases[] = {
      {"unchanged",
       {with_attachments("a", 10), with_attachments("b", 20), with_attachments("c", 30)},
       "",
       "a b c"},
      {"a reply added",
       {with_attachments("a", 10), with_attachments("b", 20), with_attachments("c", 30),
        from("d", "Dan <dan@example.com>", {"INBOX"}, 40)},
       "",
       "a b c"},
      {"a body changed",
       {with_attachments("a", 10), changed_body(), with_attachments("c", 30)},
       "",
       "a"},
      {"an attachment changed",
       {with_attachments("a", 10), changed_attachment(), with_attachments("c", 30)},
       "",
       "a"},
      {"the last message gone", {with_attachments("a", 10), with_attachments("b", 20)}, "", "a b"},
      {"the first message gone", {with_attachments("b", 20), with_attachments("c", 30)}, "", ""},
      {"a value stored with another type",
       {with_attachments("a", 10), with_attachments("b", 20), with_attachments("c", 30)},
       "UPDATE messages SET text = CAST(text AS BLOB) WHERE id = 'b'",
       "a"},
      {"a message of another sender",
       {with_attachments("a", 10), with_attachments("b", 20),
        from("c", "Cy <cy@example.com>", {"INBOX"}, 30)},
       "",
       "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store fresh;
    // The reference result: the new messages stored once into an empty database. Storing them over
    // the old ones must give the same rows, whichever of them were kept.
    db::upsert_thread(*fresh, thread("t", c.messages), true);

    Store store;
    db::upsert_thread(*store,
                      thread("t", {with_attachments("a", 10), with_attachments("b", 20),
                                   with_attachments("c", 30)}),
                      true);
    // This has to run before the kept table is filled and the change counter is read, so that its
    // own update is not counted as work of the second store.
    store.conn->execute_batch(c.setup);
    // The stored messages no store deletes.
    store.conn->execute_batch(
        "CREATE TEMP TABLE kept AS SELECT id FROM messages;"
        "CREATE TEMP TRIGGER gone AFTER DELETE ON messages BEGIN"
        " DELETE FROM kept WHERE id = OLD.id; END;");
    // SQLite's running total of rows inserted, updated or deleted on this connection, including
    // those changed by triggers. It is read just before the second store, so any difference
    // afterwards was caused by that store.
    int64_t changes = sqlite3_total_changes64(store.conn->raw());
    db::upsert_thread(*store, thread("t", c.messages), true);

    EXPECT_EQ(message_rows(*store), message_rows(*fresh));
    // This separates keeping from rewriting: a store that deleted everything and inserted it again
    // would pass the comparison above but leave this list empty.
    EXPECT_EQ(column(*store, "SELECT id FROM temp.kept ORDER BY id"), c.kept);
    // Nothing at all is written for a thread stored again unchanged.
    if (std::string(c.name) == "unchanged") {
      EXPECT_EQ(sqlite3_total_changes64(store.conn->raw()), changes);
    }
  }
}

TEST(UpsertThread, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
  Store store;
  // The bad bytes differ in kind: \xC3 and \xE9 begin sequences that never finish, while \xFE and
  // \xFF cannot occur in UTF-8 at all. Each is expected to become one U+FFFD, with the text around
  // it unchanged.
  gmail::Message m = from("m", "Ann \xC3 <ann@example.com>", {"INBOX"}, 1, "caf\xE9");
  m.snippet = "bad \xFF byte";
  m.payload->parts = {gmail::Part{"text/plain", "", {}, mail_fixture::body("body \xFE"), {}},
                      gmail::Part{"image/png", "\xFFname.png", {}, std::nullopt, {}}};
  m.payload->mimeType = "multipart/mixed";
  db::upsert_thread(*store, thread("t", {m}), true);

  auto rows = db::messages(*store, "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sender, "Ann \uFFFD <ann@example.com>");
  EXPECT_EQ(rows[0].text, "body \uFFFD");
  // nlohmann's strict dump throws on invalid UTF-8; stored text never makes it.
  EXPECT_NO_THROW(db::to_json(rows[0]).dump());
  EXPECT_EQ(rows[0].attachments.at(0).filename, "\uFFFDname.png");
  // Subject and snippet are read from the thread row, which is filled separately from the message
  // row checked above, so both paths need the replacement.
  auto list = db::threads(*store, std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].subject, "caf\uFFFD");
  EXPECT_EQ(list[0].snippet, "bad \uFFFD byte");
  EXPECT_NO_THROW(db::to_json(list[0]).dump());
}

TEST(Wipe, LeavesOnlyQueuedChangesAndScheduledMail) {
  Store store;
  db::set_meta(*store, "email", "me@example.com");
  // Label, thread, AI label and meta are filled first, because a zero count after the wipe would
  // prove nothing for a table that was empty before it.
  db::insert_label(*store, {"Label_1", "Work", "user", std::nullopt});
  db::upsert_thread(*store, thread("t", {from("m", "Bob <bob@example.com>", {"Label_1"}, 1)}),
                    true);
  (*store)
      .prepare("INSERT INTO ai_labels (thread_id, label_id, at) VALUES ('t', 'Label_1', 1)")
      .run();
  db::add_pending(*store, "t", {"STARRED"}, {}, false);
  (*store).prepare("INSERT INTO scheduled (send_at, draft, ui) VALUES (5, '{}', '{}')").run();

  db::wipe(*store);
  for (const char* table : {"threads", "messages", "thread_labels", "labels", "meta", "ai_labels",
                            "senders", "sender_dates"}) {
    EXPECT_EQ(count(*store, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // The queued star outlives its thread: thread t is gone by now, but the pending row that names
  // it must still be there.
  EXPECT_EQ(count(*store, "SELECT count(*) FROM pending_ops"), 1);
  EXPECT_EQ(count(*store, "SELECT count(*) FROM scheduled"), 1);
}

}  // namespace
