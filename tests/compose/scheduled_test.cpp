// Scheduled mail against the fake Gmail: sending when due with its events, failures, the send
// lock, races with the commands, demo mode, the timer and the commands themselves.
#include "compose/scheduled.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

#include "base/time.h"
#include "db/db.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace {

using testing_support::TestApp;

// The address the default TestApp account is signed in under. Tests also pass it in other
// capitalisations, and listings and error texts still show this lower-case form.
constexpr const char* kMe = "me@example.com";

// The smallest draft these tests treat as complete. Tests that need a special one add members to
// it or pass another `to`. Member order matters, because one test compares the dumped JSON as
// exact text.
base::Json draft_json(const std::string& to = "ann@x.org") {
  return {{"to", to}, {"subject", "Hello"}, {"body", "Hi"}};
}

// A row written as schedule_send writes it, without its timer.
int64_t add_row(TestApp& t, std::optional<std::string> draft_id, int64_t send_at,
                const base::Json& draft = draft_json()) {
  // The final "null" is the stored `ui` JSON. Writing straight to the table raises no event and
  // starts no timer, so event counts begin at zero and the mail goes out only when a test starts a
  // run itself.
  auto conn = t.account().db();
  return db::insert_scheduled(*conn, draft_id, send_at, base::dump_json(draft), "null");
}

// Reads the table anew on each call, so a result kept in a variable is a snapshot and later sends
// don't show up in it. The nullopt asks for rows without narrowing them.
std::vector<db::ScheduledRow> rows(TestApp& t) {
  auto conn = t.account().db();
  return db::scheduled(*conn, std::nullopt);
}

std::vector<std::string> event_names(const TestApp& t) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : t.events.all()) out.push_back(name);
  return out;
}

// Waits for work done on other threads. It polls up to 1000 times with 10 ms between, so about 10
// seconds of sleeping before it gives up, and a condition already met returns at once. The last
// call to `done` counts a change made during the final sleep.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

fakes::Answer server_error() { return fakes::FakeGmail::error(500, "Backend Error"); }

TEST(SendDue, ASentMailIsDeletedWithItsEvents) {
  TestApp t;
  t.mailbox().add_draft({"r1", "rm1", "t1", "old"});
  // A send time of 1 is one millisecond after the epoch, so the row is long overdue whatever the
  // clock says.
  add_row(t, "r1", 1);
  add_row(t, "r9", base::now_ms() + 3'600'000);  // not due yet
  send_due(*t.app, t.account());
  // The order is part of the check: the claim changes the list, then the send is announced, then
  // the deleted row changes the list again. The row that isn't due adds no events.
  EXPECT_EQ(event_names(t),
            (std::vector<std::string>{"mail-changed", "scheduled-sent", "mail-changed"}));
  ASSERT_EQ(t.mailbox().sent().size(), 1u);
  EXPECT_EQ(t.mailbox().sent()[0].draft_id, "r1");
  ASSERT_EQ(rows(t).size(), 1u);
  EXPECT_EQ(rows(t)[0].draft_id, "r9");
}

