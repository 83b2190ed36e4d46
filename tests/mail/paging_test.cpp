// load_more and mark_all_read, through the dispatcher.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::FakeGmail;
using testing_support::TestApp;

constexpr const char* kMe = "me@example.com";

// Empty when the key was never written, which tells a mailbox that has no position yet from one
// that is "done".
std::optional<std::string> meta(TestApp& t, const std::string& key) {
  auto conn = t.account().db();
  return db::get_meta(*conn, key);
}

bool stored(TestApp& t, const std::string& id) {
  auto conn = t.account().db();
  return db::has_thread(*conn, id);
}

// Threads "t{n}" dated n, for n in [first, last], with the labels.
void add_threads(TestApp& t, int first, int last, const std::vector<std::string>& labels) {
  for (int n = first; n <= last; ++n) {
    t.mailbox().add_thread(fakes::one_message_thread("t" + std::to_string(n), labels, n));
  }
}

TEST(LoadMore, ReadsAtMostFivePagesUntilOneBringsNewThreads) {
  TestApp t;
  add_threads(t, 1, 400, {"INBOX"});
  // The listing is newest first, so the 250 stored threads t400 to t151 fill exactly the first
  // five pages of 50.
  for (int n = 151; n <= 400; ++n) t.store(0, "t" + std::to_string(n), false);

  auto first = t.call("load_more", {{"label", "INBOX"}});
  ASSERT_TRUE(first.ok) << first.text;
  // The answer is a pair: the number of threads that were new, and whether there is more to load.
  // Here five pages brought nothing new, but the listing goes on.
  EXPECT_EQ(first.text, "[0,true]");
  auto pages = t.gmail.requests("GET", "/threads");
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages[0].param("maxResults"), "50");
  EXPECT_EQ(pages[0].param("labelIds"), "INBOX");
  EXPECT_EQ(pages[0].param("q"), "");
  EXPECT_FALSE(pages[0].param("pageToken"));
  EXPECT_FALSE(pages[0].param("includeSpamTrash"));
  // The fake's page token is the number of threads already listed: the fifth page starts after
  // 200, and the stored position 250 is where the next call begins.
  EXPECT_EQ(pages[4].param("pageToken"), "200");
  EXPECT_EQ(meta(t, "more:INBOX"), "250");

  // Resumes at 250 and reads t150 to t101. All 50 are new, so one page is enough and the call
  // stops there.
  auto second = t.call("load_more", {{"label", "INBOX"}});
  EXPECT_EQ(second.text, "[50,true]");
  EXPECT_EQ(t.gmail.count("GET", "/threads"), 6u);
  EXPECT_EQ(t.gmail.requests("GET", "/threads/t101")[0].param("format"), "metadata");
  EXPECT_TRUE(stored(t, "t101"));
  EXPECT_FALSE(stored(t, "t100"));
  EXPECT_EQ(meta(t, "more:INBOX"), "300");
  // A lower bound, since a call may announce more than once.
  EXPECT_GE(t.events.count("mail-changed"), 2u);
}

