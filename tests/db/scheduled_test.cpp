/*
 * Checks the table of mails to be sent later: listing by due time, and the moves of a row between
 * waiting, claimed, failed and gone. A claim marks a due row as being sent; while it stands,
 * reschedule and take_scheduled refuse the row. fail_scheduled lifts the claim and keeps an error
 * text, and opening the store again lifts claims left behind.
 */
#include <gtest/gtest.h>

#include "mail_fixture.h"

namespace {

// Keeps the order of the rows, so comparing ids checks the sorting too.
std::vector<int64_t> ids(const std::vector<db::ScheduledRow>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(Scheduled, AllRowsOrOnlyTheDueOnes) {
  mail_fixture::Store store;
  EXPECT_TRUE(db::scheduled(*store, std::nullopt).empty());
  // Ids are not in time order, and the send_at of row 3 needs more than 32 bits. Row 2 holds ui
  // text that is not JSON and is marked as sending.
  store.conn->execute_batch(
      "INSERT INTO scheduled (id, draft_id, send_at, draft, ui, sending, error) VALUES"
      " (1, 'd1', 300, '{\"to\":\"a@example.com\",\"subject\":\"Hi\"}', '{\"undo\":true}', 0,"
      "  NULL),"
      " (2, NULL, 100, '{}', 'not json', 1, 'Gmail API 500: oops'),"
      " (3, 'd3', 31536000100, '[1]', 'null', 0, NULL),"
      " (4, 'd4', 200, '{\"subject\":\"caf\xE9\"}', '{}', 0, NULL)");

  struct Case {
    std::optional<int64_t> due;
    std::vector<int64_t> ids;
  };
  // A row is due when send_at is at or below the limit: 99 finds none, 100 finds row 2, 299 adds
  // row 4. Rows marked as sending are listed too.
  const Case cases[] = {
      {std::nullopt, {2, 4, 1, 3}}, {99, {}}, {100, {2}}, {299, {2, 4}}, {300, {2, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.due.value_or(-1));
    EXPECT_EQ(ids(db::scheduled(*store, c.due)), c.ids);
  }

  auto rows = db::scheduled(*store, std::nullopt);
  // The unreadable ui of row 2 becomes null, and the row is still returned.
  EXPECT_EQ(base::dump_json(db::to_json(rows[0])),
            R"({"account":"","id":2,"draft_id":null,"send_at":100,"draft":{},"ui":null,)"
            R"("sending":true,"error":"Gmail API 500: oops"})");
  EXPECT_EQ(base::dump_json(db::to_json(rows[2])),
            R"({"account":"","id":1,"draft_id":"d1","send_at":300,)"
            R"("draft":{"to":"a@example.com","subject":"Hi"},"ui":{"undo":true},)"
            R"("sending":false,"error":null})");
  // A draft holding a byte that is not UTF-8 keeps its content.
  EXPECT_EQ(rows[1].draft["subject"], "caf\uFFFD");
}

// Each statement acts only on a row in the state it expects, so a claimed mail is never moved,
// cancelled or taken, and a taken or moved one is never claimed.
TEST(Scheduled, ClaimsMovesCancelsAndTakes) {
  mail_fixture::Store store;
  auto& conn = *store;
  int64_t a = db::insert_scheduled(conn, "d1", 100, R"({"to":"x"})", "null");
  int64_t b = db::insert_scheduled(conn, std::nullopt, 500, "{}", "7");
  EXPECT_EQ(b, a + 1);

  EXPECT_FALSE(db::claim_scheduled(conn, b, 499));  // not yet due
  EXPECT_TRUE(db::claim_scheduled(conn, a, 100));
  EXPECT_FALSE(db::claim_scheduled(conn, a, 100));  // already claimed
  EXPECT_FALSE(db::reschedule(conn, a, 900));
  EXPECT_FALSE(db::reschedule(conn, a, std::nullopt));
  EXPECT_EQ(db::take_scheduled(conn, a).outcome, db::TakenScheduled::Outcome::claimed);
  // The refused calls left both rows in place, a still at 100 ahead of b at 500.
  EXPECT_EQ(ids(db::scheduled(conn, std::nullopt)), (std::vector<int64_t>{a, b}));

  db::fail_scheduled(conn, a, "Gmail API 500: oops");
  auto failed = db::scheduled(conn, 100);
  ASSERT_EQ(failed.size(), 1u);
  // The claim is lifted while send_at stays 100, so the row is due again at once.
  EXPECT_FALSE(failed[0].sending);
  EXPECT_EQ(failed[0].error, "Gmail API 500: oops");
  EXPECT_TRUE(db::reschedule(conn, a, 900));  // moving clears the error
  // Now b at 500 comes first and a at 900 second, hence index 1.
  EXPECT_EQ(db::scheduled(conn, 900)[1].error, std::nullopt);
  EXPECT_FALSE(db::claim_scheduled(conn, a, 899));

  auto taken = db::take_scheduled(conn, a);
  EXPECT_EQ(taken.outcome, db::TakenScheduled::Outcome::taken);
  EXPECT_EQ(taken.draft, R"({"to":"x"})");
  EXPECT_EQ(db::take_scheduled(conn, a).outcome, db::TakenScheduled::Outcome::gone);
  EXPECT_TRUE(db::reschedule(conn, a, std::nullopt));  // no row: nothing to refuse
  // Without a time, reschedule cancels: the unclaimed row is deleted.
  EXPECT_TRUE(db::reschedule(conn, b, std::nullopt));
  EXPECT_TRUE(db::scheduled(conn, std::nullopt).empty());
}

TEST(Scheduled, OpeningTheStoreReleasesEveryClaim) {
  testing_support::TempDir dir;
  std::string path = (dir / "a.sqlite3").string();
  {
    // The inner scope closes the connection with the claim still set, as if the program had ended
    // while sending.
    auto conn = db::open(path);
    int64_t id = db::insert_scheduled(*conn, "d1", 0, "{}", "null");
    ASSERT_TRUE(db::claim_scheduled(*conn, id, 0));
  }
  auto conn = db::open(path);
  auto rows = db::scheduled(*conn, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].sending);
}

}  // namespace