TEST(SendDue, FailuresAreStoredAndTheFirstIsTheRunsResult) {
  TestApp t;
  for (const char* id : {"r1", "r2", "r3", "r4"}) t.mailbox().add_draft({id, "m", "", "old"});
  int64_t a = add_row(t, "r1", 1);
  int64_t b = add_row(t, "r2", 2);
  add_row(t, "r3", 3);
  add_row(t, "gone", 4);  // no such draft: 404, dropped without a word
  int64_t bad = add_row(t, "r4", 5, base::Json{{"subject", "no to"}});
  // Queued failures are used up in order, one per request: r1 meets the 500 and r2 the 400, then
  // r3 goes through. r4 fails on its own draft, which has no `to`.
  t.gmail.fail("POST", "/drafts/send", server_error());
  t.gmail.fail("POST", "/drafts/send", fakes::FakeGmail::error(400, "Invalid To header"));
  try {
    send_due(*t.app, t.account());
    FAIL() << "the run succeeded";
  } catch (const base::Error& e) {
    // Five rows were tried and several failed, but the error thrown is that of r1, the earliest.
    // Throwing comes after the whole run, since r3 was still sent and the later rows still have
    // their outcomes.
    EXPECT_EQ(e.text().rfind("Gmail API 500: ", 0), 0u) << e.text();
  }
  auto left = rows(t);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].id, a);
  EXPECT_EQ(left[0].error.value_or("").rfind("Gmail API 500: ", 0), 0u);
  EXPECT_EQ(left[1].id, b);
  EXPECT_EQ(left[1].error.value_or("").rfind("Gmail API 400: ", 0), 0u);
  EXPECT_EQ(left[2].id, bad);
  EXPECT_EQ(left[2].error, "missing field `to`");
  // A failed row must give up its claim, or the next run and the commands would take it for one
  // still being sent.
  for (const auto& row : left) EXPECT_FALSE(row.sending);
  EXPECT_EQ(t.mailbox().sent().size(), 1u);  // r3
  EXPECT_EQ(t.events.count("scheduled-sent"), 1u);
  // Each row: claimed, then its outcome.
  EXPECT_EQ(t.events.count("mail-changed"), 10u);

  // The next run tries the failed ones again.
  t.events.clear();
  EXPECT_THROW(send_due(*t.app, t.account()), base::Error);  // the unreadable draft again
  // The queued failures are spent, so r1 and r2 now go out and join r3, making three. The row left
  // is the one without `to`.
  EXPECT_EQ(t.mailbox().sent().size(), 3u);
  EXPECT_EQ(rows(t).size(), 1u);
}

TEST(SendDue, FailuresReachThePageNamingTheAccount) {
  TestApp t;
  t.mailbox().add_draft({"r1", "m", "", "old"});
  add_row(t, "r1", 1);
  // The 2 makes the failure apply twice: once for the sync pass and once for the timer's run
  // below.
  t.gmail.fail("POST", "/drafts/send", server_error(), 2);
  sync(*t.app);  // a pass sends due mail first
  // The capitals show that the account is found whatever the case, while the message below names
  // it by its stored spelling.
  send_when_due(*t.app, "ME@example.com", 0);
  ASSERT_TRUE(eventually([&] { return t.events.count("sync-error") == 2; }));
  std::vector<std::string> texts;
  for (const auto& [name, payload] : t.events.all()) {
    if (name == "sync-error") texts.push_back(payload.get<std::string>());
  }
  // The two routes word the failure differently: a sync pass adds "scheduled send failed", the
  // timer's run gives the account and the error alone. Sync has finished before the timer starts,
  // which fixes the order of the texts.
  EXPECT_EQ(texts[0].rfind("me@example.com: scheduled send failed: Gmail API 500: ", 0), 0u)
      << texts[0];
  EXPECT_EQ(texts[1].rfind("me@example.com: Gmail API 500: ", 0), 0u) << texts[1];
  // Then it goes out.
  send_when_due(*t.app, kMe, 0);
  ASSERT_TRUE(eventually([&] { return t.events.count("scheduled-sent") == 1; }));
  // The sent event comes before the row is deleted, so seeing the event doesn't yet mean the table
  // is empty. That needs a wait of its own.
  EXPECT_TRUE(eventually([&] { return rows(t).empty(); }));
}

TEST(SendDue, TimersOfAnyTimeStartAndAnAccountGoneMeansNothing) {
  TestApp t;
  t.mailbox().add_draft({"r1", "m", "", "old"});
  add_row(t, "r1", 1);
  // Other timers may already be pending in the app, so the test compares with this starting count
  // instead of expecting exactly one.
  const size_t waiting = t.runtime.timers().pending();
  send_when_due(*t.app, kMe, std::numeric_limits<int64_t>::max());  // sleeps 30 years at most
  EXPECT_EQ(t.runtime.timers().pending(), waiting + 1);
  send_when_due(*t.app, "gone@x.org", 0);
  // Subtracting the current time from the smallest int64_t doesn't fit in the type, so this
  // exercises the edge of the delay calculation as well as a time in the past.
  send_when_due(*t.app, kMe, std::numeric_limits<int64_t>::min());  // long past: at once
  ASSERT_TRUE(eventually([&] { return t.events.count("scheduled-sent") == 1; }));
  EXPECT_EQ(t.events.count("sync-error"), 0u);
}

