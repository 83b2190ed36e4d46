/*
 * Stores threads with upsert_thread and checks what the read side makes of them: the messages of a
 * thread, the address texts of matching messages, and the ranked senders. Mail is built in memory
 * with the mail_fixture helpers, and its MIME tree ends up as html, text and attachment rows.
 * Storing a thread again replaces its messages, and storing it with none removes them; the last
 * test relies on this to change counts and dates step by step.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "mail_fixture.h"

namespace {

using mail_fixture::from;
using mail_fixture::Store;
using mail_fixture::thread;

TEST(Messages, OldestFirstWithAttachmentRows) {
  Store store;
  gmail::Message late = from("late", "Ann <ann@example.com>", {"INBOX"}, 30, "Re: Plans");
  // Turns the helper's plain-text message into a multipart one: the nameless HTML part becomes the
  // body, the image counts as an attachment through its Content-ID, and the zip has an attachment
  // id and a size but no data.
  late.payload->mimeType = "multipart/mixed";
  late.payload->parts = {
      gmail::Part{"text/html", "", {}, mail_fixture::body("<b>hi</b>"), {}},
      gmail::Part{"image/gif", "", {{"Content-ID", "<pic>"}}, mail_fixture::body("GIF"), {}},
      gmail::Part{"application/zip", "a.zip", {}, gmail::Body{"att", std::nullopt, 70}, {}}};
  late.payload->body.reset();
  gmail::Message early = from("early", "Bo <bo@example.com>", {"INBOX"}, 10, "Plans");
  // Passed newest first, so the order of the answer must come from the dates 10 and 30.
  db::upsert_thread(*store, thread("t", {late, early}), true);
  // Dated 20, between the two, so it would show up in the middle if messages were not filtered by
  // thread.
  db::upsert_thread(*store, thread("u", {from("elsewhere", "x@example.com", {}, 20)}), true);

  auto rows = db::messages(*store, "t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(base::dump_json(db::to_json(rows[0])),
            R"({"id":"early","sender":"Bo <bo@example.com>","recipients":"me@example.com",)"
            R"("cc":"","date":10,"subject":"Plans","message_id":"","refs":"","html":null,)"
            R"("text":"text of early","reply_to":"","attachments":[]})");
  EXPECT_EQ(rows[1].id, "late");
  EXPECT_EQ(rows[1].html, "<b>hi</b>");
  EXPECT_EQ(rows[1].text, std::nullopt);
  // idx counts attachments only, so the HTML part takes no number. Size 3 is the length of "GIF",
  // and the content id loses its angle brackets.
  EXPECT_EQ(
      base::dump_json(db::to_json(rows[1])["attachments"]),
      R"([{"idx":0,"filename":"","mime":"image/gif","size":3,"content_id":"pic"},)"
      R"({"idx":1,"filename":"a.zip","mime":"application/zip","size":70,"content_id":null}])");
}

TEST(Messages, HeaderOnlyThreadsAndUnknownThreads) {
  Store store;
  gmail::Message m = from("m", "Ann <ann@example.com>", {}, 1);
  db::upsert_thread(*store, thread("t", {m}), false);
  m.payload->body.reset();  // a metadata read carries no bodies
  db::upsert_thread(*store, thread("t", {m}), false);
  // Storing the same thread twice leaves one row, not two, and the missing bodies come back as
  // JSON null rather than as empty strings.
  auto rows = db::messages(*store, "t");
  ASSERT_EQ(rows.size(), 1u);
  auto j = db::to_json(rows[0]);
  EXPECT_TRUE(j["html"].is_null());
  EXPECT_TRUE(j["text"].is_null());
  EXPECT_TRUE(db::messages(*store, "nowhere").empty());
}

TEST(Messages, SendersAndAddressTextsContainingAText) {
  mail_fixture::Store store;
  auto put = [&](const std::string& id, std::vector<gmail::Header> headers, int64_t date) {
    db::upsert_thread(
        *store,
        mail_fixture::thread(id, {mail_fixture::message(id, {"INBOX"}, date, std::move(headers))}),
        true);
  };
  put("m1", {{"From", "Ann <ann@x.org>"}, {"To", "me@example.com"}, {"Cc", "Bo <bo@x.org>"}}, 3);
  put("m2", {{"From", "ANN <ANN@x.org>"}, {"To", "me@example.com"}}, 2);
  put("m3", {{"From", "Cy <cy@x.org>"}, {"To", "ann@x.org"}}, 4);
  put("m4", {{"From", "50% Off <deals@x.org>"}, {"To", "me@example.com"}}, 1);

  auto senders = db::senders_like(*store, "ann");
  ASSERT_EQ(senders.size(), 1u);  // one per text ignoring case
  EXPECT_TRUE(base::equal_ignoring_ascii_case(senders[0], "Ann <ann@x.org>"));
  // The percent sign is matched as a plain character; as a LIKE wildcard it would return every
  // sender.
  EXPECT_EQ(db::senders_like(*store, "%"), std::vector<std::string>{"50% Off <deals@x.org>"});
  EXPECT_TRUE(db::senders_like(*store, "bo@").empty());  // the From only

  // m1 matches through its Cc, and the answer holds all three of its address texts, in the order
  // From, To, Cc.
  EXPECT_EQ(db::address_texts_like(*store, "bo@"),
            (std::vector<std::string>{"Ann <ann@x.org>", "me@example.com", "Bo <bo@x.org>"}));
  auto ann = db::address_texts_like(*store, "ann@");
  // Three messages match with three texts each. m2 and m3 have no Cc but still take a slot for it,
  // which puts the From texts at 0, 3 and 6.
  ASSERT_EQ(ann.size(), 9u);  // newest first: m3, m1, m2
  EXPECT_EQ(ann[0], "Cy <cy@x.org>");
  EXPECT_EQ(ann[3], "Ann <ann@x.org>");
  EXPECT_EQ(ann[6], "ANN <ANN@x.org>");
}

// The ranking follows the stored mail as it changes: a sender's count and newest message are
// those of the messages still stored, and its text is one of theirs.
TEST(Messages, SendersRankByCountThenNewestThroughChanges) {
  Store store;
  // Replaces the whole thread: messages missing from the new list go, and with an empty list none
  // is left. Message ids come from the position, so b-0 stays the same message when b shrinks to
  // one.
  auto put = [&](const std::string& id, std::vector<std::pair<std::string, int64_t>> froms,
                 std::vector<std::string> labels = {"INBOX"}) {
    std::vector<gmail::Message> messages;
    for (const auto& [sender, date] : froms) {
      messages.push_back(
          from(id + "-" + std::to_string(messages.size()), sender, labels, date, "s"));
    }
    db::upsert_thread(*store, thread(id, std::move(messages)), true);
  };
  // Counts and newest dates at the start: Bo 2 and 60, Ann 2 and 50 across two spellings, Cy 1 and
  // 70, the last sender 1 and 5. Bo leads Ann by date, and Cy's newer mail cannot lift a count of
  // 1 above 2.
  put("a1", {{"Ann Lee <ann@x.org>", 10}});
  put("a2", {{"ann lee <ANN@x.org>", 50}});
  put("b", {{"Bo <bo@y.org>", 40}, {"Bo <bo@y.org>", 60}});
  put("c", {{"Cy <cy@x.org>", 70}});
  put("d", {{"D\xC3\xA9 <de@y.org>", 5}});

  struct Case {
    const char* when;
    std::function<void()> change;
    const char* text;
    std::vector<std::string> senders;
  };
  // The cases run in order on one store, each starting from what the earlier changes left, so they
  // cannot be reordered freely.
  const Case cases[] = {
      {"stored",
       [] {},
       "o",
       {"Bo <bo@y.org>", "ann lee <ANN@x.org>", "Cy <cy@x.org>", "D\xC3\xA9 <de@y.org>"}},
      {"stored", [] {}, "ANN L", {"ann lee <ANN@x.org>"}},  // a name's start, any case
      {"stored", [] {}, "cy@", {"Cy <cy@x.org>"}},          // an address's start
      {"stored", [] {}, "\xC3\xA9 <", {"D\xC3\xA9 <de@y.org>"}},
      {"stored", [] {}, "\xC3\x89", {}},  // only ASCII letters fold
      {"stored", [] {}, "zz", {}},
      // Bo's newest message goes: one left, older than Cy's.
      {"Bo's newest message deleted",
       [&] {
         put("b", {{"Bo <bo@y.org>", 40}});
       },
       "o",
       {"ann lee <ANN@x.org>", "Cy <cy@x.org>", "Bo <bo@y.org>", "D\xC3\xA9 <de@y.org>"}},
      // The message whose text the answer showed goes: the other's text, and its date.
      {"Ann's newest thread deleted",
       [&] { put("a2", {}); },
       "o",
       {"Cy <cy@x.org>", "Bo <bo@y.org>", "Ann Lee <ann@x.org>", "D\xC3\xA9 <de@y.org>"}},
      // Mail in Trash and Spam still counts.
      {"Cy's mail in Trash, another of Bo's in Spam",
       [&] {
         put("c", {{"Cy <cy@x.org>", 70}}, {"TRASH"});
         // Bo is back at 2 messages, and the text shown is that of the newer one, dated 40, not
         // the BO spelling dated 1.
         put("b2", {{"BO <bo@y.org>", 1}}, {"SPAM"});
       },
       "o",
       {"Bo <bo@y.org>", "Cy <cy@x.org>", "Ann Lee <ann@x.org>", "D\xC3\xA9 <de@y.org>"}},
      {"every thread of Ann deleted", [&] { put("a1", {}); }, "ann", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ": " + c.text);
    c.change();
    EXPECT_EQ(db::senders_like(*store, c.text), c.senders);
  }
}

}  // namespace
