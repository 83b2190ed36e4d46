// Reading the page's draft record.
#include <gtest/gtest.h>

#include "base/error.h"
#include "compose/compose.h"

namespace {

// Gives the error text, or "(read)" when the record was accepted, so that a case which wrongly
// passes shows up as a plain mismatch. Exceptions of other types go through to the test.
std::string read_error(const char* json) {
  try {
    read_draft(base::parse_json(json));
  } catch (const base::Error& e) {
    return e.text();
  }
  return "(read)";
}

TEST(ReadDraft, TakesTheThreeRequiredKeysAndDefaultsTheRest) {
  Draft d = read_draft(base::parse_json(R"({"to":"","subject":"","body":""})"));
  EXPECT_EQ(d.to, "");
  EXPECT_EQ(d.cc, "");
  EXPECT_EQ(d.bcc, "");
  // These five are optionals and stay unset when absent, while cc and bcc fall back to an empty
  // string.
  EXPECT_FALSE(d.thread_id || d.in_reply_to || d.references || d.from_name || d.html);
  EXPECT_TRUE(d.attachments.empty());
}

TEST(ReadDraft, ReadsEveryFieldAndSkipsUnknownKeys) {
  // For an optional field null means unset, as with references and html here. The string fields
  // refuse it: cc as null is an error in the failing cases below. Unknown keys are skipped at the
  // top level and inside an attachment alike.
  Draft d = read_draft(base::parse_json(R"({
    "to":"a@x.org","cc":"c@x.org","bcc":"b@x.org","subject":" Hi ","body":"text",
    "thread_id":"","in_reply_to":"<m1>","references":null,"from_name":"Ann","html":null,
    "extra":{"any":[1]},
    "attachments":[{"name":"a.txt","mime":"","data":"","size":0},
                   {"name":"b.png","mime":"image/png","data":"AAE=","x":null}]})"));
  EXPECT_EQ(d.subject, " Hi ");
  ASSERT_TRUE(d.thread_id);
  EXPECT_EQ(*d.thread_id, "");  // empty stays empty, not none
  EXPECT_EQ(d.in_reply_to, "<m1>");
  EXPECT_FALSE(d.references);
  EXPECT_EQ(d.from_name, "Ann");
  EXPECT_FALSE(d.html);
  ASSERT_EQ(d.attachments.size(), 2u);
  EXPECT_EQ(d.attachments[0].mime, "");
  EXPECT_EQ(d.attachments[1].name, "b.png");
  EXPECT_EQ(d.attachments[1].data, "AAE=");
}

TEST(ReadDraft, FailsWithTheReadersText) {
  struct Case {
    const char* json;
    const char* text;
  };
  // The text before the colon is the path to the value that failed. A missing key is reported at
  // the object that lacks it, so "attachments[0]" for data, whereas a wrong type names the key as
  // well, as in "attachments[0].mime". Errors of the record itself have no path.
  const Case cases[] = {
      {R"({"subject":"","body":""})", "missing field `to`"},
      {R"({"to":"","body":""})", "missing field `subject`"},
      {R"({"to":"","subject":""})", "missing field `body`"},
      {R"({"to":"","subject":"","body":"","cc":null})",
       "cc: invalid type: null, expected a string"},
      {R"({"to":"","subject":"","body":"","attachments":null})",
       "attachments: invalid type: null, expected a sequence"},
      {R"({"to":5,"subject":"","body":""})", "to: invalid type: integer `5`, expected a string"},
      // Members are read in the order they stand: a bad type before the missing key.
      {R"({"html":true,"subject":"","body":""})",
       "html: invalid type: boolean `true`, expected a string"},
      {R"({"to":"","subject":"","body":"","attachments":[{"name":"a","mime":""}]})",
       "attachments[0]: missing field `data`"},
      {R"({"to":"","subject":"","body":"","attachments":["x"]})",
       "attachments[0]: invalid type: string \"x\", expected struct OutgoingFile"},
      {R"({"to":"","subject":"","body":"","attachments":[{"name":"a","mime":1,"data":""}]})",
       "attachments[0].mime: invalid type: integer `1`, expected a string"},
      {R"([])", "invalid type: sequence, expected struct Draft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_error(c.json), c.text);
  }
}

}  // namespace
