// The store's fast paths (trigger-kept counts, the label/date table, the search index) against
// the plain statements they replace, on a random store that keeps changing: every answer must be
// the same, rows, order and all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "base/text.h"
#include "mail_fixture.h"

namespace {

using mail_fixture::from;
using mail_fixture::thread;
using testing_support::TempDir;

// The plain statements: every answer is computed from threads, thread_labels and messages alone.
const std::string kPlainColumns =
    "t.id, t.subject, t.sender, t.snippet, t.date, t.count, "
    "EXISTS(SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id AND x.label_id = 'UNREAD'), "
    "EXISTS(SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id AND x.label_id = 'STARRED'), "
    "NOT EXISTS(SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id\n"
    "AND x.label_id IN ('CATEGORY_PROMOTIONS', 'CATEGORY_SOCIAL', 'CATEGORY_UPDATES', "
    "'CATEGORY_FORUMS')), "
    "(SELECT group_concat(x.label_id, ' ') FROM thread_labels x WHERE x.thread_id = t.id)";

const std::string kPlainThreads =
    "SELECT " + kPlainColumns +
    " FROM threads t\n"
    "WHERE (?1 IS NULL OR ?1 = 'ARCHIVE' OR EXISTS(SELECT 1 FROM thread_labels l WHERE "
    "l.thread_id = t.id AND l.label_id = ?1))\n"
    "AND (?1 IS NOT 'ARCHIVE' OR NOT EXISTS(\n"
    "SELECT 1 FROM thread_labels x WHERE x.thread_id = t.id AND x.label_id IN ('INBOX', "
    "'DRAFT')))\n"
    "AND (?1 IN ('TRASH', 'SPAM') OR t.live = 1)\n"
    "ORDER BY t.date DESC LIMIT 1000";

const std::string kPlainLabels =
    "SELECT l.id, l.name, l.kind,\n"
    "(SELECT count(*) FROM thread_labels a JOIN thread_labels u ON u.thread_id = a.thread_id AND "
    "u.label_id = 'UNREAD'\n"
    "WHERE a.label_id = l.id), l.color\n"
    "FROM labels l ORDER BY l.kind DESC, l.name COLLATE NOCASE";

// One row as text, the way the page would see it.
std::string plain_row(const db::Statement& s) {
  db::ThreadRow t{"",         s.text(0),  s.text(1),       s.text(2),       s.text(3),
                  s.int64(4), s.int64(5), s.int64(6) != 0, s.int64(7) != 0, s.int64(8) != 0,
                  s.text(9)};
  return base::dump_json(db::to_json(t));
}

std::vector<std::string> rows_of(const std::vector<db::ThreadRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(base::dump_json(db::to_json(r)));
  return out;
}

std::vector<std::string> plain_threads(db::Connection& c, const std::optional<std::string>& l) {
  auto s = c.prepare(kPlainThreads);
  s.bind(l);
  std::vector<std::string> out;
  while (s.step()) out.push_back(plain_row(s));
  return out;
}

std::vector<std::string> plain_search(db::Connection& c, std::string_view query) {
  std::vector<std::string_view> terms = base::split_white_space(query);
  if (terms.empty()) return {};
  std::string conditions;
  std::vector<std::string> patterns;
  for (std::string_view term : terms) {
    std::string n = "?" + std::to_string(patterns.size() + 1);
    if (!conditions.empty()) conditions += " AND ";
    if (term.size() > 5 && term.starts_with("from:")) {
      conditions += "EXISTS(SELECT 1 FROM messages m WHERE m.thread_id = t.id AND m.sender LIKE " +
                    n + " ESCAPE '\\')";
      patterns.push_back(db::like(term.substr(5)));
    } else {
      conditions += "(t.subject LIKE " + n + " ESCAPE '\\' OR t.snippet LIKE " + n +
                    " ESCAPE '\\'\nOR EXISTS(SELECT 1 FROM messages m WHERE m.thread_id = t.id "
                    "AND m.sender LIKE " +
                    n + " ESCAPE '\\'))";
      patterns.push_back(db::like(term));
    }
  }
  auto s = c.prepare("SELECT " + kPlainColumns + " FROM threads t WHERE " + conditions +
                     "\nAND t.live = 1\nORDER BY t.date DESC LIMIT 100");
  for (size_t i = 0; i < patterns.size(); ++i) s.bind_one(static_cast<int>(i + 1), patterns[i]);
  std::vector<std::string> out;
  while (s.step()) out.push_back(plain_row(s));
  return out;
}

std::vector<std::string> plain_labels(db::Connection& c) {
  std::vector<db::LabelRow> rows;
  for (auto s = c.prepare(kPlainLabels); s.step();) rows.push_back(db::label_row(s));
  auto extra = db::get_meta(c, "inbox_unread_extra");
  std::vector<std::string> out;
  for (auto& r : rows) {
    if (r.id == "INBOX" && extra) r.unread += base::parse_int64(*extra).value_or(0);
    out.push_back(base::dump_json(db::to_json(r)));
  }
  return out;
}

// The senders' plain statement, ties broken as the store breaks them, each sender in lower case
// (which of a sender's texts stands for it is the store's choice).
std::vector<std::string> plain_senders(db::Connection& c, std::string_view text) {
  auto s = c.prepare(
      "SELECT lower(sender) FROM messages WHERE sender LIKE ?1 ESCAPE '\\'\n"
      "GROUP BY lower(sender) ORDER BY count(*) DESC, max(date) DESC, lower(sender) LIMIT 5");
  s.bind(db::like(text));
  std::vector<std::string> out;
  while (s.step()) out.push_back(s.text(0));
  return out;
}

// The store's answer in lower case, each text checked to be one a stored message carries.
std::vector<std::string> fast_senders(db::Connection& c, std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& sender : db::senders_like(c, text)) {
    auto carried = c.prepare("SELECT count(*) FROM messages WHERE sender = ?1");
    carried.bind(sender);
    EXPECT_TRUE(carried.step() && carried.int64(0) > 0) << sender;
    out.push_back(base::ascii_lower(sender));
  }
  return out;
}

