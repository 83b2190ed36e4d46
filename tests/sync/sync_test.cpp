// Synchronisation: passes, one account's run with its fetch budget, full synchronisation and the
// backfill list, against the fake Gmail.
#include "sync/sync.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "base/time.h"
#include "core/queue.h"
#include "db/db.h"
#include "settings/settings.h"
#include "support/test_app.h"

namespace {

using fakes::Answer;
using fakes::FakeGmail;
using testing_support::TestApp;

std::vector<std::string> ids(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// One-message threads on the server, the k-th of the list dated date + k.
void serve(TestApp& t, const std::vector<std::string>& list, std::vector<std::string> labels,
           int64_t date = 1'000) {
  for (const auto& id : list) t.mailbox().add_thread(fakes::one_message_thread(id, labels, ++date));
}

std::vector<std::string> backfill(TestApp& t) {
  auto value = t.meta(0, "backfill");
  return value ? base::string_list_or_empty(*value) : std::vector<std::string>{};
}

// The next run reads the history from the server's present state.
void in_step_with_history(TestApp& t) { t.set_meta(0, "history_id", t.mailbox().history_id()); }

void sync_seconds(TestApp& t, int seconds) {
  settings::save(t.dir.path(), {{"general", {{"syncSeconds", seconds}}}});
}

void run(TestApp& t) { sync_account(*t.app, t.account()); }

// The ids starting with `prefix` whose threads were downloaded, with the format asked for.
std::map<std::string, std::string> downloads(TestApp& t, const std::string& prefix) {
  std::map<std::string, std::string> out;
  for (const auto& r : t.gmail.requests("GET", "/threads/" + prefix + "*")) {
    out[r.path.substr(r.path.rfind('/') + 1)] += r.param("format").value_or("?");
  }
  return out;
}

std::map<std::string, std::string> each(const std::vector<std::string>& list,
                                        const std::string& format) {
  std::map<std::string, std::string> out;
  for (const auto& id : list) out[id] = format;
  return out;
}

int64_t count(TestApp& t, const std::string& sql) {
  auto conn = t.account().db();
  auto stmt = conn->prepare(sql);
  return stmt.step() ? stmt.int64(0) : -1;
}

bool stored_full(TestApp& t, const std::string& id) {
  auto conn = t.account().db();
  return db::is_full(*conn, id);
}

// The payloads of the events of that name, in order.
template <class T>
std::vector<T> payloads(const TestApp& t, const std::string& event) {
  std::vector<T> out;
  for (const auto& [name, payload] : t.events.all()) {
    if (name == event) out.push_back(payload.template get<T>());
  }
  return out;
}

std::vector<bool> syncing(const TestApp& t) { return payloads<bool>(t, "syncing"); }
std::vector<std::string> errors(const TestApp& t) { return payloads<std::string>(t, "sync-error"); }

// ---- The fetch budget of one run ----

// The history names changed threads c1..cN (in that order); the backfill list holds ids of
// threads b1..b40 on the server, the first few stored in full.
TEST(SyncAccount, ChangedThreadsComeFirstAndTheBackfillGetsWhatIsLeft) {
  struct Case {
    const char* name;
    int sync_seconds;  // 0: the default 30 s, a budget of 1,800
    int changed;
    std::vector<std::string> backfill;
    int stored_full;                             // the first backfill ids stored in full
    std::map<std::string, std::string> fetched;  // backfill downloads
    std::vector<std::string> left;
    int changed_fetched;
  };
  std::vector<std::string> after_100 = {"c60"};
  for (const auto& id : ids("c", 46, 100)) {
    if (id != "c60") after_100.push_back(id);
  }
  const Case cases[] = {
      {"100 changed: 45 fetched, the rest queued; the first backfill id still fetched",
       0,
       100,
       {"b1", "c60"},
       0,
       each({"b1"}, "metadata"),
       after_100,
       45},
      {"10 changed leave 1,400 units: 35 metadata threads", 0, 10, ids("b", 1, 40), 0,
       each(ids("b", 1, 35), "metadata"), ids("b", 36, 40), 10},
      {"full threads first cost more", 0, 10, ids("b", 1, 40), 2,
       [] {
         auto m = each(ids("b", 3, 31), "metadata");
         m["b1"] = m["b2"] = "full";
         return m;
       }(),
       ids("b", 32, 40), 10},
      {"a budget of 100 still takes the first, full thread",
       15,
       20,
       {"b1", "b2"},
       1,
       each({"b1"}, "full"),
       {"b2"},
       20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    if (c.sync_seconds) sync_seconds(t, c.sync_seconds);
    t.gmail.set_page_limit(7);  // the history comes in several pages
    serve(t, ids("b", 1, 40), {"INBOX"});
    for (int i = 0; i < c.stored_full; ++i) t.store(0, c.backfill[i], true);
    t.set_meta(0, "backfill", base::string_list_json(c.backfill));
    in_step_with_history(t);
    serve(t, ids("c", 1, c.changed), {"INBOX", "UNREAD"}, 2'000);
    t.mailbox().change_labels("c1", {"STARRED"}, {});  // named again last: still first

    run(t);

    EXPECT_EQ(downloads(t, "b"), c.fetched);
    EXPECT_EQ(downloads(t, "c"), each(ids("c", 1, c.changed_fetched), "metadata"));
    EXPECT_EQ(backfill(t), c.left);
    EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
    EXPECT_GE(t.events.count("mail-changed"), 1u);
  }
}

// With nothing to backfill, the Inbox threads not yet stored in full are fetched with their
// bodies, newest first, 120 units each.
TEST(SyncAccount, WithNothingToBackfillTheNewestInboxThreadsAreFetchedInFull) {
  struct Case {
    const char* name;
    int sync_seconds;
    int changed;  // threads outside the Inbox named by the history
    int prefetched;
  };
  const Case cases[] = {
      {"1,800 units: 15", 0, 0, 15},
      {"900 units: 7", 15, 0, 7},
      {"100 units left: none", 15, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    if (c.sync_seconds) sync_seconds(t, c.sync_seconds);
    serve(t, ids("i", 1, 20), {"INBOX"});
    serve(t, {"old"}, {"INBOX"}, 0);  // stored in full already: never fetched again
    for (const auto& id : ids("i", 1, 20)) t.store(0, id, false);
    t.store(0, "old", true);
    in_step_with_history(t);
    serve(t, ids("c", 1, c.changed), {"SENT"}, 5'000);

    run(t);

    EXPECT_EQ(downloads(t, "i"), each(ids("i", 21 - c.prefetched, 20), "full"));
    EXPECT_TRUE(downloads(t, "old").empty());
    for (int i = 1; i <= 20; ++i)
      EXPECT_EQ(stored_full(t, "i" + std::to_string(i)), i > 20 - c.prefetched) << i;
  }
}

// An empty list is deleted; so is a value that is not a list of strings, instead of failing
// every run from then on. Either way the Inbox prefetch runs in the same run.
TEST(SyncAccount, AnEmptyOrUnreadableBackfillIsDroppedAndThePrefetchRuns) {
  for (const char* value : {"[]", "not json", "{\"a\":1}", "[\"t9\",1]", "\"t9\""}) {
    SCOPED_TRACE(value);
    TestApp t;
    serve(t, {"i1"}, {"INBOX"});
    t.store(0, "i1", false);
    in_step_with_history(t);
    t.set_meta(0, "backfill", value);

    run(t);

    EXPECT_EQ(t.meta(0, "backfill"), std::nullopt);
    EXPECT_EQ(downloads(t, "i"), each({"i1"}, "full"));
    EXPECT_EQ(downloads(t, "t").size(), 0u);
    EXPECT_EQ(t.events.count("mail-changed"), 0u);
  }
}

// ---- History, full synchronisation, unread count ----

TEST(SyncAccount, AnExpiredHistoryMeansAFullSynchronisationInTheSameRunAndNoNotification) {
  TestApp t;
  serve(t, ids("t", 1, 3), {"INBOX", "UNREAD"});
  in_step_with_history(t);
  t.set_meta(0, "notified_at", "1");
  t.mailbox().add_thread(
      fakes::one_message_thread("new", {"INBOX", "UNREAD"}, base::now_ms() - 1'000));
  t.mailbox().expire_history();
  const int64_t before = base::now_ms();

  run(t);

  EXPECT_EQ(t.gmail.count("GET", "/history"), 1u);
  EXPECT_EQ(t.gmail.count("GET", "/profile"), 1u);
  EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
  EXPECT_GE(std::stoll(t.meta(0, "notified_at").value_or("0")), before);
  EXPECT_EQ(count(t, "SELECT count(*) FROM threads"), 4);  // the backfill slice ran too
  EXPECT_EQ(t.meta(0, "backfill"), std::nullopt);
  EXPECT_TRUE(t.notifier.shown().empty());
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
}

TEST(SyncAccount, AChangedThreadThatCannotBeFetchedNowMakesTheNextRunReadTheSameHistory) {
  TestApp t;
  in_step_with_history(t);
  const std::string start = t.mailbox().history_id();
  serve(t, {"c1", "c2"}, {"INBOX"});
  t.gmail.fail("GET", "/threads/c2", FakeGmail::error(503, "Backend Error"), 7);

  testing::internal::CaptureStderr();
  EXPECT_THROW(run(t), base::Error);
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find("me@example.com thread c2: Gmail API 503: "),
      std::string::npos);
  EXPECT_EQ(t.meta(0, "history_id"), start);

  run(t);
  auto reads = t.gmail.requests("GET", "/history");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].param("startHistoryId"), start);
  EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
  EXPECT_EQ(t.stored_labels(0, "c2"), "INBOX");
}

// One thread Gmail always answers 400 to must not freeze the account: the history moves on, the
// new mail is stored and shown, and the thread waits at the end of the backfill list.
TEST(SyncAccount, AThreadGmailRefusesForGoodGoesToTheBackfillAndTheHistoryMovesOn) {
  TestApp t;
  serve(t, ids("b", 1, 5), {});
  in_step_with_history(t);
  t.set_meta(0, "backfill", base::string_list_json(ids("b", 1, 5)));
  t.set_meta(0, "notified_at", "1");
  serve(t, {"bad"}, {"INBOX", "UNREAD"});
  t.gmail.fail("GET", "/threads/bad", FakeGmail::error(400, "Bad thread"), FakeGmail::kEvery);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::string fresh = "new" + std::to_string(round);
    serve(t, {fresh}, {"INBOX", "UNREAD"}, 5'000 + round);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(run(t));
    const bool named = testing::internal::GetCapturedStderr().find(
                           "me@example.com thread bad: refused by Gmail; left to the backfill") !=
                       std::string::npos;
    EXPECT_EQ(named, round == 1);  // the history names it once
    EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
    EXPECT_EQ(t.stored_labels(0, fresh), "INBOX UNREAD");
    EXPECT_EQ(backfill(t).back(), "bad");
    EXPECT_EQ(t.notifier.shown().size(), static_cast<size_t>(round));
  }
  auto left = backfill(t);
  EXPECT_EQ(std::count(left.begin(), left.end(), "bad"), 1);
}

// While one change keeps failing with 503, new mail keeps coming in; the failure is still shown.
TEST(SyncAccount, AChangeThatCannotBeSentDoesNotHoldBackNewMail) {
  TestApp t;
  serve(t, {"t1"}, {"INBOX"});
  t.store(0, "t1", false);
  in_step_with_history(t);
  {
    auto conn = t.account().db();
    db::record_change(*conn, {"t1"}, {"STARRED"}, {}, false, true);
  }
  t.gmail.fail("POST", "/threads/t1/modify", FakeGmail::error(503, "Backend Error"),
               FakeGmail::kEvery);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::string fresh = "new" + std::to_string(round);
    serve(t, {fresh}, {"INBOX"}, 5'000 + round);
    try {
      run(t);
      ADD_FAILURE() << "the run did not report the waiting change";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.text().rfind("Gmail API 503: ", 0), 0u) << e.text();
    }
    EXPECT_EQ(t.stored_labels(0, fresh), "INBOX");
    EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
    EXPECT_EQ(t.pending().size(), 1u);
    EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX STARRED");
  }
  t.gmail.clear_script();
  EXPECT_NO_THROW(run(t));
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.mailbox().labels_of("t1"), (std::vector<std::string>{"INBOX", "STARRED"}));
}

// ---- Another client's change of a thread whose own change still waits ----

// t1 unread in the Inbox, stored and in step with the history.
void serve_unread_t1(TestApp& t) {
  serve(t, {"t1"}, {"INBOX", "UNREAD"});
  t.store(0, "t1", false);
  in_step_with_history(t);
}

void read_t1(TestApp& t) {
  push_change(*t.app, t.account(),
              record_change(*t.app, t.account(), {"t1"}, {.remove = {"UNREAD"}}));
}

void expect_t1_as_on_the_server(TestApp& t) {
  EXPECT_EQ(t.mailbox().labels_of("t1"), (std::vector<std::string>{"IMPORTANT", "INBOX"}));
  EXPECT_EQ(t.stored_labels(0, "t1"), "IMPORTANT INBOX");
}

// Gmail marks t1 important; the user reads it while a pass runs, and the pass reads the history
// (naming both changes) while the push's answer is still on its way.
TEST(SyncAccount, AServerChangeBesideAPushInFlightReachesTheStore) {
  TestApp t;
  serve_unread_t1(t);
  t.mailbox().change_labels("t1", {"IMPORTANT"}, {});
  t.gmail.hold("GET", "/labels", "labels");
  auto pass = std::async(std::launch::async, [&] { run(t); });
  ASSERT_TRUE(t.gmail.server().wait_held("labels", 1));
  t.gmail.hold("POST", "/threads/t1/modify", "push");
  auto push = std::async(std::launch::async, [&] { read_t1(t); });
  ASSERT_TRUE(t.gmail.server().wait_held("push", 1));

  t.gmail.server().release("labels");
  pass.get();
  t.gmail.server().release("push");
  push.get();
  EXPECT_TRUE(t.pending().empty());
  expect_t1_as_on_the_server(t);
  run(t);
  expect_t1_as_on_the_server(t);
}

// The user read t1 and the replay meets 503; meanwhile t1 was read on the phone and marked
// important, and the pass reads on past that history. The later replay changes nothing on the
// server, so no history will name t1 again.
TEST(SyncAccount, AServerChangeBesideAChangeTheReplayCouldNotSendReachesTheStore) {
  TestApp t;
  serve_unread_t1(t);
  t.gmail.fail("POST", "/threads/t1/modify", FakeGmail::error(503, "Backend Error"),
               FakeGmail::kEvery);
  read_t1(t);
  t.mailbox().change_labels("t1", {"IMPORTANT"}, {"UNREAD"});

  EXPECT_THROW(run(t), base::Error);
  EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
  EXPECT_EQ(t.pending().size(), 1u);
  expect_t1_as_on_the_server(t);
  t.gmail.clear_script();
  run(t);
  EXPECT_TRUE(t.pending().empty());
  expect_t1_as_on_the_server(t);
}

TEST(SyncAccount, AFailedNotificationIsOneLineOnStandardErrorAndTheRunGoesOn) {
  TestApp t;
  in_step_with_history(t);
  t.set_meta(0, "notified_at", "1");
  serve(t, {"c1"}, {"INBOX", "UNREAD"});
  t.notifier.fail_with("the notification service is gone");

  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(run(t));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "me@example.com notification: the notification service is gone\n");
  EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  EXPECT_EQ(t.meta(0, "inbox_unread_extra"), "0");  // the run went on to its end
}

// The store holds 7 unread Inbox threads.
TEST(SyncAccount, TheInboxUnreadCountFollowsTheServerWhenItKnowsOfMore) {
  struct Case {
    const char* name;
    Answer inbox;  // what GET /labels/INBOX answers
    std::optional<std::string> extra;
    std::string extra_after;
  };
  const Case cases[] = {
      {"server 12, displayed 9", Answer::json(R"({"id":"INBOX","threadsUnread":12})"), "2", "5"},
      {"server 12, no extra yet", Answer::json(R"({"id":"INBOX","threadsUnread":12})"),
       std::nullopt, "5"},
      {"server 3", Answer::json(R"({"id":"INBOX","threadsUnread":3})"), "2", "0"},
      {"no count", Answer::json(R"({"id":"INBOX"})"), "2", "0"},
      {"a fraction", Answer::json(R"({"id":"INBOX","threadsUnread":12.5})"), "2", "0"},
      {"too large", Answer::json(R"({"id":"INBOX","threadsUnread":9223372036854775808})"), "2",
       "0"},
      {"the label read fails", FakeGmail::error(500, "Backend Error"), "2", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    serve(t, ids("t", 1, 7), {"INBOX", "UNREAD"});
    for (const auto& id : ids("t", 1, 7)) t.store(0, id, true);
    in_step_with_history(t);
    if (c.extra) t.set_meta(0, "inbox_unread_extra", *c.extra);
    t.gmail.fail("GET", "/labels/INBOX", c.inbox, FakeGmail::kEvery);

    EXPECT_NO_THROW(run(t));
    EXPECT_EQ(t.meta(0, "inbox_unread_extra"), c.extra_after);
  }
}

// ---- Full synchronisation and the backfill list ----

TEST(FullSync, ListsNewThreadsFirstInboxBeforeTheRestThenStoredThenGone) {
  TestApp t;
  // Server order (newest first): Inbox i3, i2, i1; all mail o2, i3, o1, i2, i1.
  t.mailbox().add_thread(fakes::one_message_thread("i1", {"INBOX"}, 100));
  t.mailbox().add_thread(fakes::one_message_thread("i2", {"INBOX"}, 300));
  t.mailbox().add_thread(fakes::one_message_thread("i3", {"INBOX"}, 500));
  t.mailbox().add_thread(fakes::one_message_thread("o1", {"SENT"}, 400));
  t.mailbox().add_thread(fakes::one_message_thread("o2", {}, 600));
  auto gmail = t.app->gmail(t.account());
  const int64_t before = base::now_ms();

  full_sync(gmail, t.account());
  EXPECT_EQ(backfill(t), (std::vector<std::string>{"i3", "i2", "i1", "o2", "o1"}));
  EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
  EXPECT_GE(std::stoll(t.meta(0, "notified_at").value_or("0")), before);

  // Later (after an expired history): some are stored, and two stored ones are gone.
  t.mailbox().add_thread(fakes::one_message_thread("g1", {"INBOX"}, 50));
  t.mailbox().add_thread(fakes::one_message_thread("g2", {"INBOX"}, 700));
  for (const char* id : {"i3", "o2", "g1", "g2"}) t.store(0, id, false);
  t.mailbox().delete_thread("g1");
  t.mailbox().delete_thread("g2");
  t.set_meta(0, "backfill", R"(["x"])");  // replaced, not extended

  full_sync(gmail, t.account());
  EXPECT_EQ(backfill(t), (std::vector<std::string>{"i2", "i1", "o1", "i3", "o2", "g2", "g1"}));
  EXPECT_EQ(t.meta(0, "history_id"), t.mailbox().history_id());
}

TEST(Enqueue, AppendsWhatTheListDoesNotHold) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> added;
    std::string after;
  };
  const Case cases[] = {
      {R"(["b"])", {"a", "b", "a"}, R"(["b","a"])"},
      {std::nullopt, {"a"}, R"(["a"])"},
      {R"(["a"])", {"a"}, R"(["a"])"},
      {"[]", {}, "[]"},
      // Not a list of strings: counts as empty and is overwritten.
      {"not json", {"a"}, R"(["a"])"},
      {R"(["b",1])", {"a"}, R"(["a"])"},
      {R"({"b":1})", {}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("absent"));
    TestApp t;
    if (c.stored) t.set_meta(0, "backfill", *c.stored);
    enqueue(t.account(), c.added);
    EXPECT_EQ(t.meta(0, "backfill"), c.after);
  }
}

// ---- Passes ----

// Passes asked for while a run reads the history find the account busy; the run then goes once
// more, for all of them, and brings in what changed on the server meanwhile.
TEST(Sync, PassesAskedForDuringARunMakeItRunExactlyOnceMore) {
  TestApp t;
  serve(t, {"t1"}, {"INBOX", "UNREAD"});
  t.store(0, "t1", true);
  in_step_with_history(t);
  t.gmail.hold("GET", "/history", "history");
  auto first = t.runtime.pool().spawn([&] { sync(*t.app); });
  ASSERT_TRUE(t.gmail.server().wait_held("history", 1));

  t.mailbox().change_labels("t1", {}, {"UNREAD"});  // read on the phone
  EXPECT_TRUE(t.call("sync_now").ok);
  for (int i = 0; i < 500 && syncing(t).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sync(*t.app);
  EXPECT_EQ(t.gmail.count("GET", "/history"), 1u);  // both found the account busy
  t.gmail.server().release("history");
  first.get();

  EXPECT_EQ(t.gmail.count("GET", "/history"), 2u);
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX");
  EXPECT_EQ(syncing(t), (std::vector<bool>{true, true, false, true, false, false}));
  EXPECT_TRUE(errors(t).empty());
  sync(*t.app);
  EXPECT_EQ(t.gmail.count("GET", "/history"), 3u);
}

TEST(Sync, OneAccountsFailureIsReportedAndTheOthersAreSynchronised) {
  TestApp t({.accounts = {"a@x.org", "b@x.org"}});
  t.set_meta(0, "history_id", t.mailbox(0).history_id());
  t.set_meta(1, "history_id", "not a history id");

  sync(*t.app);

  auto got = errors(t);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("b@x.org: Gmail API 400: ", 0), 0u) << got[0];
  EXPECT_EQ(t.gmail.count("GET", "/history"), 2u);
  EXPECT_EQ(t.meta(0, "inbox_unread_extra"), "0");  // a's run went to its end
  EXPECT_EQ(syncing(t), (std::vector<bool>{true, false}));
}

TEST(Sync, A401IsRetriedOnceWithAFreshToken) {
  struct Case {
    const char* name;
    bool stale_token;              // the cached token no longer works
    std::optional<Answer> labels;  // every GET /labels answers this
    size_t label_reads;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"stale token: no error", true, std::nullopt, 2, {}},
      {"401 twice: one error",
       false,
       FakeGmail::error(401, "Invalid Credentials"),
       2,
       {"me@example.com: Gmail API 401: "}},
      {"403: no retry",
       false,
       FakeGmail::error(403, "Forbidden"),
       1,
       {"me@example.com: Gmail API 403: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    if (c.stale_token) {
      t.account().set_token({"stale", std::chrono::system_clock::now() + std::chrono::hours(1)});
    }
    if (c.labels) t.gmail.fail("GET", "/labels", *c.labels, FakeGmail::kEvery);

    sync(*t.app);

    EXPECT_EQ(t.gmail.count("GET", "/labels"), c.label_reads);
    auto got = errors(t);
    ASSERT_EQ(got.size(), c.errors.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rfind(c.errors[i], 0), 0u) << got[i];
      EXPECT_NE(got[i].find(c.labels->body.substr(0, 20)), std::string::npos) << got[i];
    }
    EXPECT_EQ(syncing(t), (std::vector<bool>{true, false}));
  }
}

