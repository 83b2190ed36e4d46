// New-mail notifications: what is announced, how it reads, and when it may show.
#include <gtest/gtest.h>

#include "base/time.h"
#include "db/db.h"
#include "settings/settings.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace {

using testing_support::TestApp;

const std::vector<std::string> kUnread = {"INBOX", "UNREAD"};
// Unread in the Inbox like kUnread; only the category sets it apart, which is what "onlyPeople"
// goes by.
const std::vector<std::string> kPromotion = {"INBOX", "UNREAD", "CATEGORY_PROMOTIONS"};

struct Mail {
  std::string id;
  std::string from;
  std::string subject;
  std::vector<std::string> labels;
  // On the same scale as notified_at: with a mark of "100", a mail dated 200 is new.
  int64_t date;
};

// Puts the mail on the server and in the store, as a synchronisation run would have.
void deliver(TestApp& t, const std::vector<Mail>& mails) {
  // Each mail becomes a thread of one message: "t1" holds "t1-m1". The server comes first because
  // store copies the fake's thread; false stores it as not full.
  for (const auto& m : mails) {
    t.mailbox().add_thread(
        {m.id, {fakes::message(m.id + "-m1", m.labels, m.date, m.from, m.subject)}});
    t.store(0, m.id, false);
  }
}

// A notified_at written as "now": within the test's run.
void expect_now(const std::optional<std::string>& value, int64_t before) {
  // Stops here when the value is absent, before it is dereferenced.
  ASSERT_TRUE(value);
  int64_t v = std::stoll(*value);
  // Both bounds are inclusive, since the millisecond clock may not have moved between the
  // readings.
  EXPECT_GE(v, before);
  EXPECT_LE(v, base::now_ms());
}

