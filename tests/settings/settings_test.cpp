/*
 * Checks how settings.json is read, interpreted and written, using temporary folders. Reading is
 * lenient: a missing or malformed file counts as an empty object, and values of the wrong type
 * give defaults. Writing is strict and reports refusal or failure as base::Error. The write tests
 * compare the file's text, to show that a refused or failed save leaves the previous document in
 * place.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/error.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

TEST(Settings, LoadReadsOneJsonValueOrAnEmptyObject) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::string expected;             // compact form of the loaded value
  };
  const Case cases[] = {
      {"missing", std::nullopt, "{}"},
      {"object", R"({"general":{"syncSeconds":60}})", R"({"general":{"syncSeconds":60}})"},
      {"array", "[1, 2]", "[1,2]"},
      {"trailing whitespace", "{\"a\":1}\n  \t", R"({"a":1})"},
      {"text after the value", R"({"a":1} x)", "{}"},
      {"two values", R"({} {})", "{}"},
      {"empty", "", "{}"},
      {"bad UTF-8 in a string", "{\"a\":\"\xff\"}", "{}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // TempDir is new for each case, so "missing" really finds no file, unlike "empty", which finds
    // one of zero length.
    if (c.file) write_text(dir / "settings.json", *c.file);
    EXPECT_EQ(base::dump_json(settings::load(dir.path())), c.expected) << c.name;
    EXPECT_EQ(base::dump_json(settings::get_settings(dir.path())), c.expected) << c.name;
  }
}

TEST(Settings, SyncSecondsClampsNonNegativeIntegersAndDefaultsTheRest) {
  struct Case {
    const char* doc;
    uint64_t seconds;
  };
  // Integers are clamped to 15 through 3600, so 0 gives 15 and 3601 gives 3600. Everything else
  // gives 30, including 6e1, which JSON parsing yields as a floating-point number, and the long
  // run of nines, which is too large for a 64-bit integer.
  const Case cases[] = {
      {R"({"general":{"syncSeconds":0}})", 15},
      {R"({"general":{"syncSeconds":15}})", 15},
      {R"({"general":{"syncSeconds":16}})", 16},
      {R"({"general":{"syncSeconds":3600}})", 3600},
      {R"({"general":{"syncSeconds":3601}})", 3600},
      {R"({"general":{"syncSeconds":-5}})", 30},
      {R"({"general":{"syncSeconds":30.5}})", 30},
      {R"({"general":{"syncSeconds":6e1}})", 30},
      {R"({"general":{"syncSeconds":"60"}})", 30},
      {R"({"general":{"syncSeconds":99999999999999999999999}})", 30},
      {R"({"general":[]})", 30},
      {R"({})", 30},
      {R"([1,2])", 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::sync_seconds_of(base::parse_json(c.doc)), c.seconds) << c.doc;
  }
  TempDir dir;
  write_text(dir / "settings.json", R"({"general":{"syncSeconds":120}})");
  EXPECT_EQ(settings::sync_seconds(dir.path()), 120u);
}

TEST(Settings, NotificationFlagsAreUsedOnlyWhenBoolean) {
  struct Case {
    const char* doc;
    bool enabled, sound, only_people;
  };
  // Each flag falls back on its own and nothing is converted: the text "false" leaves enabled
  // true, the number 1 leaves onlyPeople false, and the absent sound stays true.
  const Case cases[] = {
      {R"({})", true, true, false},
      {R"({"notifications":{"enabled":false,"sound":false,"onlyPeople":true}})", false, false,
       true},
      {R"({"notifications":{"enabled":"false","onlyPeople":1}})", true, true, false},
      {R"({"notifications":null})", true, true, false},
  };
  for (const auto& c : cases) {
    auto n = settings::notifications_of(base::parse_json(c.doc));
    EXPECT_EQ(n.enabled, c.enabled) << c.doc;
    EXPECT_EQ(n.sound, c.sound) << c.doc;
    EXPECT_EQ(n.onlyPeople, c.only_people) << c.doc;
  }
}

TEST(Settings, SaveWritesSortedPrettyTextPrivately) {
  TempDir dir;
  settings::set_settings(
      dir.path(),
      base::parse_json(R"({"b":{"z":1,"a":[true,{"y":null,"x":"é\"\n"}]},"a":{},"B":[],"é":"ü"})"));
  EXPECT_EQ(read_text(dir / "settings.json"),
            "{\n"
            "  \"B\": [],\n"
            "  \"a\": {},\n"
            "  \"b\": {\n"
            "    \"a\": [\n"
            "      true,\n"
            "      {\n"
            "        \"x\": \"é\\\"\\n\",\n"
            "        \"y\": null\n"
            "      }\n"
            "    ],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"é\": \"ü\"\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(Settings, NonObjectsAreRefusedAndTheFileKept) {
  TempDir dir;
  // A good save comes first, so that the refused ones have a file they could damage.
  settings::set_settings(dir.path(), base::parse_json(R"({"a":1})"));
  for (const char* bad : {"[1]", "\"text\"", "null", "3"}) {
    try {
      settings::set_settings(dir.path(), base::parse_json(bad));
      // FAIL returns from the test and throws nothing, so the handler below can't swallow it.
      FAIL() << bad;
    } catch (const base::Error& e) {
      EXPECT_EQ(e.text(), "settings must be a JSON object");
    }
  }
  EXPECT_EQ(read_text(dir / "settings.json"), "{\n  \"a\": 1\n}");
}

TEST(Settings, AFailedWriteKeepsTheOldFileWhole) {
  TempDir dir;
  settings::save(dir.path(), base::parse_json(R"({"a":1})"));
  // Saving goes through this temporary name. A directory there makes opening it for writing fail
  // even for root, whom permission bits would not stop.
  std::filesystem::create_directory(dir / "settings.json.tmp");
  try {
    settings::save(dir.path(), base::parse_json(R"({"a":2})"));
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "Is a directory");
  }
  EXPECT_EQ(read_text(dir / "settings.json"), "{\n  \"a\": 1\n}");
}

TEST(Settings, ConcurrentSavesAlwaysLeaveAWholeDocument) {
  TempDir dir;
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto doc = settings::load(dir.path());
      // Before the first save the file is missing (an empty object); afterwards it is whole.
      if (!doc.empty() && !doc.contains("writer")) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        // The padding runs from 500 to 3000 characters depending on the writer, so overwriting a
        // long document in place with a shorter one would leave a tail that the final parse
        // rejects.
        base::Json doc = {
            {"writer", w}, {"i", i}, {"pad", std::string(static_cast<size_t>(500 * (w + 1)), 'x')}};
        settings::save(dir.path(), doc);
      }
    });
  }
  // The reader loops until stop is set, so the writers are joined first, then stop is set, and
  // only then is the reader joined. Joining it earlier would hang.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  auto final_doc = base::parse_json(read_text(dir / "settings.json"));
  // Which writer finishes last is open, but each saves in order, so the last save of all is some
  // writer's own last one, with i at 39.
  EXPECT_EQ(final_doc["i"], 39);
}

TEST(AiLabelRules, AreReadOnlyWhenSwitchedOnAndHoldText) {
  struct Rules {
    const char* name;
    const char* settings;
    std::vector<std::pair<std::string, std::string>> rules;
  };
  // The result is an empty list, not an error, unless the switch is the boolean true and the rules
  // are an object. In the last case upper case sorts before lower and Ä comes last, and the \n in
  // the raw string is a JSON escape, so a real line break gets trimmed.
  const Rules cases[] = {
      {"off", R"({"ai":{"autoLabel":false,"labelRules":{"A":"x"}}})", {}},
      {"missing switch", R"({"ai":{"labelRules":{"A":"x"}}})", {}},
      {"a text instead of a boolean", R"({"ai":{"autoLabel":"true","labelRules":{"A":"x"}}})", {}},
      {"rules not an object", R"({"ai":{"autoLabel":true,"labelRules":["A"]}})", {}},
      {"in byte order, trimmed, blank and non-text skipped",
       R"({"ai":{"autoLabel":true,"labelRules":{"b/Nested":"  bills \n","B":"big","a":" ",
          "Z":5,"Ä":"umlaut"}}})",
       {{"B", "big"}, {"b/Nested", "bills"}, {"Ä", "umlaut"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing_support::write_text(dir / "settings.json", c.settings);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& rule : settings::ai_label_rules(dir.path())) {
      // Copied into pairs so that one comparison covers names, texts and order.
      got.emplace_back(rule.name, rule.rule);
    }
    EXPECT_EQ(got, c.rules);
  }
}

}  // namespace
