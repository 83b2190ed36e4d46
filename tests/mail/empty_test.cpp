// empty_mailbox, through the dispatcher.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::Answer;
using fakes::FakeGmail;
using testing_support::TestApp;

constexpr const char* kA = "a@x.org";
constexpr const char* kB = "b@x.org";

// Takes a connection for the one lookup and gives it up on return, so a test holds none while a
// command runs.
bool stored(TestApp& t, size_t i, const std::string& id) {
  auto conn = t.account(i).db();
  return db::has_thread(*conn, id);
}

// Message ids of every batchDelete request, in order, one list per request.
std::vector<std::vector<std::string>> deletes(TestApp& t) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : t.gmail.requests("POST", "/messages/batchDelete")) {
    // The ids keep the order of the request body, so a test can check the listing order by index.
    out.push_back(base::parse_json(r.body)["ids"].get<std::vector<std::string>>());
  }
  return out;
}

// The label is compared exactly: "trash" and "Spam" are refused just like INBOX and the empty
// string.
TEST(EmptyMailbox, OnlyTrashAndSpamCanBeEmptied) {
  TestApp t;
  t.mailbox().add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1));
  t.store(0, "t1", false);
  for (const char* label : {"INBOX", "trash", "Spam", ""}) {
    auto answer = t.call("empty_mailbox", {{"label", label}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Only Trash and Spam can be emptied");
  }
  // The refusal comes before any effect: the stored thread stays, nothing is announced and not one
  // request goes out.
  EXPECT_TRUE(stored(t, 0, "t1"));
  EXPECT_EQ(t.events.count("mail-changed"), 0u);
  EXPECT_EQ(t.gmail.count("*", "*"), 0u);
}

// 2499 one-message threads plus p-trashed make 2500 trashed messages, so the chunks hold 1000,
// 1000 and 500. p-kept and the inbox thread must appear in none of them.
TEST(EmptyMailbox, DeletesEveryTrashedMessageInChunksOfAThousand) {
  TestApp t;
  // n is also passed as the message's time, so t2499 is the newest of these threads and t1 the
  // oldest.
  for (int n = 1; n <= 2499; ++n) {
    t.mailbox().add_thread(fakes::one_message_thread("t" + std::to_string(n), {"TRASH"}, n));
  }
  // Partly trashed: the thread leaves the store, its other message stays on the server.
  t.mailbox().add_thread(
      {"p",
       {fakes::message("p-trashed", {"TRASH"}, 5000), fakes::message("p-kept", {"INBOX"}, 5001)}});
  t.mailbox().add_thread(fakes::one_message_thread("inbox", {"INBOX"}, 6000));
  // Only three of the 2501 threads are in the store. The 2500 ids sent later therefore have to
  // come from the server's listing, not from what is stored here.
  for (const char* id : {"t2499", "p", "inbox"}) t.store(0, id, false);

  auto answer = t.call("empty_mailbox", {{"label", "TRASH"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_FALSE(stored(t, 0, "t2499"));
  EXPECT_FALSE(stored(t, 0, "p"));
  EXPECT_TRUE(stored(t, 0, "inbox"));
  EXPECT_EQ(t.events.count("mail-changed"), 1u);

  auto chunks = deletes(t);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 1000u);
  EXPECT_EQ(chunks[1].size(), 1000u);
  EXPECT_EQ(chunks[2].size(), 500u);
  EXPECT_EQ(chunks[0][0], "p-trashed");  // listing order: newest first
  EXPECT_EQ(chunks[0][1], "t2499-m1");
  // Index 499 of the third chunk is the 2500th id: p-trashed comes first, then t2499 down to t1.
  EXPECT_EQ(chunks[2][499], "t1-m1");
  auto list = t.gmail.requests("GET", "/messages");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].param("labelIds"), "TRASH");
  // Gmail's message listing leaves out spam and trash unless this parameter is set.
  EXPECT_EQ(list[0].param("includeSpamTrash"), "true");
  EXPECT_EQ(list[0].param("q"), "");
  // t1 lost its only message and is gone from the server, while p lives on there with p-kept
  // alone.
  EXPECT_FALSE(t.mailbox().thread("t1"));
  ASSERT_TRUE(t.mailbox().thread("p"));
  EXPECT_EQ(t.mailbox().thread("p")->messages.size(), 1u);

  // Nothing left to delete: no request of that kind.
  ASSERT_TRUE(t.call("empty_mailbox", {{"label", "TRASH"}}).ok);
  // deletes() counts from the start of the test, so a total still at 3 means the second run sent
  // none.
  EXPECT_EQ(deletes(t).size(), 3u);
}

TEST(EmptyMailbox, ServerRefusalsFetchTheThreadsBack) {
  struct Case {
    Answer refusal;
    std::string text;
  };
  // Both refusals are 403. Only the one with the reason insufficientPermissions becomes the advice
  // to sign in again; the other is passed on as the raw API error, so the status alone does not
  // decide the text.
  const Case cases[] = {
      {FakeGmail::error(403, "Request had insufficient authentication scopes.",
                        "insufficientPermissions"),
       "me@example.com needs to sign in again to allow permanent deletion: Settings → Accounts → "
       "Add account, then pick me@example.com again."},
      {FakeGmail::error(403, "Forbidden"),
       "Gmail API 403: " + FakeGmail::error(403, "Forbidden").body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new app for each case starts the event count and the server's state afresh.
    TestApp t;
    t.mailbox().add_thread(fakes::one_message_thread("t1", {"SPAM"}, 1));
    t.store(0, "t1", false);
    t.gmail.fail("POST", "/messages/batchDelete", c.refusal);
    auto answer = t.call("empty_mailbox", {{"label", "SPAM"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_TRUE(stored(t, 0, "t1"));
    EXPECT_EQ(t.stored_labels(0, "t1"), "SPAM");
    // One announcement for the threads leaving the store before the server is asked, a second once
    // they have been fetched back.
    EXPECT_EQ(t.events.count("mail-changed"), 2u);
  }
}

TEST(EmptyMailbox, AFailureInTheFirstAccountLeavesTheSecondDeletedHereOnly) {
  TestApp t{{.accounts = {kA, kB}}};
  for (size_t i = 0; i < 2; ++i) {
    t.mailbox(i).add_thread(fakes::one_message_thread("t" + std::to_string(i), {"TRASH"}, 1));
    t.store(i, "t" + std::to_string(i), false);
  }
  // The failure is not tied to an account; it hits the first account's request because that one is
  // sent first.
  t.gmail.fail("POST", "/messages/batchDelete", FakeGmail::error(400, "Bad"));
  auto answer = t.call("empty_mailbox", {{"label", "TRASH"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Gmail API 400: " + FakeGmail::error(400, "Bad").body);
  // Only the account whose request failed gets its thread back. The second account's thread has
  // already left the store and stays out, though its server was never asked to delete it: the
  // single request below is the first account's.
  EXPECT_TRUE(stored(t, 0, "t0"));
  EXPECT_FALSE(stored(t, 1, "t1"));
  EXPECT_TRUE(t.mailbox(1).thread("t1"));
  EXPECT_EQ(t.gmail.count("POST", "/messages/batchDelete"), 1u);
}

// The user took t1 out of Trash, but the change had not reached the server yet.
TEST(EmptyMailbox, AThreadWithAQueuedUntrashSurvives) {
  struct Case {
    const char* name;
    bool server_down;  // the replay cannot send the untrash either
  };
  // In the first case the queued untrash reaches the server before the deletion; in the second it
  // cannot, and t1 is still in Trash on the server when the messages are deleted.
  for (const auto& c : {Case{"replayed first", false}, Case{"still queued", true}}) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.mailbox().add_thread(fakes::one_message_thread("t1", {"TRASH"}, 1));
    t.mailbox().add_thread(fakes::one_message_thread("t2", {"TRASH"}, 2));
    t.store(0, "t1", false);
    t.store(0, "t2", false);
    {
      auto conn = t.account().db();
      // Together these two calls leave the state of an untrash made offline: the store already
      // shows t1 in the inbox, the queue holds the change, and the server still has it in Trash.
      // The block ends the connection's use before the command runs.
      db::change_labels(*conn, "t1", {"INBOX"}, {"TRASH"});
      db::add_pending(*conn, "t1", {"INBOX"}, {"TRASH"}, false);
    }
    if (c.server_down) {
      // The failure is set for every attempt, since after a single one a further attempt could get
      // through and empty the queue.
      t.gmail.fail("POST", "/threads/t1/untrash", FakeGmail::error(503, "Backend Error"),
                   FakeGmail::kEvery);
    }
    auto answer = t.call("empty_mailbox", {{"label", "TRASH"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_TRUE(t.mailbox().thread("t1"));
    EXPECT_FALSE(t.mailbox().thread("t2"));
    EXPECT_TRUE(stored(t, 0, "t1"));
    // The queue is empty once the untrash was sent; a change that failed to go out must stay
    // queued.
    EXPECT_EQ(t.pending().size(), c.server_down ? 1u : 0u);
    // With the server down its listing still counts t1 as trash, so the queued change itself has
    // to keep t1-m1 out of the request.
    EXPECT_EQ(deletes(t), std::vector<std::vector<std::string>>{{"t2-m1"}});
  }
}

TEST(EmptyMailbox, InDemoModeOnlyTheStoreIsEmptied) {
  TestApp t{{.demo = true}};
  t.mailbox().add_thread(fakes::one_message_thread("t1", {"TRASH"}, 1));
  t.store(0, "t1", false);
  auto answer = t.call("empty_mailbox", {{"label", "TRASH"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // Success carries no value, which reads as JSON null.
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(stored(t, 0, "t1"));
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  EXPECT_EQ(t.gmail.count("*", "*"), 0u);
}

}  // namespace
