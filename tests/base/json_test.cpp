/*
 * Parses small documents and compares the dumped text, covering key order, lists of strings, and
 * how strict and lossy parsing differ on malformed UTF-8.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

TEST(Json, SortedKeysOrdersEveryDepthByBytes) {
  // Byte order puts "B" before "a", and "é", which starts with 0xC3, last; objects inside arrays
  // are sorted too.
  auto doc = base::parse_json(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"Z":0},"\u00e9":0,"B":2})");
  EXPECT_EQ(base::dump_json(base::sorted_keys(doc)),
            R"({"B":2,"a":{"Z":0,"z":[{"x":2,"y":1}]},"b":1,"é":0})");
}

TEST(Json, StringLists) {
  EXPECT_EQ(base::string_list_json({"INBOX", "UNREAD"}), R"(["INBOX","UNREAD"])");
  EXPECT_EQ(base::string_list_json({}), "[]");
  EXPECT_EQ(base::string_list_or_empty(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  // Broken JSON and valid JSON of the wrong shape both give an empty list, not an exception.
  for (const char* bad : {"", "[1]", "{}", "[\"a\",", "\"a\"", "null"}) {
    EXPECT_TRUE(base::string_list_or_empty(bad).empty()) << bad;
  }
}

TEST(Json, LossyParsingReplacesBadBytesAndDumpingNeverThrows) {
  auto v = base::parse_json_lossy(
      "{\"s\":\"a\xff"
      "b\"}");
  EXPECT_EQ(v["s"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_THROW(base::parse_json("{\"s\":\"a\xff\"}"), base::Error);
  EXPECT_THROW(base::parse_json("{} x"), base::Error);
  // 0xC3 opens a two-byte character that never ends, so dumping writes U+FFFD instead.
  base::Json bad = std::string("x\xC3");
  EXPECT_EQ(base::dump_json(bad), "\"x\xEF\xBF\xBD\"");
}

}  // namespace
