/*
 * Checks how a label change reaches Gmail: it is recorded, pushed at once, and if it can't get
 * through it waits in the pending queue until a replay sends it in order. The tests script
 * failures on the fake Gmail, then compare the queue, the stored labels, the server's labels and
 * the requests made. Failures fall into two groups: those that may pass keep the change, the
 * others drop it and have the thread fetched again. serve has to run first, so that store and
 * server start out alike.
 */
#include "core/queue.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::Answer;
using fakes::FakeGmail;
using testing_support::TestApp;

// t1..tn in the Inbox on the server and in the store.
void serve(TestApp& t, int n) {
  // Each thread gets its own last argument, 1001 for t1 and 1002 for t2, so no two are equal.
  for (int i = 1; i <= n; ++i) {
    std::string id = "t" + std::to_string(i);
    t.mailbox().add_thread(fakes::one_message_thread(id, {"INBOX"}, 1000 + i));
    t.store(0, id, false);
  }
}

// Records a change of t1 and pushes it.
void change(TestApp& t, const Change& c) {
  // record_change is an argument here, so it has finished before push_change starts and the change
  // is on record before a request goes out.
  push_change(*t.app, t.account(), record_change(*t.app, t.account(), {"t1"}, c));
}
void archive(TestApp& t) { change(t, {.remove = {"INBOX"}}); }

// Replays the queue; throws the failure that stopped it.
void replay(TestApp& t) {
  // replay_pending hands back the failure that stopped it as a value. Throwing it lets a test
  // expect it, and makes an unexpected stop fail the test. A refused change that is merely dropped
  // does not arrive here.
  if (auto failure = replay_pending(*t.app, t.account(), t.app->gmail(t.account()))) throw *failure;
}

// Adds an entry without trying to push it, which lets a test build a queue of several changes
// before the first request.
void queue(TestApp& t, const std::string& id, const std::vector<std::string>& add,
           const std::vector<std::string>& remove) {
  auto conn = t.account().db();
  db::add_pending(*conn, id, add, remove, false);
}

// Gives one line per request and cuts the path down to its last "/threads/" part, so the base URL
// doesn't matter. A path without that part makes substr throw, so the list may hold thread
// requests only; a token request would break it.
std::string bodies(const std::vector<fakes::Request>& requests) {
  std::string out;
  for (const auto& r : requests)
    out += r.method + " " + r.path.substr(r.path.rfind("/threads/")) + " " + r.body + "\n";
  return out;
}

TEST(PushChange, TransientFailuresKeepTheChangeOthersDropItAndRefetch) {
  struct Case {
    const char* name;
    std::string route;  // the failing route
    Answer answer;
    // True if the change stays queued and the caller sees no error; false if it is dropped and the
    // error is thrown.
    bool kept;
  };
  // 403 appears twice because the status alone doesn't decide: with the reason
  // userRateLimitExceeded the change is kept, without it the change is refused. For the rows that
  // are not kept, the name must be the bare status, since the expected error text is built from
  // it.
  const Case cases[] = {
      {"no answer", "/threads/t1/modify", Answer::drop(), true},
      {"token endpoint down", "/token", Answer::json("{}", 500), true},
      {"401", "/threads/t1/modify", FakeGmail::error(401, "Invalid Credentials"), true},
      {"403 rate limit", "/threads/t1/modify",
       FakeGmail::error(403, "User Rate Limit Exceeded", "userRateLimitExceeded"), true},
      {"403", "/threads/t1/modify", FakeGmail::error(403, "Forbidden"), false},
      {"404", "/threads/t1/modify", FakeGmail::error(404, "Requested entity was not found."),
       false},
      {"400", "/threads/t1/modify", FakeGmail::error(400, "Invalid label"), false},
      {"429", "/threads/t1/modify", FakeGmail::error(429, "Too many requests"), true},
      {"500", "/threads/t1/modify", FakeGmail::error(500, "Internal error"), true},
      {"503", "/threads/t1/modify", FakeGmail::error(503, "Backend Error"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    serve(t, 1);
    // The route fails every time, so no further attempt within the row can succeed.
    t.gmail.fail("POST", c.route, c.answer, FakeGmail::kEvery);
    std::string error;
    try {
      archive(t);
    } catch (const base::Error& e) {
      error = e.text();
    }
    if (c.kept) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(t.pending().size(), 1u);
      // The sequence number is given out by the store, so it is copied from the actual entry; the
      // other fields are really compared.
      EXPECT_EQ(base::dump_json(db::to_json(t.pending()[0])),
                base::dump_json(
                    db::to_json(db::PendingOp{t.pending()[0].seq, "t1", {}, {"INBOX"}, false})));
      // INBOX was the only label, so the local archive leaves none. A fetch now would show the
      // server's INBOX again, hence no GET is expected.
      EXPECT_EQ(t.stored_labels(0, "t1"), "");
      EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 0u);
    } else {
      EXPECT_EQ(error, "Gmail API " + std::string(c.name) + ": " + c.answer.body);
      EXPECT_TRUE(t.pending().empty());
      // Fetched again: the store shows the server's labels.
      EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
      EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX");
      EXPECT_EQ(t.events.count("mail-changed"), 1u);
    }
  }
}

