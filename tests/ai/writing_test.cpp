/*
 * Pins what the commands ai_rewrite and ai_draft_reply send to the model and what the page gets
 * back. The prompt tests call the builders directly. The command tests queue a reply in the fake
 * AI server, call the command, then read the last request the server received. They take the
 * expected system prompt from the same builders, so the base wording is checked only by the length
 * and phrase checks of the first two tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "ai/ai.h"
#include "ai/ai_fixture.h"

namespace {

using namespace ai_testing;
using fakes::Reply;

// Stands between the base prompt and the trimmed rules. It is spelled out here so that a changed
// wording in the builders fails the tests.
const std::string kSuffix =
    "\n\nThe user's own writing rules. Follow them; where one conflicts with the instruction for "
    "this edit, the instruction wins:\n";

TEST(AiWritingPrompt, RewriteSendsTextAndInstructionUnchanged) {
  // The outer spaces, the line break and the quotes must survive: the text is the user's own, so
  // only JSON escaping may touch it.
  const auto prompt = ai::rewrite_prompt("  Hi,\nteam \"all\" ", " shorter ", "");
  // The length stands in for the whole prompt, so an edit to its wording that changes the length
  // has to update this number.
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
  // Notes that are blank after trimming are replaced by a placeholder. The raw string needs the
  // delimiter x because the placeholder ends in a parenthesis followed by a quote, which would
  // close a plain raw string.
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
  // Blank rules must not leave a heading with nothing under it. Trimming works on the outer ends
  // only, so the line break between the two rules stays.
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

TEST(AiWriting, RewriteAndReplyAskTheWritingModelWithTheRules) {
  TestApp t;
  // Sorting goes elsewhere; writing keeps the default provider and model.
  configure(t, {{"tasks", {{"sorting", {{"provider", "ollama"}, {"model", "llama"}}}}}});
  t.ai.reply(Reply::of("\n Shorter text. \n"));
  auto answer = t.call(
      "ai_rewrite", {{"text", " Long text "}, {"instruction", "shorter"}, {"rules", " Be kind. "}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json(), "Shorter text.");
  auto request = t.ai.requests().back();
  EXPECT_EQ(request.http.path, "/v1/messages");
  EXPECT_EQ(request.model, "claude-sonnet-4-6");
  // The system prompt doesn't depend on the text or the instruction, so empty arguments give the
  // expected base.
  EXPECT_EQ(request.system, ai::rewrite_prompt("", "", "").system + kSuffix + "Be kind.");
  EXPECT_EQ(request.user, R"({"instruction":"shorter","text":" Long text "})");
  EXPECT_EQ(request.body["output_config"], base::Json({{"effort", "medium"}}));

  // An empty text is a valid answer, unlike the null content in the next test, which is an error.
  t.ai.reply(Reply::of(""));
  answer = t.call("ai_draft_reply", {{"conversation", "Ann: lunch?"},
                                     {"notes", ""},
                                     {"me", "Me <me@example.com>"},
                                     {"rules", ""}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json(), "");
  request = t.ai.requests().back();
  EXPECT_EQ(request.system, ai::reply_prompt("", "", "", "").system);
  EXPECT_EQ(request.user, R"x({"conversation":"Ann: lunch?","me":"Me <me@example.com>",)x"
                          R"x("notes":"(none: write the natural reply)"})x");
}

TEST(AiWriting, FailuresReachThePageAsTheirText) {
  const base::Json rewrite = {{"text", "t"}, {"instruction", "i"}, {"rules", ""}};
  const base::Json reply = {{"conversation", "c"}, {"notes", "n"}, {"me", "m"}, {"rules", ""}};
  {
    TestApp t({.demo = true});
    // Not even the settings are read: a broken section changes nothing.
    testing_support::write_text(t.dir / "settings.json", "{\"ai\": 5}");
    EXPECT_EQ(t.call("ai_rewrite", rewrite).text, "AI features need a real account, not the demo");
    EXPECT_EQ(t.call("ai_draft_reply", reply).text,
              "AI features need a real account, not the demo");
  }
  TestApp t;
  // Naming a provider for the task without a model is not enough, and the error points the user to
  // the setting.
  configure(t, {{"tasks", {{"writing", {{"provider", "openai"}}}}}});
  EXPECT_EQ(t.call("ai_rewrite", rewrite).text, "Choose a Writing model in Settings → AI first");
  configure(t, {{"provider", "openai"}, {"model", "gpt-x"}});
  t.keychain.write({TestApp::kService, "ai-openai"}, "sk-openai");
  t.ai.reply(Reply::raw(R"({"choices":[{"message":{"content":null}}]})"));
  EXPECT_EQ(t.call("ai_draft_reply", reply).text, "The AI returned no text");
  EXPECT_EQ(t.ai.requests().back().http.header("authorization"), "Bearer sk-openai");
  // A reply cut off at the token limit is still handed over as it stands. The expected text has
  // quotes because a successful answer is JSON.
  t.ai.reply(Reply{.text = "Half a rep", .stop_reason = "max_tokens"});
  configure(t);
  EXPECT_EQ(t.call("ai_draft_reply", reply).text, "\"Half a rep\"");
}

}  // namespace
