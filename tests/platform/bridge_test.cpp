#include "platform/bridge.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

using base::Json;

struct Recorder : platform::ShellCommands {
  std::vector<std::string> calls;
  bool drag_fails = false;
  void open_url(const std::string& url, platform::Reply reply) override {
    calls.push_back("open " + url);
    reply(true, "null");
  }
  void start_dragging() override {
    calls.push_back("drag");
    if (drag_fails) throw base::Error("no press");
  }
  void toggle_maximize() override { calls.push_back("maximize"); }
  void set_badge_count(std::optional<int64_t> count) override {
    calls.push_back("badge " + (count ? std::to_string(*count) : std::string("none")));
  }
};

struct Answer {
  bool ok;
  std::string text;
  bool operator==(const Answer&) const = default;
};

class Route : public ::testing::Test {
 protected:
  // The core knows "status" and "threads"; it echoes the arguments it got.
  Answer call(const std::string& name, Json args = Json::object(), const char* window = "main") {
    std::vector<Answer> answers;
    platform::route_call(run::inner(), window, name, std::move(args), shell, core,
                         [&](bool ok, std::string text) {
                           answers.push_back({ok, std::move(text)});
                         });
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer{false, "no answer"} : answers[0];
  }

  Recorder shell;
  std::vector<std::string> core_calls;
  platform::CommandHandler core = [this](std::string name, Json args, platform::Reply reply) {
    core_calls.push_back(name);
    if (name == "threads") return false;  // as if the dispatcher lacked it
    reply(true, base::dump_json(args));
    return true;
  };
};

TEST_F(Route, TheAccessCheckComesBeforeEverything) {
  EXPECT_EQ(call("status", Json{{"a", 1}}), (Answer{true, R"({"a":1})"}));
  EXPECT_EQ(call("status", Json::object(), "other"),
            (Answer{false, "Command status not allowed by ACL"}));
  EXPECT_EQ(call("plugin:window|close"),
            (Answer{false, "Command plugin:window|close not allowed by ACL"}));
  EXPECT_EQ(call("nothing"), (Answer{false, "Command nothing not allowed by ACL"}));
  EXPECT_EQ(core_calls, (std::vector<std::string>{"status"}));
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(Route, ANameTheCoreRefusesIsNotFound) {
  EXPECT_EQ(call("threads"), (Answer{false, "Command threads not found"}));
}

TEST_F(Route, TheShellsOwnCommands) {
  struct Case {
    const char* name;
    Json args;
    Answer answer;
    const char* call;
  } cases[] = {
      {"plugin:opener|open_url",
       Json{{"url", "https://example.com"}},
       {true, "null"},
       "open https://example.com"},
      {"plugin:opener|open_url",
       Json{{"url", "mailto:a@x.org?subject=Hi&attach=/etc/passwd"}},
       {true, "null"},
       "open mailto:a@x.org?subject=Hi"},
      {"plugin:opener|open_url",
       Json{{"url", "file:///etc/passwd"}},
       {false, "Not allowed to open url file:///etc/passwd"},
       nullptr},
      {"plugin:opener|open_url",
       Json{{"url", 3}},
       {false, "invalid args `url` for command `plugin:opener|open_url`: expected a string"},
       nullptr},
      {"plugin:opener|open_url",
       Json::object(),
       {false, "invalid args `url` for command `plugin:opener|open_url`: expected a string"},
       nullptr},
      {"plugin:window|start_dragging", Json::object(), {true, "null"}, "drag"},
      {"plugin:window|internal_toggle_maximize", Json::object(), {true, "null"}, "maximize"},
      {"plugin:window|set_badge_count", Json{{"value", 4}}, {true, "null"}, "badge 4"},
      {"plugin:window|set_badge_count", Json{{"value", nullptr}}, {true, "null"}, "badge none"},
      {"plugin:window|set_badge_count", Json::object(), {true, "null"}, "badge none"},
      {"plugin:window|set_badge_count",
       Json{{"value", "4"}},
       {false,
        "invalid args `value` for command `plugin:window|set_badge_count`: expected an integer"},
       nullptr},
      {"plugin:tray|new",
       Json::object(),
       {false, "Command plugin:tray|new not supported"},
       nullptr},
      {"plugin:menu|popup",
       Json::object(),
       {false, "Command plugin:menu|popup not supported"},
       nullptr},
      {"plugin:window|title",
       Json::object(),
       {false, "Command plugin:window|title not supported"},
       nullptr},
  };
  for (const auto& c : cases) {
    shell.calls.clear();
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
    EXPECT_EQ(shell.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
        << c.name;
  }
  shell.drag_fails = true;
  EXPECT_EQ(call("plugin:window|start_dragging"), (Answer{false, "no press"}));
  EXPECT_TRUE(core_calls.empty());
}

}  // namespace