TEST(Sync, APassWithoutAccountsOrInDemoModeAsksGmailNothing) {
  for (bool demo : {false, true}) {
    SCOPED_TRACE(demo ? "demo" : "no accounts");
    TestApp t(demo ? testing_support::TestAppOptions{.demo = true}
                   : testing_support::TestAppOptions{.accounts = {}});
    sync(*t.app);
    EXPECT_EQ(t.gmail.server().request_count(), 0u);
    ASSERT_EQ(t.events.all().size(), 2u);
    EXPECT_EQ(syncing(t), (std::vector<bool>{true, false}));
  }
}

TEST(Sync, TheLoopRunsAPassAtOnceThenWaits) {
  TestApp t;
  in_step_with_history(t);
  start_sync_loop(*t.app);
  for (int i = 0; i < 500 && syncing(t).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(syncing(t), (std::vector<bool>{true, false}));
  for (int i = 0; i < 500 && t.runtime.timers().pending() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(t.runtime.timers().pending(), 1u);
  EXPECT_EQ(t.gmail.count("GET", "/history"), 1u);
}

// ---- From nothing to in step ----

TEST(SyncAccount, AnAccountComesInStepAndFollowsTheHistory) {
  TestApp t;
  std::set<std::string> server;
  for (int k = 1; k <= 300; ++k) {
    std::vector<std::string> labels;
    if (k % 5 < 2) labels.push_back("INBOX");
    if (k % 3 == 0) labels.push_back("UNREAD");
    if (k % 7 == 0) labels.push_back("STARRED");
    if (labels.empty()) labels.push_back("SENT");
    std::string id = "t" + std::to_string(k);
    auto thread = fakes::one_message_thread(id, labels, 1'600'000'000'000 + k * 60'000);
    if (k % 10 == 0)
      thread.messages.push_back(
          fakes::message(id + "-m2", labels, 1'600'000'000'000 + k * 60'000 + 1));
    t.mailbox().add_thread(thread);
    server.insert(id);
  }
  auto expect_in_step = [&] {
    EXPECT_EQ(count(t, "SELECT count(*) FROM threads"), static_cast<int64_t>(server.size()));
    for (const auto& id : server) {
      auto labels = t.mailbox().labels_of(id);
      std::string joined;
      for (const auto& l : labels) joined += (joined.empty() ? "" : " ") + l;
      ASSERT_EQ(t.stored_labels(0, id), joined) << id;
    }
    EXPECT_EQ(t.meta(0, "inbox_unread_extra"), "0");
  };

  int runs = 0;
  do {
    run(t);
    ++runs;
  } while (t.meta(0, "backfill") && runs < 20);
  EXPECT_EQ(runs, 7);  // 45 threads a run
  expect_in_step();
  EXPECT_TRUE(t.notifier.shown().empty());

  t.mailbox().add_thread(
      fakes::one_message_thread("new", {"INBOX", "UNREAD"}, base::now_ms() + 60'000));
  server.insert("new");
  t.mailbox().change_labels("t5", {"STARRED"}, {"INBOX"});
  t.mailbox().delete_thread("t7");
  server.erase("t7");
  t.events.clear();

  run(t);
  expect_in_step();
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
  ASSERT_EQ(t.notifier.shown().size(), 1u);
  EXPECT_EQ(t.notifier.shown()[0].title, "Ann");
  EXPECT_EQ(t.notifier.shown()[0].extras.at("thread"), "new");
}

}  // namespace
