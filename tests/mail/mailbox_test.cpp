// The labels, threads and thread commands, through the dispatcher.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::FakeGmail;
using testing_support::TestApp;

constexpr const char* kA = "a@x.org";
constexpr const char* kB = "b@x.org";

gmail::Label label(std::string id, std::string name, std::string type,
                   std::optional<std::string> color = std::nullopt) {
  gmail::Label l{std::move(id), std::move(name), std::move(type), std::nullopt};
  if (color) l.color = gmail::LabelColor{*color};
  return l;
}

void set_labels(TestApp& t, size_t i, const std::vector<gmail::Label>& labels) {
  auto conn = t.account(i).db();
  db::replace_labels(*conn, labels);
}

// A thread of one message stored straight into account i.
void put(TestApp& t, size_t i, const std::string& id, std::vector<std::string> labels,
         int64_t date) {
  // The message id is the thread id plus "-m1" and the subject is the thread id. The date goes in
  // as a decimal string.
  gmail::Message m{
      id + "-m1", std::move(labels), "snippet", std::to_string(date),
      gmail::Part{"text/plain", "", {{"From", "x@y.org"}, {"Subject", id}}, std::nullopt, {}}};
  auto conn = t.account(i).db();
  db::upsert_thread(*conn, gmail::Thread{id, {m}}, false);
}

// "account/id" of every row.
std::vector<std::string> rows(const base::Json& list) {
  // The order of the answer is kept, so comparing with an expected vector checks the sorting as
  // well as the content.
  std::vector<std::string> out;
  for (const auto& r : list)
    out.push_back(r["account"].get<std::string>() + "/" + r["id"].get<std::string>());
  return out;
}

class TwoAccounts : public ::testing::Test {
 protected:
  // The index passed to put, set_labels and account() follows this order: 0 is kA, 1 is kB.
  TestApp t{{.accounts = {kA, kB}}};
};

