/*
 * Runs ai::config over a table of settings files and stored keys. A case writes its settings.json
 * to a fresh directory and its keys to an in-memory keychain, asks for the sorting or the writing
 * task, and compares either the Config, folded into one line of text, or the message of the error
 * thrown instead. Together the cases lay down how provider, model, base URL and key are found: a
 * task's override comes before the default, and a missing model, server URL or key ends in a
 * message for the user.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/ai.h"
#include "base/error.h"
#include "platform/memory_keychain.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

constexpr const char* kService = "org.zarvo.test";

// Bare hosts, to which ai::config adds the path of the API: /v1beta/openai for google, /api/v1 for
// openrouter and /v1 for the other four. The values are positional, so their order has to follow
// the fields of AiRoots.
AiRoots test_roots() {
  return {"https://anthropic.test", "https://openai.test",  "https://google.test",
          "https://xai.test",       "https://mistral.test", "https://openrouter.test"};
}

// A Config as one line: "provider | model | base | key", "-" for no key.
std::string line(const ai::Config& c) {
  // The stored test keys begin with "key-", so a lone "-" can't be mistaken for one.
  return c.provider + " | " + c.model + " | " + c.base + " | " + c.key.value_or("-");
}

// One want serves both outcomes: the line of a Config contains " | " and the failure texts don't,
// so neither can pass for the other.
struct Case {
  const char* name;
  const char* settings;           // settings.json; none: no file
  std::vector<std::string> keys;  // providers with the stored key "key-<id>"
  bool sorting;
  std::string want;  // line() of the Config, or the failure's text
};

// In the default, the model "custom" stands for the name in customModel, which also steps in when
// model is missing or not a string. In a task's override "custom" is taken as an ordinary name.
TEST(AiConfig, ReadsTheSettingsAndTheKeychainForEachTask) {
  const std::string choose = "Choose an AI model in Settings → AI first";
  const std::string server = "Set the server URL in Settings → AI first";
  const Case cases[] = {
      {"no ai section", "{}", {"anthropic"}, true, choose},
      {"no settings file at all", nullptr, {}, true, choose},
      {"defaults to anthropic",
       R"({"ai":{"model":"claude-x"}})",
       {"anthropic"},
       true,
       "anthropic | claude-x | https://anthropic.test/v1 | key-anthropic"},
      {"a fixed provider ignores baseUrl",
       R"({"ai":{"provider":"openai","model":"gpt","baseUrl":"http://elsewhere"}})",
       {"openai"},
       false,
       "openai | gpt | https://openai.test/v1 | key-openai"},
      {"google's compatible endpoint",
       R"({"ai":{"provider":"google","model":"g"}})",
       {"google"},
       true,
       "google | g | https://google.test/v1beta/openai | key-google"},
      {"xai",
       R"({"ai":{"provider":"xai","model":"grok"}})",
       {"xai"},
       true,
       "xai | grok | https://xai.test/v1 | key-xai"},
      {"mistral",
       R"({"ai":{"provider":"mistral","model":"m"}})",
       {"mistral"},
       true,
       "mistral | m | https://mistral.test/v1 | key-mistral"},
      {"custom model name",
       R"({"ai":{"model":"custom","customModel":"mine"}})",
       {"anthropic"},
       true,
       "anthropic | mine | https://anthropic.test/v1 | key-anthropic"},
      {"custom with an empty custom name",
       R"({"ai":{"model":"custom","customModel":""}})",
       {"anthropic"},
       true,
       choose},
      {"no model but a custom name",
       R"({"ai":{"customModel":"mine"}})",
       {"anthropic"},
       true,
       "anthropic | mine | https://anthropic.test/v1 | key-anthropic"},
      {"a model of another type counts as absent",
       R"({"ai":{"model":5,"customModel":"c"}})",
       {"anthropic"},
       true,
       "anthropic | c | https://anthropic.test/v1 | key-anthropic"},
      {"sorting override to ollama ignores the default's baseUrl",
       R"({"ai":{"model":"claude-x","baseUrl":"http://mine:1/",
          "tasks":{"sorting":{"provider":"ollama","model":"llama"}}}})",
       {},
       true,
       "ollama | llama | http://localhost:11434/v1 | -"},
      {"the writing task keeps the default",
       R"({"ai":{"model":"claude-x","tasks":{"sorting":{"provider":"ollama","model":"l"}}}})",
       {"anthropic"},
       false,
       "anthropic | claude-x | https://anthropic.test/v1 | key-anthropic"},
      {"an override naming the default provider uses baseUrl",
       R"({"ai":{"provider":"custom","model":"x","baseUrl":"http://host/v1/",
          "tasks":{"writing":{"provider":"custom","model":"w"}}}})",
       {"custom"},
       false,
       "custom | w | http://host/v1/ | key-custom"},
      {"an override without a model",
       R"({"ai":{"model":"claude-x","tasks":{"sorting":{"provider":"openai"}}}})",
       {"openai"},
       true,
       "Choose a Sorting model in Settings → AI first"},
      {"a writing override without a model",
       R"({"ai":{"model":"claude-x","tasks":{"writing":{"provider":"openai","model":""}}}})",
       {"openai"},
       false,
       "Choose a Writing model in Settings → AI first"},
      {"an override's model is taken as written",
       R"({"ai":{"tasks":{"sorting":{"provider":"openai","model":"custom"}}}})",
       {"openai"},
       true,
       "openai | custom | https://openai.test/v1 | key-openai"},
      {"an empty override provider means the default",
       R"({"ai":{"model":"claude-x","tasks":{"sorting":{"provider":"","model":"y"}}}})",
       {"anthropic"},
       true,
       "anthropic | claude-x | https://anthropic.test/v1 | key-anthropic"},
      {"ollama strips every trailing slash",
       R"({"ai":{"provider":"ollama","model":"l","baseUrl":"http://box:11434///"}})",
       {},
       true,
       "ollama | l | http://box:11434/v1 | -"},
      {"ollama uses a stored key",
       R"({"ai":{"provider":"ollama","model":"l"}})",
       {"ollama"},
       true,
       "ollama | l | http://localhost:11434/v1 | key-ollama"},
      {"openrouter's root",
       R"({"ai":{"provider":"openrouter","model":"o"}})",
       {"openrouter"},
       true,
       "openrouter | o | https://openrouter.test/api/v1 | key-openrouter"},
      {"openrouter's baseUrl as written",
       R"({"ai":{"provider":"openrouter","model":"o","baseUrl":"http://proxy/"}})",
       {"openrouter"},
       true,
       "openrouter | o | http://proxy/ | key-openrouter"},
      {"a custom baseUrl keeps its slash",
       R"({"ai":{"provider":"custom","model":"c","baseUrl":"http://host/v1/"}})",
       {"custom"},
       true,
       "custom | c | http://host/v1/ | key-custom"},
      {"custom without a server URL fails before the key",
       R"({"ai":{"provider":"custom","model":"c"}})",
       {},
       true,
       server},
      {"no key",
       R"({"ai":{"provider":"openai","model":"gpt"}})",
       {},
       true,
       "Add your openai API key in Settings → AI first"},
      {"an empty provider is not anthropic",
       R"({"ai":{"provider":"","model":"m"}})",
       {"anthropic"},
       true,
       server},
      {"an empty provider with a URL has no key to find",
       R"({"ai":{"provider":"","model":"m","baseUrl":"http://h"}})",
       {"anthropic"},
       true,
       "Add your  API key in Settings → AI first"},
      {"another letter case is another provider",
       R"({"ai":{"provider":"OpenAI","model":"m","baseUrl":"http://h"}})",
       {"openai", "OpenAI"},
       true,
       "OpenAI | m | http://h | key-OpenAI"},
      {"a 33-byte id never has a key",
       R"({"ai":{"provider":"abcdefghijabcdefghijabcdefghijabc","model":"m","baseUrl":"h"}})",
       {},
       true,
       "Add your abcdefghijabcdefghijabcdefghijabc API key in Settings → AI first"},
      {"an id with a blank never has a key",
       R"({"ai":{"provider":"my ai","model":"m","baseUrl":"http://h"}})",
       {},
       true,
       "Add your my ai API key in Settings → AI first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // nullptr writes no file, which is not the same as a file with an empty object; both must end
    // in the same message.
    if (c.settings) testing_support::write_text(dir / "settings.json", c.settings);
    // A new keychain per case keeps out the keys of earlier ones. Entries are named "ai-" plus the
    // provider's id as spelled, so OpenAI and openai are two entries.
    platform::MemoryKeychain keychain;
    for (const auto& id : c.keys) keychain.write({kService, "ai-" + id}, "key-" + id);
    // A call that returns although an error is wanted still fails, because its line differs from
    // want; an unexpected error fails by its text in the same way.
    try {
      EXPECT_EQ(line(ai::config(dir.path(), c.sorting, {&keychain, kService, test_roots()})),
                c.want);
    } catch (const base::Error& e) {
      EXPECT_EQ(e.text(), c.want);
    }
  }
}

TEST(AiConfig, AKeychainThatFailsMeansNoKey) {
  TempDir dir;
  testing_support::write_text(dir / "settings.json", R"({"ai":{"model":"m"}})");
  try {
    // With a null keychain the lookup yields no key, and the message is the one for a key never
    // stored. It names anthropic because the settings give no provider.
    ai::config(dir.path(), true, {nullptr, kService, test_roots()});
    // Without this line the test would pass if the call returned normally.
    ADD_FAILURE() << "no failure";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "Add your anthropic API key in Settings → AI first");
  }
  // The settings are read afresh: a change applies to the next call.
  testing_support::write_text(dir / "settings.json",
                              R"({"ai":{"provider":"ollama","model":"m2"}})");
  // ollama works without a key, so the null keychain doesn't get in the way and m2 shows that the
  // file was read again.
  EXPECT_EQ(ai::config(dir.path(), true, {nullptr, kService, test_roots()}).model, "m2");
}

}  // namespace
