/*
 * Checks, on an in-memory database, that an id starting with "name:" is resolved to the id of the
 * label with exactly that name, while other ids come back unchanged whether or not such a label is
 * stored.
 */
#include "mail/label_ids.h"

#include <gtest/gtest.h>

#include "db/db.h"

namespace {

TEST(LabelIds, ANameIsLookedUpInTheAccountAndAnyOtherIdKept) {
  auto conn = db::open(":memory:");
  db::insert_label(*conn, {"Label_7", "Clients", "user", std::nullopt});
  // This label's own name begins with the prefix, so "name:name:odd" shows that one prefix is
  // removed and the rest is kept as the name.
  db::insert_label(*conn, {"Label_8", "name:odd", "user", std::nullopt});
  EXPECT_EQ(label_by_name("Clients"), "name:Clients");

  struct Case {
    const char* label;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"name:Clients", "Label_7"},      {"name:clients", std::nullopt},  // names are exact
      {"name:Missing", std::nullopt},   {"name:name:odd", "Label_8"},
      {"name:", std::nullopt},          {"INBOX", "INBOX"},
      {"Label_99", "Label_99"},  // a raw id is not checked here
      {"Name:Clients", "Name:Clients"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_label(*conn, c.label), c.id) << c.label;
    EXPECT_EQ(is_label_by_name(c.label), std::string_view(c.label).starts_with("name:")) << c.label;
  }
}

}  // namespace