std::vector<std::string> fast_labels(db::Connection& c) {
  std::vector<std::string> out;
  for (const auto& r : db::labels(c)) out.push_back(base::dump_json(db::to_json(r)));
  return out;
}

const std::vector<std::string> kLabels = {
    "INBOX",           "UNREAD",  "STARRED",           "TRASH",           "SPAM",
    "DRAFT",           "SENT",    "CATEGORY_PERSONAL", "CATEGORY_SOCIAL", "CATEGORY_UPDATES",
    "CATEGORY_FORUMS", "Label_1", "Label_2",           "Label_3",         "Label_4"};

// Words that make subjects and senders: mixed case, non-ASCII letters, LIKE's wildcards.
const std::vector<std::string> kWords = {
    "report",      "Report",    "REPORT", "meeting",     "Zephyr", "zeph", "caf\xC3\xA9",
    "CAF\xC3\x89", "100%",      "a_b",    "back\\slash", "ok",     "x",    "\xC3\xA9t\xC3\xA9",
    "quota",       "Quotation", "re:",    "\"quoted\"",  "naïve"};

// Queries: words in some threads, in none, shorter than three characters, from: words, several.
const std::vector<std::string> kQueries = {"report",
                                           "REPO",
                                           "zephyr",
                                           "zeph",
                                           "caf\xC3\xA9",
                                           "CAF\xC3\xA9",
                                           "caf",
                                           "100%",
                                           "00%",
                                           "a_b",
                                           "a%b",
                                           "back\\sl",
                                           "ok",
                                           "x",
                                           "k",
                                           "\xC3\xA9t",
                                           "qqqxyzzy",
                                           "nowhere at all",
                                           "from:alice",
                                           "from:ALI",
                                           "from:al",
                                           "from:",
                                           "FROM:alice",
                                           "from:bob report",
                                           "report meeting",
                                           "ok report",
                                           "quot",
                                           "\"quoted\"",
                                           "uot",
                                           "re:",
                                           "sender",
                                           "Sender 3",
                                           "example.com",
                                           "snippet",
                                           "na\xC3\xAFve",
                                           "e_f",
                                           "zz"};

class FastStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_meta(*store, "email", "me@example.com");
    std::vector<gmail::Label> labels;
    for (const auto& id : kLabels) {
      if (!id.starts_with("Label_")) labels.push_back({id, id, "system", std::nullopt});
    }
    // Two user labels whose names differ only in case: their order is the sort's. Label_4 is
    // carried by threads but not in the list.
    labels.push_back({"Label_1", "alpha", "user", gmail::LabelColor{"#fff"}});
    labels.push_back({"Label_2", "Alpha", "user", std::nullopt});
    labels.push_back({"Label_3", "beta", "user", std::nullopt});
    db::replace_labels(*store, labels);
  }

  std::string word() { return kWords[rng() % kWords.size()]; }

  gmail::Thread random_thread(int n) {
    std::vector<gmail::Message> messages;
    int count = 1 + static_cast<int>(rng() % 3);
    static const std::vector<std::string> senders = {"Alice <alice@example.com>",
                                                     "ALICE <Alice@Example.com>",
                                                     "Bob <BOB@example.com>",
                                                     "bob <bob@example.com>",
                                                     "\"CAF\xC3\x89 100%\" <cafe@example.net>",
                                                     "me@example.com",
                                                     "Sender 3 <s3@example.org>",
                                                     "\"Caf\xC3\xA9 100%\" <cafe@example.net>",
                                                     ""};
    // Few distinct dates, so that many threads tie.
    int64_t date = 1000 + static_cast<int64_t>(rng() % 40) * 10;
    for (int m = 0; m < count; ++m) {
      std::vector<std::string> labels;
      for (const auto& l : kLabels) {
        if (rng() % 5 == 0) labels.push_back(l);
      }
      auto msg =
          from("m" + std::to_string(n) + "-" + std::to_string(m), senders[rng() % senders.size()],
               labels, date + m, word() + " " + word() + " " + word());
      msg.snippet = word() + " snippet " + word();
      messages.push_back(std::move(msg));
    }
    return thread("t" + std::to_string(n), std::move(messages));
  }

  void compare(const std::string& when) {
    SCOPED_TRACE(when);
    db::Connection& c = *store;
    std::vector<std::optional<std::string>> boxes = {std::nullopt, "ARCHIVE", "Label_9"};
    for (const auto& l : kLabels) boxes.push_back(l);
    for (const auto& box : boxes) {
      EXPECT_EQ(rows_of(db::threads(c, box)), plain_threads(c, box)) << box.value_or("all mail");
    }
    EXPECT_EQ(fast_labels(c), plain_labels(c));
    for (const auto& q : kQueries)
      EXPECT_EQ(rows_of(db::search_local(c, q)), plain_search(c, q)) << q;
    const std::string with_nul("rep\0ort", 7);
    EXPECT_EQ(rows_of(db::search_local(c, with_nul)), plain_search(c, with_nul));
    for (const char* text : {"a", "alice", "ALI", "bob@", "example", "e", "caf\xC3\xA9", "\xC3\x89",
                             "100%", "%", "_", "3 <", "nobody"}) {
      EXPECT_EQ(fast_senders(c, text), plain_senders(c, text)) << text;
    }
    // Every sender's count and newest date, not only the five that win.
    EXPECT_EQ(mail_fixture::column(c,
                                   "SELECT lower(sender) || ' ' || n || ' ' || latest FROM senders"
                                   " ORDER BY lower(sender)"),
              mail_fixture::column(c,
                                   "SELECT lower(sender) || ' ' || count(*) || ' ' || max(date)"
                                   " FROM messages GROUP BY lower(sender) ORDER BY lower(sender)"));
    EXPECT_EQ(mail_fixture::column(c,
                                   "SELECT text || ' ' || date || ' ' || n FROM sender_dates"
                                   " ORDER BY text, date"),
              mail_fixture::column(c,
                                   "SELECT sender || ' ' || date || ' ' || count(*) FROM messages"
                                   " GROUP BY sender, date ORDER BY sender, date"));
    // A trigram document per sender, under its row's id.
    EXPECT_EQ(mail_fixture::column(c, "SELECT rowid || lower(sender) FROM sender_text ORDER BY 1"),
              mail_fixture::column(c, "SELECT rowid || lower(sender) FROM senders ORDER BY 1"));
  }

  mail_fixture::Store store;
  std::mt19937 rng{20261226};
};

