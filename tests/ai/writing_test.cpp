#include <gtest/gtest.h>

#include <string>

#include "ai/ai.h"

namespace {

const std::string kSuffix =
    "\n\nThe user's own writing rules. Follow them; where one conflicts with the instruction for "
    "this edit, the instruction wins:\n";

TEST(AiWritingPrompt, RewriteSendsTextAndInstructionUnchanged) {
  const auto prompt = ai::rewrite_prompt("  Hi,\nteam \"all\" ", " shorter ", "");
  EXPECT_EQ(prompt.system.size(), 537u);
  EXPECT_TRUE(prompt.system.starts_with("You edit text that the user is writing in an email."));
  EXPECT_EQ(prompt.user, R"({"instruction":" shorter ","text":"  Hi,\nteam \"all\" "})");
  EXPECT_FALSE(prompt.schema);
  EXPECT_EQ(prompt.effort, "medium");
}

TEST(AiWritingPrompt, ReplySendsConversationMeAndNotes) {
  const auto prompt = ai::reply_prompt("Ann: lunch?", "  say yes\n", "Me <me@x.org>", "");
  EXPECT_EQ(prompt.system.size(), 704u);
  EXPECT_TRUE(prompt.system.find("\"me\" (the user)") != std::string::npos);
  EXPECT_EQ(prompt.user,
            R"({"conversation":"Ann: lunch?","me":"Me <me@x.org>","notes":"say yes"})");
  EXPECT_EQ(ai::reply_prompt("c", " \n\t ", "m", "").user,
            R"x({"conversation":"c","me":"m","notes":"(none: write the natural reply)"})x");
}

TEST(AiWritingPrompt, TheUsersRulesFollowTrimmed) {
  const std::string rewrite = ai::rewrite_prompt("t", "i", "").system;
  const std::string reply = ai::reply_prompt("c", "n", "m", "").system;
  struct Case {
    const char* rules;
    std::string suffix;
  };
  const Case cases[] = {
      {"", ""},
      {" \n \n\t", ""},
      {"\n\n  Sign as Jo.\nNo emoji.  \n\n", kSuffix + "Sign as Jo.\nNo emoji."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    EXPECT_EQ(ai::rewrite_prompt("t", "i", c.rules).system, rewrite + c.suffix);
    EXPECT_EQ(ai::reply_prompt("c", "n", "m", c.rules).system, reply + c.suffix);
  }
}

}  // namespace
