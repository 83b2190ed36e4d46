/*
 * Checks how threads are downloaded from the fake Gmail server into an account's store: how many
 * downloads run at once, what is stored or removed, which failures are reported and when
 * mail-changed is announced. Each test gets a fresh app and a Gmail client from the fixture, puts
 * threads on the server, and calls fetch, fetch_threads or refetch directly. Where timing matters,
 * the call runs on the pool while the server holds chosen requests; the test waits for them to
 * arrive and releases them in a set order, so the interleaving does not depend on sleeping.
 */
#include "mail/fetch.h"

#include "core/queue.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::FakeGmail;
using testing_support::TestApp;

std::string id(int i) { return "t" + std::to_string(i); }

// Answers -1 when the query yields no row, so that case cannot pass for a count of zero.
int64_t count(Account& account, const std::string& sql) {
  auto conn = account.db();
  auto stmt = conn->prepare(sql);
  return stmt.step() ? stmt.int64(0) : -1;
}

class Fetch : public ::testing::Test {
 protected:
  // Threads t1..tn on the server.
  void serve(int n) {
    for (int i = 1; i <= n; ++i)
      t.mailbox().add_thread(fakes::one_message_thread(id(i), {"INBOX"}, 1000 + i));
  }
  // Both ends are included: items(1, 60) gives sixty items. `full` sets the depth asked for each
  // of them.
  std::vector<FetchItem> items(int from, int to, bool full = false) {
    std::vector<FetchItem> out;
    for (int i = from; i <= to; ++i) out.push_back({id(i), full});
    return out;
  }

  // t has to stay declared before gmail: members are initialised in this order, and gmail's
  // initialiser uses t.
  TestApp t;
  gmail::Gmail gmail = t.app->gmail(t.account());
};

TEST_F(Fetch, NeverMoreThanFourDownloadsInFlight) {
  serve(10);
  t.gmail.hold("GET", "/threads/*", "get", FakeGmail::kEvery);
  // Later waits are relative to this count, so requests made earlier do not matter.
  const size_t before = t.gmail.server().request_count();
  auto task =
      t.runtime.pool().spawn([&] { return fetch(*t.app, t.account(), gmail, items(1, 10)); });

  ASSERT_TRUE(t.gmail.server().wait_held("get", 4));
  EXPECT_EQ(t.gmail.count("GET", "/threads/*"), 4u);
  // One finishes, one more starts.
  for (size_t k = 1; k <= 6; ++k) {
    // Each release frees one lane for the next thread: after k releases 4 + k requests have
    // arrived, and k = 6 makes all ten. Four are then still held and are let go together below.
    t.gmail.server().release("get");
    ASSERT_TRUE(t.gmail.server().wait_for_requests(before + 4 + k));
  }
  t.gmail.server().release("get", 4);
  EXPECT_TRUE(task.get().empty());
  // Waiting for four held requests shows only that four were reached; the peak shows that the
  // whole run never went above it.
  EXPECT_EQ(t.gmail.server().peak_in_flight(), 4u);
  EXPECT_EQ(count(t.account(), "SELECT count(*) FROM threads"), 10);
}

TEST_F(Fetch, SixtyItemsAnnounceTwiceWhateverTheirOutcome) {
  serve(50);  // t51..t55 are unknown (404), t56..t60 refused
  for (int i = 56; i <= 60; ++i)
    t.gmail.fail("GET", "/threads/" + id(i), FakeGmail::error(400, "Bad"));
  testing::internal::CaptureStderr();
  auto failures = fetch(*t.app, t.account(), gmail, items(1, 60));
  testing::internal::GetCapturedStderr();
  // Of sixty items fifty are stored, five are gone from the server and five are refused. Only the
  // refused ones are failures; a 404 is an answer, not an error.
  EXPECT_EQ(failures.size(), 5u);
  EXPECT_EQ(t.events.count("mail-changed"), 2u);

  // Starts the count again, so the zero below speaks for the empty list alone.
  t.events.clear();
  EXPECT_TRUE(fetch(*t.app, t.account(), gmail, {}).empty());
  EXPECT_EQ(t.events.count("mail-changed"), 0u);
}

// Downloads are stored in batches; a thread the store refuses (its message id is stored under
// another thread) fails alone and the rest of its batch is stored.
TEST_F(Fetch, AThreadTheStoreRefusesFailsAlone) {
  serve(30);
  {
    auto conn = t.account().db();
    gmail::Message clash;
    // This is the id the served t7 gives its own message. Stored under "other" beforehand, it
    // makes the later insert of t7 break the UNIQUE constraint.
    clash.id = "t7-m1";
    clash.internalDate = "5";
    db::upsert_thread(*conn, gmail::Thread{"other", {clash}}, false);
  }
  testing::internal::CaptureStderr();
  auto failures = fetch(*t.app, t.account(), gmail, items(1, 30));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].id, "t7");
  EXPECT_NE(failures[0].error.text().find("UNIQUE constraint failed: messages.id"),
            std::string::npos);
  EXPECT_NE(log.find("thread t7: "), std::string::npos);
  // 29 fetched threads and the one already there.
  EXPECT_EQ(count(t.account(), "SELECT count(*) FROM threads"), 30);
  // The failed thread leaves no row of its own behind, although the rest of the batch went in.
  EXPECT_EQ(count(t.account(), "SELECT count(*) FROM threads WHERE id = 't7'"), 0);
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
}

