// The modify and modify_many commands, through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/time.h"
#include "core/queue.h"
#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::Answer;
using fakes::FakeGmail;
using testing_support::TestApp;
using testing_support::TestAppOptions;

constexpr const char* kMe = "me@example.com";

// t1..tn on the server and in the store, two messages each, in the Inbox.
void serve(TestApp& t, int n) {
  for (int i = 1; i <= n; ++i) {
    std::string id = "t" + std::to_string(i);
    // Only the second message is unread. The stored labels of a thread are those of its messages
    // taken together, so each thread starts as "INBOX UNREAD".
    t.mailbox().add_thread({id,
                            {fakes::message(id + "-a", {"INBOX"}, 1000 + i),
                             fakes::message(id + "-b", {"INBOX", "UNREAD"}, 2000 + i)}});
    t.store(0, id, false);
  }
}

// An older change of the thread that still waits for the server.
void queue_older(TestApp& t, const std::string& id) {
  auto conn = t.account().db();
  // Only a queue row is written and the stored labels stay as they are, which is why IMPORTANT is
  // missing from the stored labels expected for such threads further down.
  db::add_pending(*conn, id, {"IMPORTANT"}, {}, false);
}

base::Json many(std::vector<std::string> ids, std::vector<std::string> add,
                std::vector<std::string> remove, bool trash) {
  return {{"account", kMe}, {"ids", ids}, {"add", add}, {"remove", remove}, {"trash", trash}};
}

// Both ends are included: ids_of(2, 3) gives t2 and t3.
std::vector<std::string> ids_of(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("t" + std::to_string(i));
  return out;
}

// One entry per queued change, in queue order, so a thread with two waiting changes appears twice.
std::vector<std::string> queued_threads(TestApp& t) {
  std::vector<std::string> out;
  for (const auto& op : t.pending()) out.push_back(op.thread_id);
  return out;
}

TEST(ModifyMany, TheBatchWayIsTakenExactlyWhenTheChangeAllowsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> add, remove;
    bool trash;
    int fresh, queued;
    bool batch;
  };
  // A batch needs at least two threads with nothing queued, no trash flag and no removal of TRASH.
  // Threads with an older change do not count towards the two, so 1 fresh and 3 queued goes thread
  // by thread. The label comparison is exact: "trash" in lower case is an ordinary label.
  const Case cases[] = {
      {"label change, 2 fresh", {"STARRED"}, {"UNREAD"}, false, 2, 0, true},
      {"2 fresh and a queued one", {}, {"INBOX"}, false, 2, 1, true},
      {"lower-case trash is a label", {}, {"trash"}, false, 2, 0, true},
      {"1 fresh, 3 queued", {}, {"INBOX"}, false, 1, 3, false},
      {"trash flag", {"TRASH"}, {"INBOX"}, true, 3, 0, false},
      {"removing TRASH", {"INBOX"}, {"TRASH"}, false, 3, 0, false},
      {"1 fresh", {"STARRED"}, {}, false, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    // The fresh threads have the low numbers and the queued ones follow: with 2 fresh and 1
    // queued, t3 is the one that has to wait.
    serve(t, c.fresh + c.queued);
    for (int i = c.fresh + 1; i <= c.fresh + c.queued; ++i) queue_older(t, "t" + std::to_string(i));

    auto answer =
        t.call("modify_many", many(ids_of(1, c.fresh + c.queued), c.add, c.remove, c.trash));
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // One event for the whole command, however many threads it changed.
    EXPECT_EQ(t.events.count("mail-changed"), 1u);
    EXPECT_EQ(t.gmail.count("POST", "/messages/batchModify"), c.batch ? 1u : 0u);
    // Queued threads are only queued: nothing of theirs goes out.
    for (int i = c.fresh + 1; i <= c.fresh + c.queued; ++i) {
      EXPECT_EQ(t.gmail.count("POST", "/threads/t" + std::to_string(i) + "/*"), 0u);
    }
    // Without a batch each fresh thread costs one request, or two when TRASH is removed: 3 fresh
    // threads then make 6 requests.
    EXPECT_EQ(t.gmail.count("POST", "/threads/*"),
              c.batch ? 0u
                      : static_cast<size_t>(c.fresh) *
                            (c.remove == std::vector<std::string>{"TRASH"} ? 2 : 1));
    // Left in the queue: each queued thread's older change and this one, nothing of the fresh.
    std::vector<std::string> expected;
    // Two passes, because the older changes were all queued before the command ran. With 1 fresh
    // and 3 queued the expected queue is t2, t3, t4, t2, t3, t4.
    for (int i = c.fresh + 1; i <= c.fresh + c.queued; ++i)
      expected.push_back("t" + std::to_string(i));
    for (int i = c.fresh + 1; i <= c.fresh + c.queued; ++i)
      expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(queued_threads(t), expected);
    if (c.batch) {
      // The batch names messages, not threads, so both messages of each fresh thread must be in it
      // and none of a queued thread. The ids are sorted first because their order does not matter.
      auto body = base::parse_json(t.gmail.requests("POST", "/messages/batchModify")[0].body);
      std::vector<std::string> sent = body["ids"];
      std::sort(sent.begin(), sent.end());
      std::vector<std::string> messages;
      for (int i = 1; i <= c.fresh; ++i) {
        messages.push_back("t" + std::to_string(i) + "-a");
        messages.push_back("t" + std::to_string(i) + "-b");
      }
      EXPECT_EQ(sent, messages);
      EXPECT_EQ(body["addLabelIds"], base::Json(c.add));
      EXPECT_EQ(body["removeLabelIds"], base::Json(c.remove));
    }
  }
}

