/*
 * Checks the small records kept beside the mail: key-value settings, the queue of pending label
 * changes, and the note of which labels the AI put on a thread. Some rows go in through the
 * functions and some as raw SQL, which can plant damaged lists. record_ai_labels ties the parts
 * together: it changes the thread's labels, records them as the AI's and, if asked, queues the
 * change. The last test drops tables to see how the functions answer when their statements fail.
 */
#include <gtest/gtest.h>

#include "db/db.h"

namespace {

// googletest builds a new fixture object for each test, so each starts with a fresh in-memory
// database and no rows pass between tests.
class Meta : public ::testing::Test {
 protected:
  std::unique_ptr<db::Connection> conn = db::open(":memory:");
};

TEST_F(Meta, ValuesAreReplacedAndAbsentKeysAnswerNone) {
  EXPECT_EQ(db::get_meta(*conn, "history_id"), std::nullopt);
  db::set_meta(*conn, "history_id", "100");
  db::set_meta(*conn, "history_id", "200");
  EXPECT_EQ(db::get_meta(*conn, "history_id"), "200");
  // A key stored with an empty value is present: it answers an empty string, not nullopt.
  db::set_meta(*conn, "more:INBOX", "");
  EXPECT_EQ(db::get_meta(*conn, "more:INBOX"), "");
}

TEST_F(Meta, QueuedChangesComeBackInOrderWithCompactLists) {
  int64_t a = db::add_pending(*conn, "t1", {}, {"INBOX", "UNREAD"}, false);
  int64_t b = db::add_pending(*conn, "t2", {"Label_1"}, {}, true);
  EXPECT_LT(a, b);
  // Reads the stored text itself, since pending_op_row would hide its form: an empty list is
  // written as [] and not as NULL, and no space follows the comma.
  auto raw = conn->prepare("SELECT add_labels, remove_labels FROM pending_ops WHERE seq = ?1");
  raw.bind(a);
  ASSERT_TRUE(raw.step());
  EXPECT_EQ(raw.text(0), "[]");
  EXPECT_EQ(raw.text(1), R"(["INBOX","UNREAD"])");

  // Plants lists by hand. Text that is not JSON and an array of numbers both read as an empty
  // list, and the valid list beside the damaged one is still returned.
  conn->execute_batch(
      "INSERT INTO pending_ops (thread_id, add_labels, remove_labels, trash) VALUES"
      " ('t3', '[\"X\"]', 'oops', 0), ('t4', '[1]', '{}', 0)");
  std::vector<db::PendingOp> ops;
  for (auto s = conn->prepare(db::kPendingOpsQuery); s.step();)
    ops.push_back(db::pending_op_row(s));
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].thread_id, "t1");
  EXPECT_EQ(ops[0].remove, (std::vector<std::string>{"INBOX", "UNREAD"}));
  EXPECT_FALSE(ops[0].trash);
  EXPECT_EQ(ops[1].add, std::vector<std::string>{"Label_1"});
  EXPECT_TRUE(ops[1].trash);
  EXPECT_EQ(ops[2].add, std::vector<std::string>{"X"});
  EXPECT_TRUE(ops[2].remove.empty());
  EXPECT_TRUE(ops[3].add.empty());
  // seq is 2 because t2 was the second insert into an empty table.
  EXPECT_EQ(base::dump_json(db::to_json(ops[1])),
            R"({"seq":2,"thread_id":"t2","add":["Label_1"],"remove":[],"trash":true})");
}

TEST_F(Meta, ThreadQuestions) {
  conn->execute_batch(
      "INSERT INTO threads (id, subject, sender, snippet, date, count, full) VALUES"
      " ('full','','','',0,1,1), ('meta','','','',0,1,0);"
      "INSERT INTO ai_labels VALUES ('full', 'Label_2', 1), ('full', 'Label_1', 2);");
  db::add_pending(*conn, "meta", {"STARRED"}, {}, false);

  struct Case {
    const char* thread;
    bool stored, full, pending;
  };
  // The first thread has its bodies and no queued change, the second the reverse, so mixing up the
  // questions would show; an unknown thread answers false to all three.
  const Case cases[] = {
      {"full", true, true, false},
      {"meta", true, false, true},
      {"absent", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::has_thread(*conn, c.thread), c.stored) << c.thread;
    EXPECT_EQ(db::is_full(*conn, c.thread), c.full) << c.thread;
    EXPECT_EQ(db::has_pending(*conn, c.thread), c.pending) << c.thread;
  }
  auto labels = db::ai_labels(*conn, "full");
  // Sorted first, so the test does not depend on the order in which ai_labels returns its rows.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Label_1", "Label_2"}));
  EXPECT_TRUE(db::ai_labels(*conn, "meta").empty());
}