TEST_F(FastStore, AnswersMatchThePlainStatementsThroughChanges) {
  db::Connection& c = *store;
  constexpr int kThreads = 300;
  for (int n = 0; n < kThreads; ++n) db::upsert_thread(c, random_thread(n), rng() % 2 == 0);
  db::set_meta(c, "inbox_unread_extra", "2");
  compare("stored");

  for (int round = 0; round < 4; ++round) {
    // Read and unread, stars, labels, Trash and back, one thread at a time.
    for (int i = 0; i < 60; ++i) {
      std::string id = "t" + std::to_string(rng() % kThreads);
      std::vector<std::string> add, remove;
      for (int k = 0; k < 2; ++k) {
        (rng() % 2 ? add : remove).push_back(kLabels[rng() % kLabels.size()]);
      }
      if (!db::has_thread(c, id)) continue;
      db::change_labels(c, id, add, remove);
    }
    compare("labels changed, round " + std::to_string(round));

    // Threads stored again with new text and dates, some in one batch; some deleted.
    std::vector<gmail::Thread> again;
    for (int i = 0; i < 40; ++i) again.push_back(random_thread(static_cast<int>(rng() % kThreads)));
    again.push_back(thread("t" + std::to_string(rng() % kThreads), {}));
    std::vector<db::ThreadWrite> batch;
    for (const auto& t : again) batch.push_back({&t, rng() % 2 == 0});
    std::vector<db::BatchFailure> failures;
    size_t done = 0;
    while (done < batch.size()) {
      done += db::upsert_threads(c, std::span(batch).subspan(done), std::chrono::microseconds(500),
                                 failures);
    }
    EXPECT_TRUE(failures.empty());
    for (int i = 0; i < 10; ++i)
      db::upsert_thread(c, random_thread(kThreads + round * 10 + i), true);
    for (int i = 0; i < 5; ++i)
      db::upsert_thread(c, thread("t" + std::to_string(rng() % kThreads), {}), true);
    compare("stored again, round " + std::to_string(round));

    // Statements of the mail commands: a label deleted everywhere, a thread marked read.
    c.prepare("DELETE FROM thread_labels WHERE label_id = ?1")
        .bind(kLabels[rng() % kLabels.size()])
        .run();
    c.prepare("DELETE FROM thread_labels WHERE label_id = 'UNREAD' AND thread_id = ?1")
        .bind("t" + std::to_string(rng() % kThreads))
        .run();
    compare("label deleted, round " + std::to_string(round));
  }
  // A word in more threads than the index's answer is read whole for: the date index is walked.
  std::vector<gmail::Thread> common;
  for (int n = 0; n < 1200; ++n) {
    common.push_back(
        thread("c" + std::to_string(n),
               {from("cm" + std::to_string(n), n % 3 ? "Alice <alice@example.com>" : "",
                     {n % 4 ? "INBOX" : "TRASH"}, 1000 + n % 50, word() + " Common " + word())}));
  }
  std::vector<db::ThreadWrite> all;
  for (const auto& t : common) all.push_back({&t, false});
  std::vector<db::BatchFailure> failures;
  for (size_t done = 0; done < all.size();) {
    done += db::upsert_threads(c, std::span(all).subspan(done), std::chrono::seconds(1), failures);
  }
  for (const char* q : {"common", "COMMON ok", "common report", "from:alice common", "mmo x"}) {
    EXPECT_EQ(rows_of(db::search_local(c, q)), plain_search(c, q)) << q;
  }
  EXPECT_EQ(rows_of(db::search_local(c, "common")).size(), 100u);

  std::vector<std::string> ids;
  for (auto s = c.prepare("SELECT id FROM threads"); s.step();) ids.push_back(s.text(0));
  db::delete_threads(c, ids);
  compare("emptied");
  EXPECT_EQ(mail_fixture::count(c, "SELECT count(*) FROM label_dates"), 0);
  EXPECT_EQ(mail_fixture::count(c, "SELECT count(*) FROM thread_text"), 0);
  EXPECT_EQ(mail_fixture::count(c, "SELECT count(*) FROM senders"), 0);
}

