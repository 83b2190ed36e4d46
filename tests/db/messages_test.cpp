#include <gtest/gtest.h>

#include "mail_fixture.h"

namespace {

using mail_fixture::from;
using mail_fixture::Store;
using mail_fixture::thread;

TEST(Messages, OldestFirstWithAttachmentRows) {
  Store store;
  gmail::Message late = from("late", "Ann <ann@example.com>", {"INBOX"}, 30, "Re: Plans");
  late.payload->mimeType = "multipart/mixed";
  late.payload->parts = {
      gmail::Part{"text/html", "", {}, mail_fixture::body("<b>hi</b>"), {}},
      gmail::Part{"image/gif", "", {{"Content-ID", "<pic>"}}, mail_fixture::body("GIF"), {}},
      gmail::Part{"application/zip", "a.zip", {}, gmail::Body{"att", std::nullopt, 70}, {}}};
  late.payload->body.reset();
  gmail::Message early = from("early", "Bo <bo@example.com>", {"INBOX"}, 10, "Plans");
  db::upsert_thread(*store, thread("t", {late, early}), true);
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
  auto rows = db::messages(*store, "t");
  ASSERT_EQ(rows.size(), 1u);
  auto j = db::to_json(rows[0]);
  EXPECT_TRUE(j["html"].is_null());
  EXPECT_TRUE(j["text"].is_null());
  EXPECT_TRUE(db::messages(*store, "nowhere").empty());
}

}  // namespace