TEST_F(Meta, AiLabelsAreRecordedOnlyWhereTheThreadLackedThem) {
  // Thread a already carries Label_2 and b has no labels. The raw insert writes nothing to
  // ai_labels, so Label_2 does not count as the AI's.
  conn->execute_batch(
      "INSERT INTO threads (id, subject, sender, snippet, date, count, full) VALUES"
      " ('a','','','',0,1,0), ('b','','','',0,1,0);"
      "INSERT INTO thread_labels (label_id, thread_id) VALUES ('INBOX','a'), ('Label_2','a');");
  // Gives each record as label@time, so a changed time shows as well as a changed label.
  auto rows = [&](const char* thread) {
    std::vector<std::string> out;
    auto stmt = conn->prepare("SELECT label_id, at FROM ai_labels WHERE thread_id = ?1 ORDER BY 1");
    stmt.bind(std::string(thread));
    while (stmt.step()) out.push_back(stmt.text(0) + "@" + std::to_string(stmt.int64(1)));
    return out;
  };
  auto labels = [&](const char* thread) {
    std::vector<std::string> out;
    auto stmt = conn->prepare("SELECT label_id FROM thread_labels WHERE thread_id = ?1 ORDER BY 1");
    stmt.bind(std::string(thread));
    while (stmt.step()) out.push_back(stmt.text(0));
    return out;
  };

  // The user had put Label_2 on: only Label_1 is the AI's, once, and only it is queued.
  auto change = db::record_ai_labels(*conn, "a", {"Label_1", "Label_2", "Label_1"}, 5, true);
  EXPECT_EQ(change.ids, std::vector<std::string>{"a"});
  ASSERT_EQ(change.seqs.size(), 1u);
  auto ops = db::pending_ops(*conn);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].add, std::vector<std::string>{"Label_1"});
  EXPECT_TRUE(ops[0].remove.empty());
  EXPECT_EQ(labels("a"), (std::vector<std::string>{"INBOX", "Label_1", "Label_2"}));
  EXPECT_EQ(rows("a"), std::vector<std::string>{"Label_1@5"});

  // Nothing new: no change, no queue row, the record keeps its time.
  change = db::record_ai_labels(*conn, "a", {"Label_2", "Label_1"}, 9, true);
  EXPECT_TRUE(change.ids.empty());
  EXPECT_TRUE(change.seqs.empty());
  EXPECT_EQ(db::pending_ops(*conn).size(), 1u);
  EXPECT_EQ(rows("a"), std::vector<std::string>{"Label_1@5"});

  // A thread that is not stored gets nothing; without the queue nothing is queued.
  EXPECT_TRUE(db::record_ai_labels(*conn, "gone", {"Label_1"}, 7, true).ids.empty());
  EXPECT_TRUE(rows("gone").empty());
  change = db::record_ai_labels(*conn, "b", {"Label_1"}, 7, false);
  EXPECT_EQ(change.ids, std::vector<std::string>{"b"});
  EXPECT_TRUE(change.seqs.empty());
  EXPECT_EQ(db::pending_ops(*conn).size(), 1u);

  // Clearing works per thread: the record of b is still there afterwards.
  db::clear_ai_labels(*conn, "a");
  EXPECT_TRUE(rows("a").empty());
  EXPECT_EQ(rows("b"), std::vector<std::string>{"Label_1@7"});
}

TEST_F(Meta, DatabaseFailuresAnswerTheSafeValue) {
  // Without the tables every statement fails: has_pending then says "queued" (a new change waits
  // behind whatever might be there) and is_full says "full" (bodies are never dropped).
  conn->execute_batch(
      "DROP TABLE pending_ops; DROP TABLE ai_labels; DROP TABLE thread_labels;"
      "DROP TABLE attachments; DROP TABLE messages; DROP TABLE threads;");
  EXPECT_TRUE(db::has_pending(*conn, "t"));
  EXPECT_TRUE(db::is_full(*conn, "t"));
  // These pass the failure on to the caller: a false or an empty list would look like a real
  // answer.
  EXPECT_THROW(db::has_thread(*conn, "t"), base::Error);
  EXPECT_THROW(db::add_pending(*conn, "t", {}, {}, false), base::Error);
  EXPECT_THROW(db::ai_labels(*conn, "t"), base::Error);
}

}  // namespace