// A batch keeps each thread all or nothing, and stores a thread whose change is queued with the
// change applied over the server's copy.
TEST_F(FastStore, BatchStoresEachThreadOnItsOwn) {
  db::Connection& c = *store;
  db::upsert_thread(c, thread("a", {from("a1", "Alice <alice@example.com>", {"INBOX"}, 1, "old")}),
                    true);
  db::upsert_thread(c, thread("q", {from("q1", "Bob <bob@example.com>", {"INBOX"}, 2, "queued")}),
                    true);
  db::add_pending(c, "q", {}, {"INBOX"}, false);
  std::vector<gmail::Thread> threads = {
      thread("a", {from("a1", "Alice <alice@example.com>", {"INBOX", "UNREAD"}, 3, "new")}),
      // Its message id belongs to thread a: the insert fails and only this thread rolls back.
      thread("b", {from("a1", "Carol <carol@example.com>", {"INBOX"}, 4, "clash")}),
      thread("q", {from("q1", "Bob <bob@example.com>", {"INBOX", "IMPORTANT"}, 5, "server copy")}),
      thread("c", {from("c1", "Dave <dave@example.com>", {"INBOX", "UNREAD"}, 6, "fresh")})};
  std::vector<db::ThreadWrite> batch;
  for (const auto& t : threads) batch.push_back({&t, true});
  std::vector<db::BatchFailure> failures;
  EXPECT_EQ(db::upsert_threads(c, batch, std::chrono::seconds(10), failures), 4u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].index, 1u);
  EXPECT_NE(failures[0].error.text().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(mail_fixture::column(c, "SELECT id || ':' || subject FROM threads ORDER BY id"),
            "a:new c:fresh q:server copy");
  EXPECT_EQ(mail_fixture::column(c, "SELECT label_id FROM thread_labels WHERE thread_id = 'q'"),
            "IMPORTANT");
  EXPECT_EQ(rows_of(db::search_local(c, "clash")), std::vector<std::string>{});
  EXPECT_EQ(rows_of(db::search_local(c, "fresh")).size(), 1u);
  EXPECT_EQ(fast_labels(c), plain_labels(c));

  // A budget already spent still takes one thread.
  std::vector<db::BatchFailure> none;
  EXPECT_EQ(db::upsert_threads(c, batch, std::chrono::microseconds(0), none), 1u);
}