TEST(PushChange, AStaleTokenIsDroppedSoTheNextAttemptRefreshesIt) {
  TestApp t;
  serve(t, 1);
  (void)t.app->gmail(t.account());
  // The gmail call above has filled the cache; without it there would be no token to go stale.
  ASSERT_TRUE(t.account().cached_token());
  t.gmail.expire_access_tokens();  // Gmail now answers 401 to the cached token

  archive(t);
  EXPECT_FALSE(t.account().cached_token());
  EXPECT_EQ(t.pending().size(), 1u);

  // Counted after the failed push, so the difference of one below belongs to the replay alone.
  const size_t refreshes = t.gmail.count("POST", "/token");
  replay(t);
  EXPECT_EQ(t.gmail.count("POST", "/token"), refreshes + 1);
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.mailbox().labels_of("t1"), std::vector<std::string>{});

  // The same in the replay: the change stays, the token goes.
  queue(t, "t1", {"STARRED"}, {});
  t.gmail.expire_access_tokens();
  // This replay still starts with the stale token, gets a 401 and stops. It drops the token, which
  // is why the next replay succeeds with a new one.
  EXPECT_THROW(replay(t), base::Error);
  EXPECT_FALSE(t.account().cached_token());
  EXPECT_EQ(t.pending().size(), 1u);
  replay(t);
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.mailbox().labels_of("t1"), std::vector<std::string>{"STARRED"});
}

TEST(Replay, AFailureThatKeepsTheChangeStopsTheReplayAndKeepsTheRestInOrder) {
  TestApp t;
  serve(t, 5);
  for (int i = 1; i <= 5; ++i) queue(t, "t" + std::to_string(i), {"STARRED"}, {});
  t.gmail.fail("POST", "/threads/t2/modify", FakeGmail::error(503, "Backend Error"),
               FakeGmail::kEvery);
  try {
    replay(t);
    ADD_FAILURE() << "the replay succeeded";
  } catch (const base::Error& e) {
    // rfind with position 0 tests for a prefix; the rest of the text is the response body.
    EXPECT_EQ(e.text().rfind("Gmail API 503: ", 0), 0u) << e.text();
  }
  std::vector<std::string> left;
  for (const auto& op : t.pending()) left.push_back(op.thread_id);
  EXPECT_EQ(left, (std::vector<std::string>{"t2", "t3", "t4", "t5"}));
  EXPECT_EQ(t.mailbox().labels_of("t1"), (std::vector<std::string>{"INBOX", "STARRED"}));
  // t3 was never asked for: the replay stops at t2 instead of skipping it, which keeps the queue's
  // order.
  EXPECT_EQ(t.gmail.count("POST", "/threads/t3*"), 0u);
}

