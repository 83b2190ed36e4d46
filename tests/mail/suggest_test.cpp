// The sender and contact suggestions, through the dispatcher.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/test_app.h"

namespace {

using testing_support::TestApp;

constexpr const char* kA = "a@x.org";
constexpr const char* kB = "b@x.org";

// Stores a one-message thread of account i with these header texts.
void put(TestApp& t, size_t i, const std::string& id, int64_t date, const std::string& from,
         const std::string& to = "", const std::string& cc = "") {
  // The message id comes from the thread id, as in "m1-m1", so distinct thread ids give distinct
  // message ids.
  fakes::FakeMessage m = fakes::message(id + "-m1", {"INBOX"}, date, from);
  // Replaces the whole header list, so a test controls the exact text of each address header; To
  // and Cc are empty when not given.
  m.headers = {{"From", from}, {"To", to}, {"Cc", cc}, {"Subject", "s"}};
  t.mailbox(i).add_thread({id, {m}});
  t.store(i, id, false);
}

// Both accounts start without mail; each test stores what it needs through put().
class Suggestions : public ::testing::Test {
 protected:
  TestApp t{{.accounts = {kA, kB}}};
};

// Within an account the more frequent sender comes first, then the one with the newer mail. For
// "x.org" in the first account that is Ann with 3, Bob with 2, then the single mails of Eve (30),
// Dan (20) and Carl (10); Fay (5) and Zed (1) fall outside the five.
TEST_F(Suggestions, SendersRankPerAccountAndMergeIgnoringCase) {
  // One running number for both accounts, so no thread id is used twice.
  int n = 0;
  auto from = [&](size_t i, const std::string& sender, int64_t date) {
    put(t, i, "m" + std::to_string(++n), date, sender);
  };
  for (int k = 0; k < 3; ++k) from(0, "Ann <ann@x.org>", 100 + k);
  for (int k = 0; k < 2; ++k) from(0, "Bob <bob@x.org>", 90 + k);
  from(0, "Carl <carl@x.org>", 10);
  from(0, "Dan <dan@x.org>", 20);
  from(0, "Eve <eve@x.org>", 30);
  from(0, "Fay <fay@x.org>", 5);
  from(0, "Zed <zed@x.org>", 1);
  from(0, "Oz <oz@example.net>", 1);
  for (int k = 0; k < 4; ++k) from(1, "Gus <gus@x.org>", 200 + k);
  from(1, "ZED <ZED@X.ORG>", 300);
  from(1, "Pa <pa@example.net>", 2);
  from(1, "Pa <pa@example.net>", 3);
  from(1, "Oz <oz@example.net>", 4);

  struct Case {
    const char* query;
    std::vector<std::string> senders;
  };
  // Merging goes in account order and keeps the first spelling: "zed" gives the first account's
  // text although the second has newer mail from ZED. Likewise Oz precedes Pa, who has more mail
  // in the second account. A query that is empty once its "from:" prefixes are gone finds nothing.
  const Case cases[] = {
      {"   ", {}},
      {"from:", {}},
      {" from:from: ", {}},
      {"from:ann", {"Ann <ann@x.org>"}},
      // The first account's five fill the answer; Gus of the second never gets in.
      {"x.org",
       {"Ann <ann@x.org>", "Bob <bob@x.org>", "Eve <eve@x.org>", "Dan <dan@x.org>",
        "Carl <carl@x.org>"}},
      {"zed", {"Zed <zed@x.org>"}},
      {"example", {"Oz <oz@example.net>", "Pa <pa@example.net>"}},
      {"50%", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = t.call("suggest_senders", {{"query", c.query}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json().get<std::vector<std::string>>(), c.senders);
  }
  // An unknown account is refused even with a blank query, which on its own would give an empty
  // list.
  auto unknown = t.call("suggest_senders", {{"query", " "}, {"accounts", {"c@x.org"}}});
  EXPECT_EQ(unknown.text, "c@x.org isn't signed in");
}

TEST_F(Suggestions, ContactsCountAddressesAndLeaveOutOwnOnes) {
  put(t, 0, "m1", 50, "Ann <ANN@X.org>", "a@x.org");
  put(t, 0, "m2", 40, "ann@x.org", "A@X.ORG, bob@x.org");
  put(t, 0, "m3", 30, "ann@x.org", "Bob Smith <bob@x.org>", "B@x.org");
  put(t, 1, "m4", 20, "Zoe <zoe@z.org>", "b@x.org");
  put(t, 0, "m5", 10, "Team <team>", "<>");  // pairs without "@" are no contacts
  // The second account is not in the unified view; its mail still counts.
  testing_support::write_text(t.dir / "settings.json",
                              R"({"accounts":{"b@x.org":{"unified":false}}})");

  struct Case {
    const char* query;
    std::vector<std::string> contacts;
  };
  // The query is trimmed and its case ignored. Both own addresses contain "x.org" as well, yet
  // neither appears.
  const Case cases[] = {
      {"ann", {"Ann <ann@x.org>"}},
      {" X.ORG ", {"Ann <ann@x.org>", "Bob Smith <bob@x.org>"}},
      {"smith", {"Bob Smith <bob@x.org>"}},  // the name alone matches
      {"zoe", {"Zoe <zoe@z.org>"}},
      {"team", {}},
      {"  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = t.call("suggest_contacts", {{"query", c.query}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json().get<std::vector<std::string>>(), c.contacts);
  }
}

// c5 and c8 are each met twice, the others once. c5 leads because m1 names it before c8, although
// m2 has them the other way round. c1 to c4 fill the remaining four places, and c6 and c7 drop
// out.
TEST_F(Suggestions, ContactsKeepTheSixMostFrequentInTheOrderFirstMet) {
  put(t, 0, "m1", 100, "me <a@x.org>",
      "c1@y.org, c2@y.org, c3@y.org, c4@y.org, c5@y.org, c6@y.org, c7@y.org, c8@y.org");
  put(t, 0, "m2", 90, "a@x.org", "c8@y.org", "C5@Y.ORG");
  auto answer = t.call("suggest_contacts", {{"query", "y.org"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json().get<std::vector<std::string>>(),
            (std::vector<std::string>{"c5@y.org", "c8@y.org", "c1@y.org", "c2@y.org", "c3@y.org",
                                      "c4@y.org"}));
}

}  // namespace