TEST(ModifyMany, ABatchThatCannotReachGmailKeepsEveryChangeQueued) {
  struct Case {
    const char* name;
    Answer answer;
  };
  // All three leave the change waiting instead of undoing it. The 401 belongs here too: it says
  // something about the token, not about the change.
  const Case cases[] = {
      {"503", FakeGmail::error(503, "Backend Error")},
      {"no answer", Answer::drop()},
      {"401", FakeGmail::error(401, "Invalid Credentials")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    serve(t, 3);
    queue_older(t, "t3");
    // The failure has to repeat, since a retry that got through would empty the queue.
    t.gmail.fail("POST", "/messages/batchModify", c.answer, FakeGmail::kEvery);
    auto answer = t.call("modify_many", many(ids_of(1, 3), {}, {"INBOX"}, false));
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // t3's older change stays in front, then come the three changes of this command in the order
    // of the ids.
    EXPECT_EQ(queued_threads(t), (std::vector<std::string>{"t3", "t1", "t2", "t3"}));
    // Nothing is fetched back, since the local change is still meant to reach the server.
    EXPECT_EQ(t.gmail.count("GET", "/threads/*"), 0u);
    EXPECT_EQ(t.stored_labels(0, "t1"), "UNREAD");  // the local change stays
    // A stale token is not kept for the next attempt.
    EXPECT_EQ(t.account().cached_token().has_value(), std::string(c.name) != "401");
  }
}

TEST(ModifyMany, IdsNotStoredAreSkippedAndTheRestChangedQueuedAndSent) {
  TestApp t;
  serve(t, 2);
  // The unknown id stands between two stored ones, to show that it neither fails the command nor
  // stops the threads after it.
  auto answer = t.call("modify_many", many({"t1", "gone", "t2"}, {"STARRED"}, {}, false));
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX STARRED UNREAD");
  EXPECT_EQ(t.stored_labels(0, "t2"), "INBOX STARRED UNREAD");
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  // The two stored threads went out as a batch and their queue rows were removed once the server
  // had accepted it.
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.mailbox().labels_of("t2"), (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
}

TEST(ModifyMany, AStoreFailureChangesNothingAndSaysSoInPlainWords) {
  TestApp t;
  serve(t, 2);
  {
    auto conn = t.account().db();
    // Without this table the change cannot be queued, so the command fails in the store, before
    // anything is sent.
    conn->execute_batch("DROP TABLE pending_ops");
  }
  auto answer = t.call("modify_many", many({"t1", "t2"}, {"STARRED"}, {}, false));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Couldn't change 2 threads: no such table: pending_ops");
  // The local change and its queue row are one transaction: neither happened.
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX UNREAD");
  EXPECT_EQ(t.events.count("mail-changed"), 0u);
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
}

TEST(ModifyMany, ARefusedBatchDropsTheFreshChangesAndRefetchesTheirThreads) {
  TestApp t;
  serve(t, 3);
  queue_older(t, "t3");
  auto refusal = FakeGmail::error(400, "Invalid label: Label_404");
  // Without a repeat count the refusal is used for one request only.
  t.gmail.fail("POST", "/messages/batchModify", refusal);
  auto answer = t.call("modify_many", many(ids_of(1, 3), {"Label_404"}, {"INBOX"}, false));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Gmail API 400: " + refusal.body);
  // Both of t3's changes are left: it was not part of the refused batch, so the refusal says
  // nothing about it.
  EXPECT_EQ(queued_threads(t), (std::vector<std::string>{"t3", "t3"}));
  EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
  EXPECT_EQ(t.gmail.count("GET", "/threads/t2"), 1u);
  // t3 is not fetched, because its change still waits. Its stored labels keep the local edit,
  // while t1 and t2 go back to what the server has.
  EXPECT_EQ(t.gmail.count("GET", "/threads/t3"), 0u);
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX UNREAD");
  EXPECT_EQ(t.stored_labels(0, "t3"), "Label_404 UNREAD");
}

TEST(ModifyMany, OnceGmailIsOutOfReachTheRestAreOnlyQueued) {
  TestApp t;
  serve(t, 3);
  t.gmail.fail("POST", "/threads/*", FakeGmail::error(503, "Backend Error"), FakeGmail::kEvery);
  // The trash flag rules out the batch, so the threads are sent one at a time and the first
  // failure can hold back the rest.
  auto answer = t.call("modify_many", many(ids_of(1, 3), {"TRASH"}, {"INBOX"}, true));
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(t.gmail.count("POST", "/threads/t1/trash"), 7u);  // the call core's six retries
  EXPECT_EQ(t.gmail.count("POST", "/threads/t2/*"), 0u);
  EXPECT_EQ(t.gmail.count("POST", "/threads/t3/*"), 0u);
  EXPECT_EQ(queued_threads(t), (std::vector<std::string>{"t1", "t2", "t3"}));
  // The third row is t3, which was never tried. It must keep the trash flag, or a later replay
  // would not know to move the thread to the trash.
  EXPECT_TRUE(t.pending()[2].trash);
  // The local change is made for all the threads before the first request, so t2 shows it although
  // it was only queued.
  EXPECT_EQ(t.stored_labels(0, "t2"), "TRASH UNREAD");
}

TEST(ModifyMany, ThreadByThreadGoesOnAfterARefusalAndAnswersTheFirst) {
  TestApp t;
  serve(t, 3);
  auto first = FakeGmail::error(404, "Requested entity was not found.");
  // A refusal concerns one thread, unlike an unreachable server, so the ones after it are still
  // tried. Two different refusals show which of them is answered.
  t.gmail.fail("POST", "/threads/t1/trash", first);
  t.gmail.fail("POST", "/threads/t2/trash", FakeGmail::error(400, "second"));
  auto answer = t.call("modify_many", many(ids_of(1, 3), {"TRASH"}, {"INBOX"}, true));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Gmail API 404: " + first.body);
  EXPECT_EQ(t.gmail.count("POST", "/threads/t3/trash"), 1u);
  // Refused changes leave the queue as well; left there, they would be sent and refused again.
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.mailbox().labels_of("t3"), (std::vector<std::string>{"TRASH", "UNREAD"}));
}

// An empty list is a success: nothing is changed or sent, but the event still goes out.
TEST(ModifyMany, NoIdsStillAnnounces) {
  TestApp t;
  auto answer = t.call("modify_many", many({}, {"STARRED"}, {}, false));
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
}

TEST(Modify, SendsTheChangeOrLeavesItBehindAnOlderOne) {
  TestApp t;
  serve(t, 2);
  queue_older(t, "t2");
  auto args = [](const char* id) {
    // Written in another case than kMe on purpose: the account must be found all the same.
    return base::Json{{"account", "ME@example.com"},
                      {"id", id},
                      {"add", {"STARRED"}},
                      {"remove", {"INBOX"}},
                      {"trash", false}};
  };
  EXPECT_EQ(t.call("modify", args("t1")).text, "null");
  EXPECT_EQ(t.mailbox().labels_of("t1"), (std::vector<std::string>{"STARRED", "UNREAD"}));
  EXPECT_EQ(t.call("modify", args("t2")).text, "null");
  // Sending this change now would let it overtake t2's older one, so it is queued behind it and
  // only the store shows it.
  EXPECT_EQ(t.gmail.count("POST", "/threads/t2/*"), 0u);
  EXPECT_EQ(queued_threads(t), (std::vector<std::string>{"t2", "t2"}));
  EXPECT_EQ(t.stored_labels(0, "t2"), "STARRED UNREAD");
  EXPECT_EQ(t.events.count("mail-changed"), 2u);

  auto refusal = FakeGmail::error(400, "Invalid label");
  // The first call above already changed t1 on the server, so the labels fetched after this
  // refusal are "STARRED UNREAD", not the ones serve() gave it.
  t.gmail.fail("POST", "/threads/t1/modify", refusal);
  auto refused = t.call("modify", {{"account", kMe},
                                   {"id", "t1"},
                                   {"add", {"Label_7"}},
                                   {"remove", base::Json::array()},
                                   {"trash", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Gmail API 400: " + refusal.body);
  EXPECT_EQ(t.stored_labels(0, "t1"), "STARRED UNREAD");  // the server's labels, fetched again
  EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
}

base::Json star(const std::string& id) {
  return {{"account", kMe},
          {"id", id},
          {"add", {"STARRED"}},
          {"remove", base::Json::array()},
          {"trash", false}};
}

// A change is in the store and the queue before it waits for anything: here the first push hangs
// (Gmail took it and never answers) while ten more changes come in.
TEST(Modify, ChangesReachTheStoreAndTheQueueAtOnceWhileAnotherPushHangs) {
  TestApp t;
  serve(t, 11);
  t.gmail.hold("POST", "/threads/t1/modify", "hung");
  auto first = std::async(std::launch::async, [&] { return t.call("modify", star("t1")); });
  // Without this wait the ten other changes could run before the first push hangs, and the test
  // would prove nothing.
  ASSERT_TRUE(t.gmail.server().wait_held("hung", 1));

  const int64_t start = base::now_ms();
  std::vector<std::future<testing_support::CommandAnswer>> more;
  for (int i = 2; i <= 11; ++i) {
    // Each call gets its own thread because it may not return until the hung push is released
    // further down; made in turn here, the first could block the test for good. The loop counter
    // is captured by value, as it changes while the calls run.
    more.push_back(std::async(std::launch::async,
                              [&t, i] { return t.call("modify", star("t" + std::to_string(i))); }));
  }
  // The queue must hold 11 changes, the hung one included. A smaller number would mean that a
  // change is not recorded yet or has already been sent.
  auto all_in = [&] {
    for (int i = 2; i <= 11; ++i) {
      if (t.stored_labels(0, "t" + std::to_string(i)) != "INBOX STARRED UNREAD") return false;
    }
    return t.pending().size() == 11;
  };
  // Polls every 5 ms for at most a second. The check is made once more after the loop, so a state
  // reached during the last sleep still counts.
  while (!all_in() && base::now_ms() - start < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(all_in()) << "after " << base::now_ms() - start << " ms";

  // Must come before the get() calls, which wait for answers that depend on the held request.
  t.gmail.server().release_all("hung");
  EXPECT_EQ(first.get().text, "null");
  for (auto& answer : more) EXPECT_EQ(answer.get().text, "null");
  // The waiting changes were sent once the push was released, without a replay from here.
  EXPECT_TRUE(t.pending().empty());
  for (int i = 1; i <= 11; ++i) {
    EXPECT_EQ(t.mailbox().labels_of("t" + std::to_string(i)),
              (std::vector<std::string>{"INBOX", "STARRED", "UNREAD"}));
  }
}

// After a transient failure the account counts as offline for a while: later changes are only
// queued, with no request, and the next replay sends them all in order.
TEST(Modify, AfterATransientFailureLaterChangesAreOnlyQueued) {
  TestApp t;
  serve(t, 3);
  t.gmail.fail("POST", "/threads/t1/modify", FakeGmail::error(503, "Backend Error"),
               FakeGmail::kEvery);
  EXPECT_EQ(t.call("modify", star("t1")).text, "null");
  // Taken after the first command, so its retries are included and any later request would show as
  // a difference.
  const size_t sent = t.gmail.server().request_count();
  EXPECT_EQ(t.call("modify", star("t2")).text, "null");
  // One thread, so this would go out by the single-thread way; it is held back too, since the
  // offline state belongs to the account and not to a command.
  EXPECT_EQ(t.call("modify_many", many({"t3"}, {}, {"INBOX"}, false)).text, "null");
  EXPECT_EQ(t.gmail.server().request_count(), sent);
  EXPECT_EQ(queued_threads(t), (std::vector<std::string>{"t1", "t2", "t3"}));

  // The scripted failure repeats without end, so it has to be removed before the replay can
  // succeed.
  t.gmail.clear_script();
  // A false result goes with a replay that got through the whole queue.
  EXPECT_FALSE(replay_pending(*t.app, t.account(), t.app->gmail(t.account())));
  EXPECT_TRUE(t.pending().empty());
  // Only INBOX was removed by the queued change; the star is added by the next command, which must
  // not be held back any more.
  EXPECT_EQ(t.mailbox().labels_of("t3"), (std::vector<std::string>{"UNREAD"}));
  // Gmail answered: the next change goes out at once.
  EXPECT_EQ(t.call("modify", star("t3")).text, "null");
  EXPECT_TRUE(t.pending().empty());
}

TEST(Demo, BothCommandsChangeOnlyTheStore) {
  TestApp t({.demo = true});
  serve(t, 3);
  EXPECT_EQ(t.call("modify", {{"account", kMe},
                              {"id", "t1"},
                              {"add", {"STARRED"}},
                              {"remove", base::Json::array()},
                              {"trash", false}})
                .text,
            "null");
  EXPECT_EQ(t.call("modify_many", many(ids_of(2, 3), {}, {"INBOX"}, false)).text, "null");
  // t1 was starred by the first command and is now moved to the trash, so its labels go from
  // "INBOX UNREAD" to "INBOX STARRED UNREAD" to "STARRED TRASH UNREAD".
  EXPECT_EQ(t.call("modify_many", many({"t1"}, {"TRASH"}, {"INBOX"}, true)).text, "null");
  EXPECT_EQ(t.stored_labels(0, "t1"), "STARRED TRASH UNREAD");
  EXPECT_EQ(t.stored_labels(0, "t2"), "UNREAD");
  EXPECT_EQ(t.events.count("mail-changed"), 3u);
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
  // In demo mode the changes are not queued either, so nothing waits to be sent later.
  EXPECT_TRUE(t.pending().empty());
}

}  // namespace
