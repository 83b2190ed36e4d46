#include <gtest/gtest.h>

#include "mail_fixture.h"

namespace {

std::vector<int64_t> ids(const std::vector<db::ScheduledRow>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(Scheduled, AllRowsOrOnlyTheDueOnes) {
  mail_fixture::Store store;
  EXPECT_TRUE(db::scheduled(*store, std::nullopt).empty());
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
  const Case cases[] = {
      {std::nullopt, {2, 4, 1, 3}}, {99, {}}, {100, {2}}, {299, {2, 4}}, {300, {2, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.due.value_or(-1));
    EXPECT_EQ(ids(db::scheduled(*store, c.due)), c.ids);
  }

  auto rows = db::scheduled(*store, std::nullopt);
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

}  // namespace