TEST_F(Fetch, AThreadGoneFromTheServerLeavesTheStoreWithEverythingOfIt) {
  serve(2);
  t.store(0, "t1", true);
  t.store(0, "t2", true);
  {
    auto conn = t.account().db();
    // Written by hand so that this table has something to lose; without the row its zero count
    // would prove nothing.
    conn->prepare("INSERT INTO ai_labels (thread_id, label_id, at) VALUES ('t1', 'Label_1', 5)")
        .run();
  }
  t.mailbox().delete_thread("t1");

  // t1 answers 404, which removes it here and is not reported as a failure.
  EXPECT_TRUE(fetch(*t.app, t.account(), gmail, items(1, 2, true)).empty());
  for (const char* table : {"threads", "messages", "thread_labels", "ai_labels"}) {
    EXPECT_EQ(
        count(t.account(), std::string("SELECT count(*) FROM ") + table + " WHERE " +
                               (std::string(table) == "threads" ? "id" : "thread_id") + " = 't1'"),
        0)
        << table;
  }
  EXPECT_EQ(t.stored_labels(0, "t2"), "INBOX");
}

// The user archived t1 locally; the change waits in the queue. The server's copy, downloaded
// before or while the change is made, must not undo it, nor be lost itself.
TEST_F(Fetch, AThreadWithAQueuedChangeIsStoredWithTheChangeOverTheServersCopy) {
  serve(2);
  t.store(0, "t1", false);
  t.store(0, "t2", false);
  t.mailbox().change_labels("t1", {"IMPORTANT"}, {});  // another client's change
  t.mailbox().change_labels("t2", {"UNREAD"}, {});     // t2 has no queued change: stored as served
  // Holding the download of t1 opens a gap in which the local change is made while the request is
  // under way.
  t.gmail.hold("GET", "/threads/t1", "t1");
  auto task =
      t.runtime.pool().spawn([&] { return fetch(*t.app, t.account(), gmail, items(1, 2)); });

  ASSERT_TRUE(t.gmail.server().wait_held("t1", 1));
  {
    auto conn = t.account().db();
    // The change goes into the store and into the queue, as a local archive would. The download
    // has to find it in the queue when it stores t1.
    db::change_labels(*conn, "t1", {"STARRED"}, {"INBOX"});
    db::add_pending(*conn, "t1", {"STARRED"}, {"INBOX"}, false);
  }
  t.gmail.server().release("t1");

  EXPECT_TRUE(task.get().empty());
  // One request is enough: the change is laid over the downloaded copy instead of fetching again.
  EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
  // The server has INBOX and IMPORTANT; the queued change adds STARRED and takes INBOX off, which
  // leaves IMPORTANT and STARRED.
  EXPECT_EQ(t.stored_labels(0, "t1"), "IMPORTANT STARRED");
  EXPECT_EQ(t.stored_labels(0, "t2"), "INBOX UNREAD");
}

TEST_F(Fetch, FetchThreadsThrowsTheFailureThatFinishedFirst) {
  serve(5);
  t.store(0, "t1", true);
  // t2 fails late, t3 at once; t3's lane then starts t5, which shows t3 was handled.
  t.gmail.hold("GET", "/threads/t1", "rest");
  // t1 and t4 share the gate "rest" and keep two of the four lanes busy, so only t3's lane can
  // take t5.
  t.gmail.hold("GET", "/threads/t4", "rest");
  auto late = FakeGmail::error(400, "second");
  late.gate = "late";
  t.gmail.fail("GET", "/threads/t2", late);
  t.gmail.fail("GET", "/threads/t3", FakeGmail::error(403, "third"));

  const size_t before = t.gmail.server().request_count();
  testing::internal::CaptureStderr();
  auto task = t.runtime.pool().spawn([&] {
    fetch_threads(*t.app, t.account(), gmail, {"t1", "t2", "t3", "t4", "t5"});
  });
  // The fifth request must have arrived before "late" opens; otherwise t2 could finish first and
  // its error would be thrown.
  ASSERT_TRUE(t.gmail.server().wait_for_requests(before + 5));
  ASSERT_EQ(t.gmail.count("GET", "/threads/t5"), 1u);
  t.gmail.server().release("late");
  t.gmail.server().release("rest", 2);
  try {
    task.get();
    ADD_FAILURE() << "fetch_threads succeeded";
  } catch (const base::Error& e) {
    // The error thrown is t3's, the first to finish, not t2's, the first in the list. Both are
    // logged, as the checks on stderr show.
    EXPECT_EQ(e.text().rfind("Gmail API 403: ", 0), 0u) << e.text();
    EXPECT_NE(e.text().find("third"), std::string::npos);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("me@example.com thread t3: Gmail API 403: "), std::string::npos) << err;
  EXPECT_NE(err.find("me@example.com thread t2: Gmail API 400: "), std::string::npos) << err;
  // Each thread keeps the depth it is stored in.
  EXPECT_EQ(t.gmail.requests("GET", "/threads/t1")[0].param("format"), "full");
  EXPECT_EQ(t.gmail.requests("GET", "/threads/t5")[0].param("format"), "metadata");
}

TEST_F(Fetch, RefetchKeepsTheDepthAndAnnounces) {
  serve(1);
  t.store(0, "t1", true);
  t.mailbox().change_labels("t1", {"STARRED"}, {});
  // No depth is passed: refetch takes it from the stored thread.
  refetch(*t.app, t.account(), gmail, "t1");
  EXPECT_EQ(t.gmail.requests("GET", "/threads/t1")[0].param("format"), "full");
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX STARRED");
  EXPECT_EQ(t.events.count("mail-changed"), 1u);

  // A failed download changes nothing and says nothing.
  t.gmail.fail("GET", "/threads/t1", FakeGmail::error(400, "Bad"));
  // refetch returns normally here; the failure does not reach the caller as an exception.
  refetch(*t.app, t.account(), gmail, "t1");
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX STARRED");
}

}  // namespace