TEST(SendDue, ARunWhileAnotherHoldsTheSendLockDoesNothing) {
  TestApp t;
  t.mailbox().add_draft({"r1", "m", "", "old"});
  int64_t id = add_row(t, "r1", 1);
  // The server keeps the send request open until the name "send" is released, which freezes the
  // first run between its claim and its outcome.
  t.gmail.hold("POST", "/drafts/send", "send");
  std::thread first([&] { send_due(*t.app, t.account()); });
  // Once the request has arrived, the first run is known to hold the lock and to have claimed the
  // row. Without this wait the second run could get there first.
  ASSERT_TRUE(t.gmail.server().wait_held("send", 1));

  // If this call waited for the lock, the test would hang, because the release comes further down
  // on this same thread.
  send_due(*t.app, t.account());  // returns at once
  EXPECT_EQ(t.gmail.count("POST", "/drafts/send"), 1u);
  // The claimed row is listed as being sent and refuses every change.
  auto listed = t.call("scheduled", {{"accounts", nullptr}}).json();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["sending"], true);
  // A time would move the mail and null would cancel it. Both are refused while the claim stands.
  for (const auto& send_at : {base::Json(base::now_ms() + 60'000), base::Json(nullptr)}) {
    auto moved = t.call("reschedule", {{"account", kMe}, {"id", id}, {"sendAt", send_at}});
    EXPECT_EQ(moved.text, "It's already being sent");
  }
  EXPECT_EQ(t.call("take_scheduled", {{"account", kMe}, {"id", id}}).text,
            "It's already being sent");
  EXPECT_EQ(t.events.count("mail-changed"), 1u);  // the claim only

  t.gmail.server().release("send");
  first.join();
  EXPECT_TRUE(rows(t).empty());
  EXPECT_EQ(t.mailbox().sent().size(), 1u);
  // The row is gone after the send, and taking back a missing row is answered as already sent.
  EXPECT_EQ(t.call("take_scheduled", {{"account", kMe}, {"id", id}}).text,
            "It has already been sent");
}

TEST(SendDue, AMailWithoutAServerDraftGoesOutThroughOne) {
  TestApp t;
  // An empty draft id stands for a mail that has no draft on the server yet.
  add_row(t, "", 1);
  t.gmail.hold("POST", "/drafts/send", "send");
  std::thread run([&] { send_due(*t.app, t.account()); });
  ASSERT_TRUE(t.gmail.server().wait_held("send", 1));
  // The draft is recorded before it is sent, so a retry after a crash finds it consumed.
  EXPECT_EQ(rows(t)[0].draft_id, "r1");
  t.gmail.server().release("send");
  run.join();
  // One draft is created and then sent by its id. Nothing goes through the direct send, which
  // would leave no consumed draft for a retry to run into.
  EXPECT_EQ(t.gmail.count("POST", "/drafts"), 1u);
  EXPECT_EQ(t.gmail.count("POST", "/messages/send"), 0u);
  ASSERT_EQ(t.mailbox().sent().size(), 1u);
  EXPECT_TRUE(rows(t).empty());

  // A retry of a mail that went out meets the consumed draft and drops the row.
  add_row(t, "r1", 1);
  t.events.clear();
  send_due(*t.app, t.account());
  EXPECT_TRUE(rows(t).empty());
  EXPECT_EQ(t.mailbox().sent().size(), 1u);
  // Claim and removal only. There is no "scheduled-sent", because this run sent nothing itself,
  // and the missing draft isn't thrown as an error either.
  EXPECT_EQ(event_names(t), (std::vector<std::string>{"mail-changed", "mail-changed"}));
}

TEST(SendDue, DemoModeDeletesDueMailAsSent) {
  TestApp t({.demo = true});
  base::Json broken = draft_json();
  // Data that can't be decoded shows that demo mode drops the mail without building a message from
  // it.
  broken["attachments"] = {{{"name", "a"}, {"mime", "text/plain"}, {"data", "not base64!"}}};
  add_row(t, "", 1, broken);
  sync(*t.app);
  EXPECT_TRUE(rows(t).empty());
  EXPECT_EQ(t.events.count("scheduled-sent"), 1u);
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
}

TEST(Schedule, RefusalsComeInOrderAndStoreNothing) {
  TestApp t;
  // Several cases carry more than one fault, and the expected text shows which check comes first.
  // The second has no valid recipient, no draft id and an unknown account, yet the recipient is
  // reported. The fourth has the last two faults and reports the draft, so the account is checked
  // last.
  struct Case {
    base::Json draft;
    base::Json draft_id;
    const char* account;
    const char* text;
  } cases[] = {
      {{{"subject", "s"}, {"body", ""}}, "r1", kMe, "missing field `to`"},
      {draft_json("Ann only"), nullptr, "nobody@x.org", "Add at least one recipient"},
      {draft_json("<>, ann@x.org"), "r1", kMe, "Not a valid address: <>"},
      {draft_json(), nullptr, "nobody@x.org",
       "Couldn't save it to Drafts first, so it isn't scheduled. Check your connection and try "
       "again"},
      {draft_json(), "r1", "nobody@x.org", "nobody@x.org isn't signed in"},
  };
  for (const auto& c : cases) {
    auto answer = t.call("schedule_send", {{"account", c.account},
                                           {"draft", c.draft},
                                           {"draftId", c.draft_id},
                                           {"sendAt", 1},
                                           {"ui", nullptr}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  EXPECT_TRUE(rows(t).empty());
  EXPECT_TRUE(t.events.all().empty());
}

TEST(Schedule, StoresThePagesJsonAndListsItWithoutAttachments) {
  TestApp t({.accounts = {kMe, "b@x.org"}});
  // An hour ahead, so no timer sends these mails while the test looks at them.
  const int64_t later = base::now_ms() + 3'600'000;
  // `to` must be present but may be empty, as the bcc added next is recipient enough.
  base::Json draft = draft_json("");
  draft["bcc"] = "hidden@x.org";
  draft["attachments"] = {
      {{"name", "a.txt"}, {"mime", "text/plain"}, {"data", "YQ=="}, {"size", 1}}};
  draft["extra"] = "kept";
  // An empty draft id is accepted here, unlike the null refused in the test above.
  auto first = t.call("schedule_send", {{"account", "ME@Example.com"},
                                        {"draft", draft},
                                        {"draftId", ""},
                                        {"sendAt", later},
                                        {"ui", {{"mode", "later"}}}});
  ASSERT_TRUE(first.ok) << first.text;
  auto second = t.call("schedule_send", {{"account", "b@x.org"},
                                         {"draft", draft_json()},
                                         {"draftId", "r7"},
                                         {"sendAt", later},
                                         {"ui", 3}});
  auto earlier = t.call("schedule_send", {{"account", "b@x.org"},
                                          {"draft", draft_json()},
                                          {"draftId", "r8"},
                                          {"sendAt", later - 1},
                                          {"ui", nullptr}});
  EXPECT_EQ(t.events.count("mail-changed"), 3u);

  auto listed = t.call("scheduled", {{"accounts", nullptr}}).json();
  ASSERT_EQ(listed.size(), 3u);
  // Scheduled last but due one millisecond sooner, so it leads the list. Sorting is by send time
  // across accounts.
  EXPECT_EQ(listed[0]["id"], earlier.json());
  EXPECT_EQ(listed[1]["account"], kMe);  // equal times keep the accounts' order
  EXPECT_EQ(listed[1]["id"], first.json());
  EXPECT_EQ(listed[2]["id"], second.json());
  // Comparing the full text pins the member names and their order, that the attachments are left
  // out, and that an unknown member such as "extra" survives.
  EXPECT_EQ(base::dump_json(listed[1]),
            R"({"account":"me@example.com","id":1,"draft_id":"","send_at":)" +
                std::to_string(later) +
                R"(,"draft":{"to":"","subject":"Hello","body":"Hi","bcc":"hidden@x.org",)"
                R"("extra":"kept"},"ui":{"mode":"later"},"sending":false,"error":null})");
  EXPECT_EQ(t.call("scheduled", {{"accounts", {"b@x.org"}}}).json().size(), 2u);
  // One unknown account fails the whole request instead of being skipped.
  EXPECT_EQ(t.call("scheduled", {{"accounts", {"c@x.org"}}}).text, "c@x.org isn't signed in");

  // Taking it back answers the attachments as stored, extra members included, once.
  auto taken = t.call("take_scheduled", {{"account", kMe}, {"id", first.json()}});
  EXPECT_EQ(taken.text, R"([{"name":"a.txt","mime":"text/plain","data":"YQ==","size":1}])");
  EXPECT_EQ(t.call("take_scheduled", {{"account", kMe}, {"id", first.json()}}).text,
            "It has already been sent");
  // A draft stored without attachments answers null, not an empty list.
  EXPECT_EQ(t.call("take_scheduled", {{"account", "b@x.org"}, {"id", second.json()}}).text, "null");
}

TEST(Schedule, MovingClearsTheErrorAndCancellingDeletes) {
  TestApp t;
  t.mailbox().add_draft({"r1", "m", "", "old"});
  int64_t id = add_row(t, "r1", 1);
  t.gmail.fail("POST", "/drafts/send", server_error());
  EXPECT_THROW(send_due(*t.app, t.account()), base::Error);
  ASSERT_TRUE(rows(t)[0].error);

  const int64_t later = base::now_ms() + 3'600'000;
  t.events.clear();
  EXPECT_EQ(t.call("reschedule", {{"account", kMe}, {"id", id}, {"sendAt", later}}).text, "null");
  EXPECT_EQ(rows(t)[0].send_at, later);
  EXPECT_EQ(rows(t)[0].error, std::nullopt);
  // The second round cancels a row that no longer exists and still succeeds, so a repeated cancel
  // does no harm.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.call("reschedule", {{"account", kMe}, {"id", id}, {"sendAt", nullptr}}).text,
              "null");
  }
  EXPECT_TRUE(rows(t).empty());
  // One move and two cancels make three, so the cancel that found no row raised the event too.
  EXPECT_EQ(t.events.count("mail-changed"), 3u);
  EXPECT_EQ(t.call("reschedule", {{"account", "x@y.z"}, {"id", id}, {"sendAt", nullptr}}).text,
            "x@y.z isn't signed in");
}

// The page's undo: save the draft, schedule it a little ahead, and cancel it in time.
TEST(Schedule, UndoneMailIsNeverSentAndTheOtherExactlyOnce) {
  TestApp t;
  auto save = [&] {
    return t.call("save_draft", {{"account", kMe}, {"draft", draft_json()}, {"draftId", nullptr}})
        .json();
  };
  base::Json undone_draft = save(), sent_draft = save();
  // Two seconds must cover both schedule calls and the cancel. If they took longer, the mail to be
  // undone could already be on its way.
  const int64_t soon = base::now_ms() + 2000;
  auto schedule = [&](const base::Json& draft_id) {
    return t
        .call("schedule_send", {{"account", kMe},
                                {"draft", draft_json()},
                                {"draftId", draft_id},
                                {"sendAt", soon},
                                {"ui", nullptr}})
        .json();
  };
  auto undone = schedule(undone_draft);
  schedule(sent_draft);
  EXPECT_EQ(t.call("reschedule", {{"account", kMe}, {"id", undone}, {"sendAt", nullptr}}).text,
            "null");
  EXPECT_EQ(t.gmail.count("POST", "/drafts/send"), 0u);
  // Nothing here calls a run directly, so the send must come from the timers that schedule_send
  // started.
  ASSERT_TRUE(eventually([&] { return t.events.count("scheduled-sent") == 1; }));
  EXPECT_TRUE(eventually([&] { return rows(t).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second timer finds nothing
  ASSERT_EQ(t.gmail.count("POST", "/drafts/send"), 1u);
  EXPECT_EQ(t.mailbox().sent()[0].draft_id, sent_draft);
  // Cancelling removes the scheduled row and leaves its server draft alone, while sending consumed
  // the other, so one of the two saved drafts remains.
  EXPECT_EQ(t.mailbox().drafts().size(), 1u);  // the undone one stays in Drafts
}

}  // namespace