// An older release reads and writes the file at version 2 and sets the version back: its
// triggers keep counts and the label/date table, and the next open rebuilds the search index
// and recounts, so that nothing it did is missed.
TEST_F(FastStore, FileHadByAnOlderReleaseIsRepaired) {
  TempDir dir;
  auto path = (dir / "mail.db").string();
  {
    auto c = db::open(path);
    db::set_meta(*c, "email", "me@example.com");
    db::upsert_thread(*c,
                      thread("a", {from("a1", "Alice <alice@example.com>", {"INBOX", "UNREAD"}, 1,
                                        "alpha report")}),
                      true);
    db::upsert_thread(*c, thread("b", {from("b1", "Bob <bob@example.com>", {"INBOX"}, 2, "beta")}),
                      true);
  }
  {
    // The older release's own statements, at version 2.
    auto c = db::Connection::open(path, SQLITE_OPEN_READWRITE);
    c->execute_batch(
        "PRAGMA foreign_keys = ON; PRAGMA user_version = 2;"
        "UPDATE threads SET subject = 'gamma letter' WHERE id = 'b';"
        "INSERT INTO threads (id, subject, sender, snippet, date, count, full, live) VALUES "
        "('c', 'delta note', 'Carol', 'carol snippet', 3, 1, 1, 1);"
        "INSERT INTO thread_labels (label_id, thread_id) VALUES ('INBOX', 'c'), ('UNREAD', 'c');"
        "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
        "refs) VALUES ('c1', 'c', 'Carol <carol@example.com>', '', '', 3, 'delta note', '', '');"
        "DELETE FROM thread_labels WHERE thread_id = 'a' AND label_id = 'UNREAD';"
        // A count spoilt by hand: the recount puts it right.
        "UPDATE label_unread SET n = 40 WHERE label_id = 'INBOX';");
  }
  auto c = db::open(path);
  EXPECT_EQ(mail_fixture::count(*c, "PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(rows_of(db::search_local(*c, "gamma")), plain_search(*c, "gamma"));
  EXPECT_EQ(rows_of(db::search_local(*c, "gamma")).size(), 1u);
  EXPECT_EQ(rows_of(db::search_local(*c, "beta")).size(), 0u);
  EXPECT_EQ(rows_of(db::search_local(*c, "from:carol")).size(), 1u);
  EXPECT_EQ(rows_of(db::threads(*c, std::string("INBOX"))),
            plain_threads(*c, std::string("INBOX")));
  db::replace_labels(*c, {{"INBOX", "INBOX", "system", std::nullopt}});
  EXPECT_EQ(fast_labels(*c), plain_labels(*c));
  EXPECT_NE(fast_labels(*c)[0].find("\"unread\":1"), std::string::npos);

  // Opening again at the current version rebuilds nothing and changes nothing.
  std::string before = mail_fixture::column(*c, "SELECT label_id || n FROM label_unread");
  c.reset();
  c = db::open(path);
  EXPECT_EQ(mail_fixture::column(*c, "SELECT label_id || n FROM label_unread"), before);
}

// An older release that changed a few threads leaves the other search documents right: the
// rebuild writes again only those that differ, drops those of no thread, and ends with the
// documents a rebuild from nothing makes.
TEST_F(FastStore, ARebuildAfterAFewChangesEndsWithTheDocumentsOfARebuildFromNothing) {
  db::Connection& c = *store;
  for (int n = 0; n < 300; ++n) db::upsert_thread(c, random_thread(n), rng() % 2 == 0);
  c.execute_batch(
      "PRAGMA user_version = 2;"
      "UPDATE threads SET subject = 'gamma zephyr letter' WHERE id IN ('t3', 't150');"
      "UPDATE messages SET sender = 'Zed <zed@example.com>' WHERE thread_id = 't7';"
      "INSERT INTO threads (id, subject, sender, snippet, date, count, full, live) VALUES "
      "('new', 'delta report', 'Carol', 'carol snippet', 3, 1, 1, 1);"
      "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
      "refs) VALUES ('new1', 'new', 'Carol <carol@example.com>', '', '', 3, 'delta', '', '');"
      "INSERT INTO thread_text (rowid, subject, snippet, senders) VALUES (99999, 'orphan', '', "
      "'');");
  const std::string docs =
      "SELECT rowid || '|' || quote(subject) || '|' || quote(snippet) || '|' || quote(senders)"
      " FROM thread_text ORDER BY rowid";
  const std::string path = (store.dir / "mail.db").string();
  store.conn = db::open(path);
  compare("a few threads changed");
  const std::string rebuilt = mail_fixture::column(*store, docs);

  (*store).execute_batch("PRAGMA user_version = 2; DELETE FROM thread_text;");
  store.conn = db::open(path);
  EXPECT_EQ(mail_fixture::column(*store, docs), rebuilt);
  EXPECT_EQ(mail_fixture::count(*store, "SELECT count(*) FROM thread_text"),
            mail_fixture::count(*store, "SELECT count(*) FROM threads"));
}

// A batch writes its search documents and its senders' changes at its end: each thread's last
// write counts, a thread deleted in the batch keeps no document, the documents are those a rebuild
// from nothing makes and the senders tables those a count of the messages gives.
TEST_F(FastStore, ABatchLeavesTheDocumentsAndSendersOfEachThreadsLastWrite) {
  auto a = [](const char* subject) {
    return thread("a", {from("a1", "Alice <alice@example.com>", {"INBOX"}, 1, subject)});
  };
  const gmail::Thread fresh = thread("n", {from("n1", "Nina <nina@example.com>", {}, 9, "novel")});
  struct Case {
    const char* name;
    std::vector<gmail::Thread> batch;
    size_t documents;
  };
  const Case cases[] = {
      {"changed, then back as it was", {a("zephyr plans"), a("old plans")}, 2},
      {"changed, then deleted", {a("zephyr plans"), thread("a", {})}, 1},
      {"deleted, then stored again", {thread("a", {}), a("zephyr plans")}, 2},
      {"a new thread beside a changed one", {fresh, a("zephyr plans")}, 3},
      {"a sender's only thread deleted, then stored again",
       {thread("b", {}), thread("b", {from("b1", "BOB <bob@example.com>", {}, 2, "beta")})},
       2},
      {"a sender's only thread stored, then deleted", {fresh, thread("n", {})}, 2},
  };
  const std::string docs =
      "SELECT rowid || '|' || quote(subject) || '|' || quote(senders) FROM thread_text"
      " ORDER BY rowid";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mail_fixture::Store s;
    db::upsert_thread(*s, a("old plans"), true);
    db::upsert_thread(*s, thread("b", {from("b1", "Bob <bob@example.com>", {}, 2, "beta")}), true);
    std::vector<db::ThreadWrite> batch;
    for (const auto& t : c.batch) batch.push_back({&t, true});
    std::vector<db::BatchFailure> failures;
    EXPECT_EQ(db::upsert_threads(*s, batch, std::chrono::seconds(10), failures), c.batch.size());
    EXPECT_TRUE(failures.empty());
    const std::string written = mail_fixture::column(*s, docs);
    EXPECT_EQ(mail_fixture::count(*s, "SELECT count(*) FROM thread_text"),
              static_cast<int64_t>(c.documents));
    for (const char* word : {"zephyr", "plans", "novel", "beta"}) {
      EXPECT_EQ(rows_of(db::search_local(*s, word)), plain_search(*s, word)) << word;
    }
    EXPECT_EQ(mail_fixture::column(*s, "SELECT sender || n || latest FROM senders ORDER BY 1"),
              mail_fixture::column(*s,
                                   "SELECT (SELECT m.sender FROM messages m WHERE lower(m.sender) ="
                                   " lower(x.sender) ORDER BY m.date DESC LIMIT 1) || count(*) ||"
                                   " max(date) FROM messages x GROUP BY lower(sender) ORDER BY 1"));
    EXPECT_EQ(mail_fixture::column(*s, "SELECT text || date || n FROM sender_dates ORDER BY 1"),
              mail_fixture::column(*s,
                                   "SELECT sender || date || count(*) FROM messages"
                                   " GROUP BY sender, date ORDER BY 1"));
    // The documents ignore ASCII case, as the index does.
    EXPECT_EQ(mail_fixture::column(*s, "SELECT rowid || lower(sender) FROM sender_text ORDER BY 1"),
              mail_fixture::column(*s, "SELECT rowid || lower(sender) FROM senders ORDER BY 1"));

    (*s).execute_batch("PRAGMA user_version = 2; DELETE FROM thread_text;");
    s.conn = db::open((s.dir / "mail.db").string());
    EXPECT_EQ(mail_fixture::column(*s, docs), written);
  }
}

// The steps a migration reports while it rebuilds.
struct Steps {
  std::vector<std::pair<int64_t, int64_t>> seen;
  db::OpenProgress hear() {
    return [this](int64_t done, int64_t total) { seen.emplace_back(done, total); };
  }
  // From 0 to the total, never backwards.
  bool whole() const {
    if (seen.empty() || seen.front().first != 0) return false;
    for (size_t i = 1; i < seen.size(); ++i) {
      if (seen[i].first < seen[i - 1].first || seen[i].second != seen[0].second) return false;
    }
    return seen.back().first == seen.back().second;
  }
};

// A process killed in the middle of an upgrade, with half of it already written to the journal,
// leaves the file as it was; the next open upgrades again and every answer is right. Both from
// version 2 (as an older release leaves the file: everything rebuilt) and from version 3, the
// release before the senders table (only that is built).
TEST_F(FastStore, AnUpgradeKilledHalfWayLosesNothingAndTheNextOpenUpgradesAgain) {
  for (int n = 0; n < 300; ++n) db::upsert_thread(*store, random_thread(n), rng() % 2 == 0);
  const std::filesystem::path path = store.dir / "mail.db";
  const std::filesystem::path wal = path.string() + "-wal";
  struct Case {
    int64_t version;
    const char* leaves;  // what the release of that version leaves behind
  };
  const Case cases[] = {
      {2,
       "PRAGMA user_version = 2; DELETE FROM label_dates WHERE label_id = 'INBOX';"
       "UPDATE label_unread SET n = 40; UPDATE senders SET n = 40, latest = 0;"
       "DELETE FROM sender_dates WHERE date > 1200;"},
      {3, "DROP TABLE senders; DROP TABLE sender_dates; PRAGMA user_version = 3;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from version " + std::to_string(c.version));
    (*store).execute_batch(std::string(c.leaves) + "PRAGMA wal_checkpoint(TRUNCATE);");
    const std::string schema = mail_fixture::column(*store, "SELECT name FROM sqlite_master");
    store.conn.reset();
    ASSERT_FALSE(std::filesystem::exists(wal));

    int halfway[2];
    ASSERT_EQ(pipe(halfway), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto conn = db::connect(path.string());
      db::migrate(*conn, [&](int64_t done, int64_t total) {
        if (done * 2 < total) return;
        sqlite3_db_cacheflush(conn->raw());  // the pages written so far reach the journal
        (void)!write(halfway[1], "x", 1);
        pause();
      });
      _exit(0);
    }
    close(halfway[1]);
    char byte = 0;
    ASSERT_EQ(read(halfway[0], &byte, 1), 1);
    close(halfway[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(std::filesystem::exists(wal));
    EXPECT_GT(std::filesystem::file_size(wal), 0u);

    store.conn = db::connect(path.string());
    EXPECT_EQ(db::schema_version(*store), c.version);
    EXPECT_EQ(mail_fixture::column(*store, "SELECT name FROM sqlite_master"), schema);
    Steps steps;
    db::migrate(*store, steps.hear());
    EXPECT_TRUE(steps.whole());
    EXPECT_EQ(db::schema_version(*store), db::kSchemaVersion);
    compare("upgraded after the kill");

    // At the current version there is nothing to rebuild, and nothing is reported.
    store.conn = db::connect(path.string());
    Steps none;
    db::migrate(*store, none.hear());
    EXPECT_TRUE(none.seen.empty());
    compare("opened again");
  }
}

}  // namespace
