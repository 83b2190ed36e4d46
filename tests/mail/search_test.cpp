// The search and search_local commands, through the dispatcher.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::FakeGmail;
using testing_support::TestApp;

// Index 0 in mailbox(), store() and account() below; kB is index 1, following their order in
// .accounts.
constexpr const char* kA = "a@x.org";
constexpr const char* kB = "b@x.org";

// "account/id" of every row.
std::vector<std::string> rows(const base::Json& list) {
  // Keeps the order and duplicates of the answer, so comparing the result checks the sort order as
  // well as which rows came back.
  std::vector<std::string> out;
  for (const auto& r : list) {
    out.push_back(r["account"].get<std::string>() + "/" + r["id"].get<std::string>());
  }
  return out;
}

class Search : public ::testing::Test {
 protected:
  // On the server: a1 (stored), a2 (not stored), a3 (stored, trashed here only), a4 (no match);
  // b1 (stored, same date as a1).
  void SetUp() override {
    // a1 and b1 share the date 3000 so that one pair of rows has to be ordered by something other
    // than its date.
    t.mailbox(0).add_thread(fakes::one_message_thread("a1", {"INBOX"}, 3000));
    t.mailbox(0).add_thread(fakes::one_message_thread("a2", {"INBOX"}, 1000));
    t.mailbox(0).add_thread(fakes::one_message_thread("a3", {"INBOX"}, 2000));
    // At 4000 this is the newest thread of all, so it would lead every expected list if the query
    // let it through.
    t.mailbox(0).add_thread(
        {"a4", {fakes::message("a4-m1", {"INBOX"}, 4000, "Bo <bo@x.org>", "Other")}});
    t.mailbox(1).add_thread(fakes::one_message_thread("b1", {"INBOX"}, 3000));
    // a2 is left out on purpose: it is the one match that a server search has to fetch.
    t.store(0, "a1", false);
    t.store(0, "a3", false);
    t.store(0, "a4", false);
    t.store(1, "b1", false);
    auto conn = t.account(0).db();
    // Changes the local database only, so the server still has a3 in INBOX. That difference is
    // what separates the results of search and search_local.
    db::change_labels(*conn, "a3", {"TRASH"}, {"INBOX"});
  }

  // The framework builds a new fixture for each test, so request counts and stored threads don't
  // carry over from one to the next.
  TestApp t{{.accounts = {kA, kB}}};
};

TEST_F(Search, ServerMatchesAreFetchedMergedAndNewestFirst) {
  struct Case {
    const char* command;
    std::vector<std::string> rows;
    size_t thread_lists;  // GET /threads requests
  };
  // The order of the cases matters: the first stores a2 as a side effect, and the second finds it
  // locally.
  const Case cases[] = {
      // a2 is fetched; a3 is shown though it is in Trash here; a1 before b1 (scope order).
      {"search", {"a@x.org/a1", "b@x.org/b1", "a@x.org/a3", "a@x.org/a2"}, 2},
      // Live stored threads only, now including the fetched a2.
      {"search_local", {"a@x.org/a1", "b@x.org/b1", "a@x.org/a2"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = t.call(c.command, {{"query", "Hello"}, {"accounts", {kA, kB}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(rows(answer.json()), c.rows);
    // The count runs on over both cases. search makes one list request per account, 2 in all, and
    // it must still be 2 after search_local, which makes none.
    EXPECT_EQ(t.gmail.count("GET", "/threads"), c.thread_lists);
  }
  auto sent = t.gmail.requests("GET", "/threads")[0];
  EXPECT_EQ(sent.param("q"), "Hello");
  EXPECT_EQ(t.gmail.count("GET", "/threads/a2"), 1u);
  EXPECT_EQ(t.gmail.requests("GET", "/threads/a2")[0].param("format"), "metadata");
  EXPECT_EQ(t.gmail.count("GET", "/threads/a1"), 0u);
}

// The same 400 is scripted at two places. On the fetch of a2 it costs only that row; on the thread
// list it becomes the answer of the whole command.
TEST_F(Search, FailuresOfTheSearchEndItButAThreadFetchOnlyDropsThatThread) {
  struct Case {
    const char* path;
    bool ok;
    std::string answer;
  };
  const std::string refused = FakeGmail::error(400, "Invalid query").body;
  const Case cases[] = {
      {"/threads/a2", true, "a@x.org/a1 b@x.org/b1 a@x.org/a3"},
      {"/threads", false, "Gmail API 400: " + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    t.gmail.fail("GET", c.path, FakeGmail::error(400, "Invalid query"));
    auto answer = t.call("search", {{"query", "Hello"}});
    // Cleared before the next case, so that each one meets only its own failure.
    t.gmail.clear_script();
    EXPECT_EQ(answer.ok, c.ok);
    // The text of a failed answer is a plain message, so it is compared here and never reaches the
    // JSON parsing below.
    if (!answer.ok) {
      EXPECT_EQ(answer.text, c.answer);
      continue;
    }
    std::string joined;
    for (const auto& r : rows(answer.json())) joined += (joined.empty() ? "" : " ") + r;
    EXPECT_EQ(joined, c.answer);
  }
}

// kA is signed in and comes first in the list, yet no request goes out: the accounts are checked
// before the first one is searched.
TEST_F(Search, AnAccountNotSignedInFailsBeforeAnySearch) {
  for (const char* command : {"search", "search_local"}) {
    auto answer = t.call(command, {{"query", "Hello"}, {"accounts", {kA, "c@x.org"}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "c@x.org isn't signed in");
  }
  EXPECT_EQ(t.gmail.count("*", "*"), 0u);
}

TEST(SearchDemo, AnswersTheLocalRowsWithoutARequest) {
  TestApp t{{.accounts = {kA}, .demo = true}};
  t.mailbox(0).add_thread(fakes::one_message_thread("a1", {"INBOX"}, 3000));
  t.store(0, "a1", false);
  // Compared with the count at the end, so only requests made by the commands themselves matter.
  const size_t before = t.gmail.count("*", "*");
  auto server = t.call("search", {{"query", "Hello"}});
  auto local = t.call("search_local", {{"query", "Hello"}});
  ASSERT_TRUE(server.ok) << server.text;
  EXPECT_EQ(server.text, local.text);
  EXPECT_EQ(rows(server.json()), std::vector<std::string>{"a@x.org/a1"});
  EXPECT_EQ(t.gmail.count("*", "*"), before);
  // A blank query gives an empty list, neither an error nor every stored row.
  EXPECT_EQ(t.call("search_local", {{"query", "  "}}).text, "[]");
}

}  // namespace