TEST(Replay, ChangesMadeOfflineReachTheServerInOrder) {
  TestApp t;
  serve(t, 1);
  t.gmail.fail("POST", "/threads/*", Answer::drop(), FakeGmail::kEvery);
  archive(t);
  const size_t sent = t.gmail.count("POST", "/threads/*");
  // Without this the second change could stay unsent just because the account counts as offline,
  // and the check below would not show that it waits for the first.
  t.account().set_offline_until(0);  // Gmail reachable again, but the first change still waits
  change(t, {.add = {"STARRED"}});
  EXPECT_EQ(t.gmail.count("POST", "/threads/*"), sent);  // queued behind the first, not sent
  EXPECT_EQ(t.pending().size(), 2u);

  t.gmail.clear_script();
  // Marks the end of the request log so far; erasing that many entries later leaves just what the
  // replay sent.
  const size_t before = t.gmail.server().request_count();
  replay(t);
  auto requests = t.gmail.server().requests();
  requests.erase(requests.begin(), requests.begin() + before);
  EXPECT_EQ(bodies(requests),
            "POST /threads/t1/modify {\"addLabelIds\":[],\"removeLabelIds\":[\"INBOX\"]}\n"
            "POST /threads/t1/modify {\"addLabelIds\":[\"STARRED\"],\"removeLabelIds\":[]}\n");
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.mailbox().labels_of("t1"), std::vector<std::string>{"STARRED"});
}

TEST(Replay, ARefusedChangeIsDroppedAndTheThreadFetchedOnceItsLastChangeIsGone) {
  TestApp t;
  serve(t, 1);
  {
    auto conn = t.account().db();
    // Puts the store in the state it would have after both queued changes were made locally:
    // Label_9 added, INBOX removed.
    db::change_labels(*conn, "t1", {"Label_9"}, {"INBOX"});
  }
  queue(t, "t1", {"Label_9"}, {});
  queue(t, "t1", {}, {"INBOX"});
  // No kEvery here: the first modify is refused and the second gets through, so INBOX is gone from
  // the server.
  t.gmail.fail("POST", "/threads/t1/modify", FakeGmail::error(400, "Invalid label: Label_9"));
  replay(t);
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 0u);  // the second change was still queued
  EXPECT_EQ(t.mailbox().labels_of("t1"), std::vector<std::string>{});

  // Now the refused change is the thread's last one, so the fetch happens, and the store loses the
  // Label_9 that the server never had.
  queue(t, "t1", {"Label_9"}, {});
  t.gmail.fail("POST", "/threads/t1/modify", FakeGmail::error(400, "Invalid label: Label_9"));
  replay(t);
  EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
  EXPECT_EQ(t.stored_labels(0, "t1"), "");
}

TEST(ApplyRemote, TrashAndUntrashSendTheirOwnCalls) {
  struct Case {
    const char* name;
    db::PendingOp op;
    const char* sent;
  };
  // Only add, remove and trash of each op are used; the change goes through change, which fixes
  // the thread to t1. Removing TRASH becomes an untrash call, and the other labels follow in a
  // modify. The trash flag sends a single trash call, with no modify for INBOX. Lower-case "trash"
  // is treated as an ordinary label.
  const Case cases[] = {
      {"untrash",
       {0, "t1", {"INBOX"}, {"TRASH"}, false},
       "POST /threads/t1/untrash {}\n"
       "POST /threads/t1/modify {\"addLabelIds\":[\"INBOX\"],\"removeLabelIds\":[]}\n"},
      {"trash with labels", {0, "t1", {"TRASH"}, {"INBOX"}, true}, "POST /threads/t1/trash {}\n"},
      {"label change",
       {0, "t1", {"STARRED"}, {"UNREAD", "trash"}, false},
       "POST /threads/t1/modify "
       "{\"addLabelIds\":[\"STARRED\"],\"removeLabelIds\":[\"UNREAD\",\"trash\"]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    serve(t, 1);
    change(t, {c.op.add, c.op.remove, c.op.trash});
    EXPECT_EQ(bodies(t.gmail.requests("POST", "/threads/*")), c.sent);
    EXPECT_TRUE(t.pending().empty());
  }

  // A failed untrash sends no label change.
  TestApp t;
  serve(t, 1);
  t.gmail.fail("POST", "/threads/t1/untrash", FakeGmail::error(400, "Bad"));
  EXPECT_THROW(change(t, {.add = {"INBOX"}, .remove = {"TRASH"}}), base::Error);
  EXPECT_EQ(t.gmail.count("POST", "/threads/t1/modify"), 0u);
}

}  // namespace
