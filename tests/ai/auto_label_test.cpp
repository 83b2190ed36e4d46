// Automatic labelling after synchronisation, and labelling the Inbox on request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai.h"
#include "ai/ai_fixture.h"
#include "base/time.h"
#include "sync/sync.h"

namespace {

using namespace ai_testing;
using fakes::Reply;

// Account 0 with the label Bills (Label_1), its rule, and Inbox threads t1..tn dated 1001...
void setup(TestApp& t, int n, base::Json ai = rules_for({"Bills"})) {
  user_label(t, 0, "Label_1", "Bills");
  configure(t, ai);
  inbox(t, 0, n);
}

void label_everything(TestApp& t) {
  t.ai.respond([](const fakes::AiRequest& r) { return label_all(r, {"Bills"}); });
}

TEST(AutoLabel, NewMailGoesInBatchesOf40AndTheMarkFollowsEachBatch) {
  TestApp t;
  setup(t, 95);
  t.set_meta(0, "ai_labeled_at", "1000");
  t.ai.respond([&](const fakes::AiRequest& r) {
    // The second batch fails.
    return t.ai.count() == 2 ? Reply::error(500, "boom") : label_all(r, {"Bills"});
  });
  ai::auto_label(*t.app, kMe);
  auto requests = t.ai.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(sent_ids(requests[0]).front(), "t1");
  EXPECT_EQ(sent_ids(requests[0]).size(), 40u);
  EXPECT_EQ(sent_ids(requests[1]).front(), "t41");
  EXPECT_EQ(t.meta(0, "ai_labeled_at"), "1040");
  EXPECT_EQ(sync_errors(t),
            std::vector<std::string>{"me@example.com: AI labelling: The AI provider answered 500 "
                                     "Internal Server Error: boom"});
  EXPECT_EQ(t.stored_labels(0, "t40"), "INBOX Label_1");
  EXPECT_EQ(t.stored_labels(0, "t41"), "INBOX");

  // The next run offers the failed batch again, then the rest.
  t.events.clear();
  label_everything(t);
  ai::auto_label(*t.app, kMe);
  requests = t.ai.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(sent_ids(requests[2]).front(), "t41");
  EXPECT_EQ(sent_ids(requests[2]).size(), 40u);
  EXPECT_EQ(sent_ids(requests[3]).front(), "t81");
  EXPECT_EQ(sent_ids(requests[3]).size(), 15u);
  EXPECT_EQ(t.meta(0, "ai_labeled_at"), "1095");
  EXPECT_TRUE(sync_errors(t).empty());
  EXPECT_EQ(t.stored_labels(0, "t95"), "INBOX Label_1");
  EXPECT_EQ(t.events.count("mail-changed"), 2u);

  // Nothing newer than the mark: no request.
  ai::auto_label(*t.app, kMe);
  EXPECT_EQ(t.ai.count(), 4u);
}

TEST(AutoLabel, RunsWithoutAskingTheModel) {
  struct Case {
    const char* name;
    base::Json ai;
    std::optional<std::string> mark;  // before the run
    std::string after;                // the mark after it: "now" for the current time
  };
  const Case cases[] = {
      {"first run: the mark is set to now", rules_for({"Bills"}), std::nullopt, "now"},
      {"a mark that is not a number", rules_for({"Bills"}), "soon", "now"},
      {"rules off: the mark stays", {{"autoLabel", false}}, "1000", "1000"},
      {"rules off, no mark: none is set", {{"autoLabel", "yes"}}, std::nullopt, ""},
      {"no label of the rules here: the mark still moves", rules_for({"Gone"}), "+1000", "1003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    setup(t, 3, c.ai);
    if (c.mark) t.set_meta(0, "ai_labeled_at", *c.mark);
    const int64_t before = base::now_ms();
    ai::auto_label(*t.app, kMe);
    EXPECT_EQ(t.ai.count(), 0u);
    EXPECT_TRUE(t.events.all().empty());
    const auto mark = t.meta(0, "ai_labeled_at");
    if (c.after == "now") {
      ASSERT_TRUE(mark);
      EXPECT_GE(std::stoll(*mark), before);
    } else if (c.after.empty()) {
      EXPECT_FALSE(mark);
    } else {
      EXPECT_EQ(mark, c.after);
    }
  }
}

TEST(AutoLabel, OneRunPerAccountAtATimeAndNoneForAnAccountSignedOut) {
  TestApp t;
  setup(t, 2);
  t.set_meta(0, "ai_labeled_at", "0");
  label_everything(t);
  {
    auto running = t.account().try_label();
    ai::auto_label(*t.app, kMe);
    ai::auto_label(*t.app, "gone@example.com");
  }
  EXPECT_EQ(t.ai.count(), 0u);
  EXPECT_TRUE(t.events.all().empty());
  ai::auto_label(*t.app, kMe);
  EXPECT_EQ(t.ai.count(), 1u);
}

TEST(AutoLabel, AnIncrementalPassWithChangedThreadsStartsIt) {
  TestApp t;
  setup(t, 0);
  t.set_meta(0, "ai_labeled_at", "0");
  label_everything(t);
  sync_account(*t.app, t.account());  // full: never labels
  t.mailbox().add_thread(fakes::one_message_thread("late", {"INBOX"}, 5'000));
  sync_account(*t.app, t.account());  // incremental, with a changed thread
  for (int i = 0; i < 100 && t.meta(0, "ai_labeled_at") != "5000"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(t.meta(0, "ai_labeled_at"), "5000");
  ASSERT_EQ(t.ai.count(), 1u);
  EXPECT_EQ(sent_ids(t.ai.requests()[0]), std::vector<std::string>{"late"});

  // A pass without changes starts none.
  sync_account(*t.app, t.account());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(t.ai.count(), 1u);
}

TEST(AiLabelInbox, SendsEachAccountsNewest40) {
  TestApp t({.accounts = {"me@example.com", "you@example.com"}});
  setup(t, 100);
  user_label(t, 1, "Label_9", "Bills");
  inbox(t, 1, 3, 1'000, "u");
  t.set_meta(0, "ai_labeled_at", "1");
  label_everything(t);
  auto answer = t.call("ai_label_inbox", {{"accounts", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "43");
  const auto requests = t.ai.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(sent_ids(requests[0]).front(), "t61");
  EXPECT_EQ(sent_ids(requests[0]).back(), "t100");
  EXPECT_EQ(sent_ids(requests[1]), (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(t.stored_labels(1, "u2"), "INBOX Label_9");
  // The mark is neither read nor written.
  EXPECT_EQ(t.meta(0, "ai_labeled_at"), "1");
  EXPECT_FALSE(t.meta(1, "ai_labeled_at"));
}

TEST(AiLabelInbox, FailsAsTheFirstAccountFailsAndRefusesTheDemo) {
  TestApp t;
  setup(t, 2, {{"autoLabel", false}});
  // Rules off: 0, after the account's token was fetched all the same.
  auto answer = t.call("ai_label_inbox", {{"accounts", {kMe}}});
  EXPECT_EQ(answer.text, "0");
  EXPECT_EQ(t.gmail.count("POST", "/token"), 1u);
  EXPECT_EQ(t.call("ai_label_inbox", {{"accounts", {"no@x.org"}}}).text,
            "no@x.org isn't signed in");

  configure(t, rules_for({"Bills"}));
  t.ai.reply(Reply::error(401, "invalid x-api-key: sk-ant-test"));  // echoes the key
  EXPECT_EQ(t.call("ai_label_inbox", {{"accounts", nullptr}}).text,
            "The AI provider answered 401 Unauthorized: invalid x-api-key: [key]");

  TestApp demo({.demo = true});
  EXPECT_EQ(demo.call("ai_label_inbox", {{"accounts", nullptr}}).text,
            "AI features need a real account, not the demo");
}

}  // namespace