TEST_F(TwoAccounts, LabelsOfSeveralAccountsMergeByName) {
  set_labels(t, 0,
             {label("INBOX", "INBOX", "system"), label("Label_1", "Work", "user"),
              label("Label_2", "home", "user", "#111111")});
  // Two traps for the merge: "Work" has a different id in each account, and Label_2 is the id of
  // "home" in one and "Home" in the other. Merging by id would join the wrong rows, and ignoring
  // case would join home with Home.
  set_labels(
      t, 1,
      {label("INBOX", "INBOX", "system"), label("Label_7", "Work", "user", "#999999"),
       label("Label_8", "Zeta", "user", "#888888"), label("Label_2", "Home", "user", "#222222")});
  put(t, 0, "a1", {"INBOX", "UNREAD", "Label_1"}, 1);
  put(t, 0, "a2", {"INBOX", "Label_1"}, 2);
  put(t, 1, "b1", {"INBOX", "UNREAD", "Label_7"}, 3);
  put(t, 1, "b2", {"UNREAD", "Label_7"}, 4);
  {
    // This stored number is added to the unread threads counted in the second account's Inbox.
    auto conn = t.account(1).db();
    db::set_meta(*conn, "inbox_unread_extra", "2");
  }

  auto merged = t.call("labels", {{"accounts", {kA, kB}}});
  ASSERT_TRUE(merged.ok) << merged.text;
  // Work counts a1, b1 and b2, which makes 3, and takes its color from the second account because
  // the first has none. INBOX is a1 plus b1 plus the extra 2, which makes 4; b2 is unread but not
  // in the Inbox. The first account's rows come first, followed by the names that only the second
  // one has.
  EXPECT_EQ(merged.text,
            R"([{"id":"name:home","name":"home","kind":"user","unread":0,"color":"#111111"},)"
            R"({"id":"name:Work","name":"Work","kind":"user","unread":3,"color":"#999999"},)"
            R"({"id":"INBOX","name":"INBOX","kind":"system","unread":4,"color":null},)"
            R"({"id":"name:Home","name":"Home","kind":"user","unread":0,"color":"#222222"},)"
            R"({"id":"name:Zeta","name":"Zeta","kind":"user","unread":0,"color":"#888888"}])");

  // One account: its own rows, Gmail's ids.
  auto one = t.call("labels", {{"accounts", {kA}}});
  // With a single account nothing is merged: Work keeps the id Label_1 and its missing color, and
  // only a1 is counted as unread.
  EXPECT_EQ(one.text,
            R"([{"id":"Label_2","name":"home","kind":"user","unread":0,"color":"#111111"},)"
            R"({"id":"Label_1","name":"Work","kind":"user","unread":1,"color":null},)"
            R"({"id":"INBOX","name":"INBOX","kind":"system","unread":1,"color":null}])");
}

TEST_F(TwoAccounts, ThreadsOfSeveralAccountsAreCutAtAThousandNewestFirst) {
  for (size_t i = 0; i < 2; ++i) {
    // Both accounts get the same dates, 1000 to 1799, so each date occurs exactly twice and the
    // order of ties can be checked.
    for (int n = 0; n < 800; ++n)
      put(t, i, (i ? "b" : "a") + std::to_string(n), {"INBOX"}, 1000 + n);
  }
  auto answer = t.call("threads", {{"label", "INBOX"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  auto list = answer.json();
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(rows(list)[0], "a@x.org/a799");
  EXPECT_EQ(rows(list)[1], "b@x.org/b799");
  // A thousand rows are 500 pairs of equal dates, 1799 down to 1300. The last row is therefore the
  // second account's thread 300, and the cut is made after merging, not per account.
  EXPECT_EQ(rows(list)[999], "b@x.org/b300");
  // Rows of equal date follow the account order, so each pair has kA first.
  for (size_t k = 0; k < list.size(); k += 2) {
    ASSERT_EQ(list[k]["date"], list[k + 1]["date"]);
    ASSERT_EQ(list[k]["account"], kA) << k;
  }
}

TEST_F(TwoAccounts, UserLabelsByNameResolvePerAccount) {
  set_labels(t, 0, {label("Label_1", "Home", "user")});
  set_labels(t, 1, {label("Label_5", "Work", "user")});
  put(t, 0, "a1", {"Label_1"}, 1);
  put(t, 1, "b1", {"Label_5"}, 2);
  put(t, 1, "b2", {"INBOX"}, 3);
  put(t, 1, "b3", {"SENT"}, 4);

  struct Case {
    base::Json label;
    std::vector<std::string> rows;
  };
  // A name that no account has must give an empty list, not an unfiltered one. The raw id Label_5
  // is matched as it is, and a null label lists everything, even b3, which is only in SENT.
  const Case cases[] = {
      {"name:Work", {"b@x.org/b1"}},
      {"name:work", {}},  // exact name
      {"name:Nope", {}},
      {"name:", {}},
      {"Label_5", {"b@x.org/b1"}},
      {"INBOX", {"b@x.org/b2"}},
      {"name", {}},
      {nullptr, {"b@x.org/b3", "b@x.org/b2", "b@x.org/b1", "a@x.org/a1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.dump());
    auto answer = t.call("threads", {{"label", c.label}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(rows(answer.json()), c.rows);
  }
}

TEST_F(TwoAccounts, NoAccountInTheUnifiedViewAnswersEmptyLists) {
  // A thread without labels is still listed, and its labels are an empty string rather than null.
  put(t, 0, "a1", {}, 1);
  auto row = t.call("threads", {{"accounts", {kA}}}).json();
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["labels"], "");

  testing_support::write_text(
      t.dir / "settings.json",
      R"({"accounts":{"a@x.org":{"unified":false},"b@x.org":{"unified":false}}})");
  // Without an accounts argument the commands cover the accounts in the unified view. With both
  // switched off, the thread stored above must not show up.
  EXPECT_EQ(t.call("labels").text, "[]");
  EXPECT_EQ(t.call("threads").text, "[]");
}

TEST(Thread, AThreadListedFromHeadersIsFetchedOnceInFull) {
  TestApp t;
  auto m = fakes::message("m1", {"INBOX"}, 5000, "Ann <ann@x.org>", "Hi");
  m.html = "<p>hello</p>";
  t.mailbox().add_thread({"t1", {m}});
  // The copy stored here is not complete, so the first open still has to go to the server.
  t.store(0, "t1", false);

  auto args = base::Json{{"account", "me@example.com"}, {"id", "t1"}};
  auto first = t.call("thread", args);
  ASSERT_TRUE(first.ok) << first.text;
  auto messages = first.json();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["html"], "<p>hello</p>");
  EXPECT_EQ(messages[0]["text"], "text of m1");
  ASSERT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
  EXPECT_EQ(t.gmail.requests("GET", "/threads/t1")[0].param("format"), "full");

  // The second answer comes from the store and must match the first to the byte. The wildcard
  // count below also rules out a request for some other thread.
  EXPECT_EQ(t.call("thread", args).text, first.text);
  EXPECT_EQ(t.gmail.count("GET", "/threads/*"), 1u);
  // Completing a stored thread is not announced as a change of the mailbox.
  EXPECT_EQ(t.events.count("mail-changed"), 0u);
}

TEST(Thread, AnIdGmailDoesNotKnowFailsWithItsTextAndStoresNothing) {
  TestApp t;
  auto answer = t.call("thread", {{"account", "me@example.com"}, {"id", "gone"}});
  EXPECT_FALSE(answer.ok);
  // The error text is the status code followed by the response body as the server sent it.
  EXPECT_EQ(answer.text,
            "Gmail API 404: " + FakeGmail::error(404, "Requested entity was not found.").body);
  auto conn = t.account().db();
  EXPECT_FALSE(db::has_thread(*conn, "gone"));
}

// Opening a thread stores the server's full copy, with the changes still queued applied over it:
// the star just set does not vanish while Gmail has not taken it yet.
TEST(Thread, AChangeStillQueuedStaysVisibleInTheFullCopy) {
  TestApp t;
  t.mailbox().add_thread(fakes::one_message_thread("t1", {"INBOX", "UNREAD"}, 5000));
  t.store(0, "t1", false);
  {
    auto conn = t.account().db();
    // Changes the stored labels and queues the change without sending it, so the server still has
    // INBOX and UNREAD.
    db::record_change(*conn, {"t1"}, {"STARRED"}, {"UNREAD"}, false, true);
  }
  ASSERT_TRUE(t.call("thread", {{"account", "me@example.com"}, {"id", "t1"}}).ok);
  EXPECT_EQ(t.gmail.count("GET", "/threads/t1"), 1u);
  // The fetched copy says INBOX UNREAD; the queued change adds STARRED and removes UNREAD, which
  // gives this result.
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX STARRED");
  // Applying the queued change over the copy does not use it up: it still has to be sent.
  EXPECT_EQ(t.pending().size(), 1u);
}

TEST(Thread, InDemoModeAnUnknownIdFailsWithASentenceAndNoRequest) {
  TestApp t({.demo = true});
  auto answer = t.call("thread", {{"account", "me@example.com"}, {"id", "nowhere"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "This conversation isn't in the demo mailbox");
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
}

}  // namespace
