/*
 * Tests the reading side of the thread store: mailbox lists, local search, new Inbox mail and
 * lookup by id. The Lists fixture fills one database once, and its tests just read from it, so
 * they can run in any order. Results mostly pass through ids(), which checks the date order and
 * settles ties, and then check(), which compares the first ids, the row count and the last id. The
 * large block of bulk threads is there to reach the row limits of the queries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "mail_fixture.h"

namespace {

using mail_fixture::from;
using mail_fixture::thread;

// An offset for dates rather than the length of a day. It must stay above kBulk, so that every
// named thread is newer than every bulk one.
constexpr int64_t kDay = 1'000'000;
constexpr int kBulk = 1200;

std::string bulk_id(int n) {
  char id[16];
  // Padding to four digits makes text order agree with number order: bulk0999 sorts before
  // bulk1000. The longest id in use takes 8 characters and the ending NUL, well within the buffer.
  std::snprintf(id, sizeof id, "bulk%04d", n);
  return id;
}

// One store for every list and search case: a few named threads, newest of all, over 1,200
// older Inbox newsletters dated 1..1200.
class Lists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store = new mail_fixture::Store;
    db::Connection& c = **store;
    db::set_meta(c, "email", "me@example.com");
    auto put = [&](const std::string& id, std::vector<gmail::Message> messages) {
      db::upsert_thread(c, thread(id, std::move(messages)), true);
    };
    // The two messages differ on purpose: the thread takes its subject from the first, its sender
    // Alice and date kDay + 10 from the second, and Bob can be found just through the older
    // message.
    put("inbox1", {from("i1a", "Bob <bob@example.com>", {"INBOX"}, kDay + 1, "Quarterly report"),
                   from("i1b", "Alice <alice@example.com>", {"INBOX", "UNREAD"}, kDay + 10)});
    put("inbox2", {from("i2", "Carol <carol@example.com>", {"INBOX", "STARRED", "CATEGORY_UPDATES"},
                        kDay + 20, "100% sure")});
    put("archived", {from("a1", "dave@example.com", {"Label_1"}, kDay + 30, "under_score plan")});
    put("draft", {from("d1", "me@example.com", {"DRAFT"}, kDay + 40, "back\\slash path")});
    put("trash", {from("t1", "Alice <alice@example.com>", {"TRASH", "INBOX"}, kDay + 50,
                       "Quarterly trash")});
    put("spam",
        {from("s1", "Alice <alice@example.com>", {"SPAM", "UNREAD"}, kDay + 60, "Quarterly spam")});
    put("nolabels",
        {from("n1", "Eve <eve@example.com>", {}, kDay + 70, "\xC3\xA9t\xC3\xA9 from: nowhere")});
    // eq1 and eq2 share one date, which gives the lists a tie with no defined order.
    put("eq1", {from("e1", "Fay <fay@example.com>", {"INBOX", "Label_2"}, kDay + 80, "Equal one")});
    put("eq2", {from("e2", "Fay <fay@example.com>", {"INBOX", "Label_2"}, kDay + 80, "Equal two")});
    for (int n = 1; n <= kBulk; ++n) {
      put(bulk_id(n), {from("bm" + std::to_string(n), "News <news@bulk.example>", {"INBOX"}, n,
                            "Bulk letter")});
    }
  }
  static void TearDownTestSuite() { delete store; }
  static mail_fixture::Store* store;
};
mail_fixture::Store* Lists::store = nullptr;

// The ids in list order; ids of equal date are sorted, since their order is SQLite's.
std::vector<std::string> ids(const std::vector<db::ThreadRow>& rows) {
  std::vector<std::pair<int64_t, std::string>> keyed;
  // Dates are negated so that an ascending sort puts the newest first, with ids deciding between
  // equal dates.
  for (const auto& r : rows) keyed.emplace_back(-r.date, r.id);
  // The order is checked before the sort below, which would otherwise hide a list returned in the
  // wrong order.
  for (size_t i = 1; i < keyed.size(); ++i) EXPECT_LE(keyed[i - 1].first, keyed[i].first);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}

struct Expect {
  std::vector<std::string> head;  // the first ids
  size_t size;                    // how many rows in all
  std::string last;               // the last id
};

void check(const std::vector<std::string>& got, const Expect& want) {
  // The size comes first because the next line steps head.size() places into got, which would run
  // past the end of a shorter list. It holds as long as head is no longer than size.
  ASSERT_EQ(got.size(), want.size);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.head.size()), want.head);
  if (!got.empty()) {
    EXPECT_EQ(got.back(), want.last);
  }
}

Expect exactly(std::vector<std::string> list) {
  // Last id and size are read before the list is moved into the result, since its contents cannot
  // be relied on afterwards.
  std::string last = list.empty() ? "" : list.back();
  size_t size = list.size();
  return {std::move(list), size, last};
}

TEST_F(Lists, Mailboxes) {
  const std::vector<std::string> live = {"eq1",      "eq2",    "nolabels", "draft",
                                         "archived", "inbox2", "inbox1"};
  struct Case {
    std::optional<std::string> label;
    Expect expect;
  };
  // Lists stop at 1,000 rows. All Mail has 7 named threads, leaving 993 bulk ones, down to 1200 -
  // 993 + 1 = 208. INBOX has 4 named threads and 996 bulk ones, down to 1200 - 995 = 205. The
  // trashed thread also carries INBOX but appears under TRASH alone, and ARCHIVE leaves out the
  // draft.
  const Case cases[] = {
      {std::nullopt, {live, 1000, bulk_id(kBulk - (1000 - 7) + 1)}},
      {"INBOX", {{"eq1", "eq2", "inbox2", "inbox1", bulk_id(kBulk)}, 1000, bulk_id(kBulk - 995)}},
      {"ARCHIVE", exactly({"nolabels", "archived"})},
      {"TRASH", exactly({"trash"})},
      {"SPAM", exactly({"spam"})},
      {"UNREAD", exactly({"inbox1"})},
      {"STARRED", exactly({"inbox2"})},
      {"DRAFT", exactly({"draft"})},
      {"Label_1", exactly({"archived"})},
      {"Label_2", exactly({"eq1", "eq2"})},
      {"Label_missing", exactly({})},
      {"inbox", exactly({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.value_or("All Mail"));
    check(ids(db::threads(**store, c.label)), c.expect);
  }
}

TEST_F(Lists, RowFields) {
  auto rows = db::threads(**store, std::nullopt);
  auto row = [&](const std::string& id) {
    // The result of find_if is dereferenced unchecked, so the id must be in the list. The named
    // live threads are, being newer than all the bulk ones.
    return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
  };
  EXPECT_EQ(
      base::dump_json(db::to_json(row("inbox2"))),
      R"({"account":"","id":"inbox2","subject":"100% sure","sender":"Carol <carol@example.com>",)"
      R"("snippet":"snippet of i2","date":1000020,"count":1,"unread":false,"starred":true,)"
      R"("primary":false,"labels":"CATEGORY_UPDATES INBOX STARRED"})");
  const db::ThreadRow inbox1 = row("inbox1");
  EXPECT_EQ(inbox1.subject, "Quarterly report");
  EXPECT_EQ(inbox1.sender, "Alice <alice@example.com>");
  EXPECT_EQ(inbox1.count, 2);
  EXPECT_TRUE(inbox1.unread);
  EXPECT_TRUE(inbox1.primary);
  const db::ThreadRow bare = row("nolabels");
  EXPECT_EQ(bare.labels, "");
  EXPECT_FALSE(bare.unread || bare.starred);
  EXPECT_TRUE(bare.primary);
}

TEST_F(Lists, LocalSearch) {
  struct Case {
    std::string query;
    Expect expect;
  };
  const Case cases[] = {
      {"quarterly", exactly({"inbox1"})},                // not the Trash or Spam thread
      {"QUARTERLY REPORT", exactly({"inbox1"})},         // ASCII case is ignored
      {"report\xC2\xA0quarterly", exactly({"inbox1"})},  // split at no-break space
      {"quarterly nothing", exactly({})},
      {"alice", exactly({"inbox1"})},  // the From of any message
      {"bob", exactly({"inbox1"})},
      {"from:bob", exactly({"inbox1"})},
      {"from:alice report", exactly({"inbox1"})},
      {"from:report", exactly({})},      // senders only
      {"FROM:bob", exactly({})},         // capital prefix is an ordinary word
      {"from:", exactly({"nolabels"})},  // so is the bare prefix
      {"snippet of a1", exactly({"archived"})},
      {"100%", exactly({"inbox2"})},
      {"%", exactly({"inbox2"})},
      {"_", exactly({"archived"})},
      {"e_q", exactly({})},
      {"\\", exactly({"draft"})},
      {"\\s", exactly({"draft"})},
      {"\xC3\xA9t\xC3\xA9", exactly({"nolabels"})},
      {"\xC3\x89T\xC3\x89", exactly({})},  // other letters match exactly
      {"' OR 1=1 --", exactly({})},
      {"\") OR (1=1", exactly({})},
      {"", exactly({})},
      {" \t\n\xE3\x80\x80 ", exactly({})},  // white space only
      {"bulk", {{bulk_id(kBulk), bulk_id(kBulk - 1)}, 100, bulk_id(kBulk - 99)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    check(ids(db::search_local(**store, c.query)), c.expect);
  }
}

// A From holding NUL must not hide the thread's other senders from the index, and a query that
// is not UTF-8 is read with U+FFFD for its bad bytes, which no stored text holds.
TEST(LocalSearch, NulInASenderAndQueriesThatAreNotUtf8) {
  mail_fixture::Store store;
  // The length 22 carries the sender past its NUL to the closing bracket. The words in "from:quux
  // quarterly" come from different messages, the sender of z2 and the subject of z1, so the search
  // works on the thread as a whole.
  db::upsert_thread(*store,
                    thread("nul", {from("z1", std::string("Ann\0 <ann@example.com>", 22), {"INBOX"},
                                        1, "Quarterly"),
                                   from("z2", "Zebedee Quux <zq@example.com>", {"INBOX"}, 2)}),
                    true);
  const std::pair<std::string, size_t> cases[] = {
      {"zebedee", 1},       {"from:quux quarterly", 1},
      {"ann", 1},           {std::string("ann\0", 4), 1},
      {"quar\xFFterly", 0}, {"\xC3 quarterly", 0},
      {"\xFF\xFE\xFD", 0},  {"quart\xC3", 0},
      {"lNt\x92", 0},  // a stray continuation byte: one character more to the index
      {"quart\x92rly", 0},
  };
  for (const auto& [query, found] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(db::search_local(*store, query).size(), found);
  }
}

TEST(Like, EscapesTheWildcardsAndTheEscape) {
  EXPECT_EQ(db::like("50%_a\\b"), "%50\\%\\_a\\\\b%");
  EXPECT_EQ(db::like(""), "%%");
}

TEST_F(Lists, InboxMail) {
  auto ids_of = [](const std::vector<db::NewMail>& mail) {
    std::vector<std::string> out;
    for (const auto& m : mail) out.push_back(m.id);
    return out;
  };
  auto all = db::inbox_mail(**store, 0, false);
  ASSERT_EQ(all.size(), 1000u);  // the 200 oldest are beyond the list's cut
  // Unlike the thread lists, this runs from oldest to newest. The cut still keeps the newest
  // 1,000: 4 named threads and the bulk ones from 205 up.
  EXPECT_EQ(all.front().id, bulk_id(kBulk - 995));
  EXPECT_EQ(all.back().date, kDay + 80);

  auto newer = ids_of(db::inbox_mail(**store, kDay + 10, false));  // inbox1 is dated kDay + 10
  // eq1 and eq2 have the same date, so the last two entries are sorted before comparing. The bound
  // is exclusive: inbox1, dated exactly kDay + 10, is left out.
  std::sort(newer.end() - 2, newer.end());
  EXPECT_EQ(newer, (std::vector<std::string>{"inbox2", "eq1", "eq2"}));
  // With true, of the four named Inbox threads after kDay just the unread one remains.
  EXPECT_EQ(ids_of(db::inbox_mail(**store, kDay, true)), std::vector<std::string>{"inbox1"});

  auto mail = db::inbox_mail(**store, kDay + 19, false).front();
  EXPECT_EQ(base::dump_json(db::to_json(mail)),
            R"({"id":"inbox2","subject":"100% sure","sender":"Carol <carol@example.com>",)"
            R"("snippet":"snippet of i2","date":1000020,"primary":false})");
}

TEST_F(Lists, FindThreadAnswersLiveAndDeadThreads) {
  // Lookup by id ignores the live flag, so a trashed thread that All Mail leaves out is still
  // found. An unknown id gives an empty result rather than an error.
  auto dead = db::find_thread(**store, "trash");
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->subject, "Quarterly trash");
  EXPECT_NE(dead->labels.find("TRASH"), std::string::npos);
  auto live = db::find_thread(**store, "inbox2");
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->starred);
  EXPECT_FALSE(db::find_thread(**store, "missing"));
}

}  // namespace