TEST(LoadMore, TheMailboxDecidesTheListingAndItsKey) {
  struct Case {
    base::Json label;
    std::string key;
    gmail::Query params;  // beside maxResults
  };
  // A label given by name is resolved first, so both the request and the key use Label_1. SPAM and
  // TRASH need includeSpamTrash, as Gmail leaves them out of listings otherwise.
  const Case cases[] = {
      {nullptr, "more:ALL", {{"q", ""}}},
      {"ARCHIVE", "more:ARCHIVE", {{"q", "-in:inbox -in:drafts -in:spam -in:trash"}}},
      {"SPAM", "more:SPAM", {{"q", ""}, {"labelIds", "SPAM"}, {"includeSpamTrash", "true"}}},
      {"TRASH", "more:TRASH", {{"q", ""}, {"labelIds", "TRASH"}, {"includeSpamTrash", "true"}}},
      {"name:Work", "more:Label_1", {{"q", ""}, {"labelIds", "Label_1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.dump());
    TestApp t;
    {
      auto conn = t.account().db();
      db::insert_label(*conn, gmail::Label{"Label_1", "Work", "user", std::nullopt});
    }
    auto answer = t.call("load_more", {{"label", c.label}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "[0,false]");
    auto pages = t.gmail.requests("GET", "/threads");
    ASSERT_EQ(pages.size(), 1u);
    gmail::Query sent;
    // The page size is dropped because it is the same in these cases; the remaining pairs are
    // compared with those of the case.
    for (const auto& pair : pages[0].query) {
      if (pair.first != "maxResults") sent.push_back(pair);
    }
    EXPECT_EQ(sent, c.params);
    // The server has no threads, so the first page is also the last and the position becomes
    // "done".
    EXPECT_EQ(meta(t, c.key), "done");

    // "done" is final: no further request.
    EXPECT_EQ(t.call("load_more", {{"label", c.label}}).text, "[0,false]");
    EXPECT_EQ(t.gmail.count("GET", "/threads"), 1u);
  }
}

TEST(LoadMore, MailboxesWithoutAListingAnswerNothingFetched) {
  {
    TestApp t;
    EXPECT_EQ(t.call("load_more", {{"label", "SCHEDULED"}}).text, "[0,false]");
    // A name without a label must end here. Listing without a label filter would load the whole
    // mailbox instead.
    EXPECT_EQ(t.call("load_more", {{"label", "name:Nope"}}).text, "[0,false]");
    EXPECT_EQ(t.gmail.count("*", "*"), 0u);
    EXPECT_EQ(t.events.count("mail-changed"), 2u);
  }
  TestApp demo{{.demo = true}};
  // No account matches, so nothing is announced, unlike the two calls above, which had an account
  // but no listing.
  auto answer = demo.call("load_more", {{"accounts", {"nobody@x.org"}}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[0,false]");
  EXPECT_EQ(demo.events.count("mail-changed"), 0u);
}

// A failed fetch leaves the position where it was, so the page is read again next time.
TEST(LoadMore, APageWhoseFetchFailedIsReadAgain) {
  TestApp t;
  add_threads(t, 1, 3, {"INBOX"});
  // Fails once, so the second load_more below gets the thread.
  t.gmail.fail("GET", "/threads/t2", FakeGmail::error(400, "Bad"));
  auto failed = t.call("load_more", {{"label", "INBOX"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Gmail API 400: " + FakeGmail::error(400, "Bad").body);
  // Had the position moved on, t2 would be skipped for good.
  EXPECT_FALSE(meta(t, "more:INBOX"));
  EXPECT_TRUE(stored(t, "t3"));

  auto again = t.call("load_more", {{"label", "INBOX"}});
  // Only t2 is new this time: the failed call had already stored t3 and t1, and reading the page
  // again does not count them twice.
  EXPECT_EQ(again.text, "[1,false]");
  EXPECT_TRUE(stored(t, "t2"));
  EXPECT_EQ(meta(t, "more:INBOX"), "done");
}

class MarkAllRead : public ::testing::Test {
 protected:
  // 1,500 unread threads on the server; the newest three stored here.
  void SetUp() override {
    add_threads(t, 1, 1500, {"INBOX", "UNREAD"});
    for (const char* id : {"t1500", "t1499", "t1498"}) t.store(0, id, false);
  }

  // Reads the fake mailbox directly, so it also covers the threads that were never stored here.
  size_t unread_on_server() {
    size_t n = 0;
    for (int i = 1; i <= 1500; ++i) {
      auto labels = t.mailbox().labels_of("t" + std::to_string(i));
      n += std::find(labels.begin(), labels.end(), "UNREAD") != labels.end();
    }
    return n;
  }

  TestApp t;
};

TEST_F(MarkAllRead, ChangesTheStoreThenEveryUnreadMessageInBatchesOfAThousand) {
  auto answer = t.call("mark_all_read", {{"label", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(t.stored_labels(0, "t1500"), "INBOX");
  auto list = t.gmail.requests("GET", "/messages");
  ASSERT_FALSE(list.empty());
  // A null label means all mail, but spam and trash are left out and stay unread.
  EXPECT_EQ(list[0].param("q"), "-in:spam -in:trash");
  EXPECT_EQ(list[0].param("labelIds"), "UNREAD");
  auto batches = t.gmail.requests("POST", "/messages/batchModify");
  // Gmail takes at most 1,000 ids in one batchModify. Each thread has one message, so 1,500 unread
  // ones make a batch of 1,000 and one of 500.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(base::parse_json(batches[0].body)["ids"].size(), 1000u);
  EXPECT_EQ(base::parse_json(batches[1].body)["ids"].size(), 500u);
  EXPECT_EQ(base::parse_json(batches[1].body)["removeLabelIds"], base::Json({"UNREAD"}));
  // The 1,497 threads that are not stored here are read on the server too.
  EXPECT_EQ(unread_on_server(), 0u);
  EXPECT_TRUE(t.pending().empty());
}

TEST_F(MarkAllRead, ARefusalFetchesTheThreadsBackAndFails) {
  t.gmail.fail("POST", "/messages/batchModify", FakeGmail::error(403, "Forbidden"));
  auto answer = t.call("mark_all_read", {{"label", "INBOX"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Gmail API 403: " + FakeGmail::error(403, "Forbidden").body);
  // The local change had made it "INBOX"; UNREAD is back because the thread was fetched again.
  EXPECT_EQ(t.stored_labels(0, "t1500"), "INBOX UNREAD");
  // The stored labels change twice, to read and back to unread, and two events go out.
  EXPECT_EQ(t.events.count("mail-changed"), 2u);
  EXPECT_TRUE(t.pending().empty());
}

// The server could not be reached: the change waits in the queue instead of being lost.
TEST_F(MarkAllRead, ATransientFailureQueuesTheChangePerThread) {
  t.gmail.fail("POST", "/messages/batchModify", FakeGmail::error(503, "Backend Error"),
               FakeGmail::kEvery);
  auto answer = t.call("mark_all_read", {{"label", "INBOX"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(t.stored_labels(0, "t1500"), "INBOX");
  auto queue = t.pending();
  // Only the three stored threads are queued, not the 1,500 on the server.
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].thread_id, "t1500");
  EXPECT_TRUE(queue[0].add.empty());
  EXPECT_EQ(queue[0].remove, std::vector<std::string>{"UNREAD"});
  EXPECT_FALSE(queue[0].trash);
  // The pauses between attempts are recorded, which shows that the batch was retried before the
  // change was queued.
  EXPECT_FALSE(t.retries.sleeps().empty());
}

TEST(MarkAllReadDemo, ChangesOnlyTheStore) {
  TestApp t{{.demo = true}};
  t.mailbox().add_thread(fakes::one_message_thread("t1", {"INBOX", "UNREAD"}, 1));
  t.store(0, "t1", false);
  auto answer = t.call("mark_all_read", {{"label", "INBOX"}, {"accounts", {kMe}}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // The thread is on the fake server as well, yet only the stored copy changes and no request is
  // made.
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX");
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  EXPECT_EQ(t.gmail.count("*", "*"), 0u);
}

}  // namespace