// Each case sets the mark notified_at, delivers mail, runs notify_new_mail once and checks both
// the notification and the new mark. The two are separate: mail that is passed over by the
// settings still moves the mark, so it is not announced later.
TEST(NotifyNewMail, WhatIsShownAndHowFarItLooked) {
  struct Shown {
    std::string title;
    std::string body;
    // None when several mails share one notification, as there is no single thread to open; the
    // extras must then hold the account alone.
    std::optional<std::string> thread;  // the "thread" extra
    bool sound = true;
  };
  struct Case {
    const char* name;
    base::Json notifications;  // the settings section
    // None leaves the key unset, as in an account that has never been through a run.
    std::optional<std::string> notified_at;
    std::vector<Mail> mails;
    std::optional<Shown> shown;
    std::string notified_after;  // "now": the current time
  };
  // The mark moves to the newest unread Inbox mail, shown or not: with "onlyPeople", Bob's mail of
  // 200 is shown but the mark becomes 300, the date of the promotion. Read and archived mail does
  // not move it: among dates 300 (read), 260 (archived) and 250 (new) it becomes 250. A date equal
  // to the mark is not new. Names in a summary run from the oldest mail on: A, A, B gives "A, B".
  const Case cases[] = {
      {"one mail: sender's name and subject",
       base::Json::object(),
       "100",
       {{"t1", "\"Ann Lee\" <ann@x.org>", "Lunch?", kUnread, 200}},
       Shown{"Ann Lee", "Lunch?", "t1"},
       "200"},
      {"several: a count, adjacent repeats of a name removed",
       base::Json::object(),
       "100",
       {{"t1", "A <a@x.org>", "1", kUnread, 201},
        {"t2", "A <a@x.org>", "2", kUnread, 202},
        {"t3", "B <b@x.org>", "3", kUnread, 203}},
       Shown{"3 new emails", "A, B", std::nullopt},
       "203"},
      {"several: only adjacent repeats go",
       base::Json::object(),
       "100",
       {{"t1", "A <a@x.org>", "1", kUnread, 201},
        {"t2", "B <b@x.org>", "2", kUnread, 202},
        {"t3", "A <a@x.org>", "3", kUnread, 203}},
       Shown{"3 new emails", "A, B, A", std::nullopt},
       "203"},
      {"no sound",
       {{"sound", false}},
       "100",
       {{"t1", "Ann <ann@x.org>", "Hi", kUnread, 200}},
       Shown{"Ann", "Hi", "t1", false},
       "200"},
      {"only people: promotions alone show nothing but are passed",
       {{"onlyPeople", true}},
       "100",
       {{"t1", "Shop <s@x.org>", "Sale", kPromotion, 300},
        {"t2", "Shop <s@x.org>", "Sale", kPromotion, 200}},
       std::nullopt,
       "300"},
      {"only people: the one person among promotions",
       {{"onlyPeople", true}},
       "100",
       {{"t1", "Shop <s@x.org>", "Sale", kPromotion, 300},
        {"t2", "Bob <b@x.org>", "Re: plan", kUnread, 200}},
       Shown{"Bob", "Re: plan", "t2"},
       "300"},
      {"disabled",
       {{"enabled", false}},
       "100",
       {{"t1", "Ann <ann@x.org>", "Hi", kUnread, 200}},
       std::nullopt,
       "200"},
      {"read, older, equally old and archived mail is never announced",
       base::Json::object(),
       "200",
       {{"read", "R <r@x.org>", "read", {"INBOX"}, 300},
        {"same", "S <s@x.org>", "same", kUnread, 200},
        {"older", "O <o@x.org>", "older", kUnread, 150},
        {"archived", "X <x@x.org>", "archived", {"UNREAD"}, 260},
        {"new", "N <n@x.org>", "new", kUnread, 250}},
       Shown{"N", "new", "new"},
       "250"},
      {"nothing new: notified_at stays",
       base::Json::object(),
       "500",
       {{"t1", "Ann <ann@x.org>", "Hi", kUnread, 400}},
       std::nullopt,
       "500"},
      {"corrupted notified_at: replaced by now, nothing shown",
       base::Json::object(),
       "yesterday",
       {{"t1", "Ann <ann@x.org>", "Hi", kUnread, 200}},
       std::nullopt,
       "now"},
      {"no notified_at yet: only the starting point",
       base::Json::object(),
       std::nullopt,
       {{"t1", "Ann <ann@x.org>", "Hi", kUnread, 200}},
       std::nullopt,
       "now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App for each case, so that no mail, mark or notification carries over from the one
    // before.
    TestApp t;
    settings::save(t.dir.path(), {{"notifications", c.notifications}});
    deliver(t, c.mails);
    if (c.notified_at) t.set_meta(0, "notified_at", *c.notified_at);
    // Taken after the set-up and right before the call, as the lower bound for a mark written as
    // "now".
    const int64_t before = base::now_ms();

    notify_new_mail(*t.app, t.account());

    auto shown = t.notifier.shown();
    if (c.notified_after == "now") {
      expect_now(t.meta(0, "notified_at"), before);
    } else {
      // Compares an optional with a string, so a missing mark fails too.
      EXPECT_EQ(t.meta(0, "notified_at"), c.notified_after);
    }
    if (!c.shown) {
      // The title is read only when the expectation fails, which means there is a first element.
      EXPECT_TRUE(shown.empty()) << shown.front().title;
      continue;
    }
    // Must stop the test when it fails, because front() below needs an element.
    ASSERT_EQ(shown.size(), 1u);
    const auto& n = shown.front();
    EXPECT_EQ(n.title, c.shown->title);
    EXPECT_EQ(n.body, c.shown->body);
    std::map<std::string, std::string> extras = {{"account", "me@example.com"}};
    if (c.shown->thread) extras["thread"] = *c.shown->thread;
    // The whole map is compared, so a "thread" entry on a summary of several mails fails as well.
    EXPECT_EQ(n.extras, extras);
    EXPECT_EQ(n.sound, c.shown->sound ? std::optional<std::string>("default") : std::nullopt);
  }
}

// The name is what stands before the first "<", trimmed and then freed of one surrounding pair of
// quotes; if nothing is left, the whole text is returned.
TEST(NotifyNewMail, SenderName) {
  struct Case {
    std::string sender, name;
  };
  // The order of steps shows in "\" Ann \"": trimming comes before the quotes go, so the spaces
  // inside them stay. Quotes in the middle of a name stay too. An empty quoted name falls back to
  // the full input, address included.
  const Case cases[] = {
      {"\"Ann Lee\" <ann@x.org>", "Ann Lee"},
      {"Bob <bob@x.org>", "Bob"},
      {"  Bob   <bob@x.org>", "Bob"},
      {"<ann@x.org>", "<ann@x.org>"},
      {"ann@x.org", "ann@x.org"},
      {"\"\" <ann@x.org>", "\"\" <ann@x.org>"},
      {"\xC2\xA0Zo\xC3\xAB\xE2\x80\x83<z@x.org>", "Zo\xC3\xAB"},  // no-break and em space
      {"\" Ann \" <a@x.org>", " Ann "},                           // quotes go after white space
      {"Ann \"The Boss\" Lee <a@x.org>", "Ann \"The Boss\" Lee"},
      {"Ann <a@x.org> <b@x.org>", "Ann"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sender_name(c.sender), c.name) << c.sender;
}

// While the window is in front, new mail shows only when the next notification was let through,
// and that lets through one only.
TEST(NotifyNewMail, NothingShowsInFrontUnlessTheNextWasLetThrough) {
  TestApp t;
  t.set_meta(0, "notified_at", "100");
  // PRESENT_NEXT outlives a single TestApp, so the test sets it at the start and clears it at the
  // end to be independent of other tests.
  PRESENT_NEXT = false;
  t.window_active = true;

  deliver(t, {{"t1", "Ann <ann@x.org>", "first", kUnread, 200}});
  notify_new_mail(*t.app, t.account());
  EXPECT_TRUE(t.notifier.shown().empty());
  EXPECT_EQ(t.meta(0, "notified_at"), "200");  // not announced later either

  // Lets one notification through although the window is still in front.
  PRESENT_NEXT = true;
  deliver(t, {{"t2", "Ann <ann@x.org>", "second", kUnread, 300}});
  notify_new_mail(*t.app, t.account());
  ASSERT_EQ(t.notifier.shown().size(), 1u);
  // Only "second": the first mail was passed while held back, and its date of 200 is no longer
  // past the mark.
  EXPECT_EQ(t.notifier.shown()[0].body, "second");
  // Used up by the notification just shown, which is why the third mail stays silent.
  EXPECT_FALSE(PRESENT_NEXT);

  deliver(t, {{"t3", "Ann <ann@x.org>", "third", kUnread, 400}});
  notify_new_mail(*t.app, t.account());
  // Still the one from before; shown() keeps everything recorded since the App was built.
  EXPECT_EQ(t.notifier.shown().size(), 1u);

  // In the background everything shows and the flag is left for the window.
  t.window_active = false;
  PRESENT_NEXT = true;
  deliver(t, {{"t4", "Ann <ann@x.org>", "fourth", kUnread, 500}});
  notify_new_mail(*t.app, t.account());
  EXPECT_EQ(t.notifier.shown().size(), 2u);
  EXPECT_TRUE(PRESENT_NEXT);
  PRESENT_NEXT = false;
}

// The mark is written before the notification is shown, so a failing service costs one
// announcement instead of bringing the same mail up again on each run.
TEST(NotifyNewMail, AFailedShowIsReturnedAfterTheMailWasPassed) {
  TestApp t;
  t.set_meta(0, "notified_at", "100");
  deliver(t, {{"t1", "Ann <ann@x.org>", "Hi", kUnread, 200}});
  t.notifier.fail_with("notification service gone");
  try {
    notify_new_mail(*t.app, t.account());
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "notification service gone");
  }
  // Moved from 100 to the mail's date in spite of the error.
  EXPECT_EQ(t.meta(0, "notified_at"), "200");
}

}  // namespace
