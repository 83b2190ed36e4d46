/*
 * Sends page calls through platform::route_call and checks both the answer and who got the call. A
 * call passes the access check first; after that "plugin:" names are handled on the shell's side
 * and other names go to the core handler. Recorder stands in for the shell and logs what reaches
 * it, while the Route fixture supplies a small core that logs names and echoes arguments. The
 * reply callbacks write to local variables, so these tests need the answer before route_call
 * returns.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

using base::Json;

// Leaves popup_menu at its inherited version, which the end of the menu test uses as a shell
// without menus.
struct Recorder : platform::ShellCommands {
  std::vector<std::string> calls;
  // When set, start_dragging throws after logging the call, to show what becomes of an exception
  // from the shell.
  bool drag_fails = false;
  void open_url(const std::string& url, platform::Reply reply) override {
    calls.push_back("open " + url);
    // This command gets the reply and must answer itself. The commands without a reply parameter
    // are answered "null" by route_call once they return.
    reply(true, "null");
  }
  void start_dragging() override {
    calls.push_back("drag");
    if (drag_fails) throw base::Error("no press");
  }
  void toggle_maximize() override { calls.push_back("maximize"); }
  void set_badge_count(std::optional<int64_t> count) override {
    // Keeps "no count" apart from a count of 0, which would be logged as "badge 0".
    calls.push_back("badge " + (count ? std::to_string(*count) : std::string("none")));
  }
};

// The defaulted comparison covers both fields, so one EXPECT_EQ checks success and text together.
struct Answer {
  bool ok;
  std::string text;
  bool operator==(const Answer&) const = default;
};

class Route : public ::testing::Test {
 protected:
  // The core knows "status" and "threads"; it echoes the arguments it got.
  Answer call(const std::string& name, Json args = Json::object(), const char* window = "main") {
    // Collected in a list so that a missing reply and a second one both show up as a size other
    // than 1.
    std::vector<Answer> answers;
    platform::route_call(run::inner(), window, name, std::move(args), shell, core,
                         [&](bool ok, std::string text) {
                           answers.push_back({ok, std::move(text)});
                         });
    EXPECT_EQ(answers.size(), 1u) << name;
    // The check above doesn't stop the test, so an empty list must not be indexed here.
    return answers.empty() ? Answer{false, "no answer"} : answers[0];
  }

  Recorder shell;
  std::vector<std::string> core_calls;
  // The return value tells whether the core took the call. On false it has not replied, and
  // route_call gives the answer instead; on true the reply is the core's job.
  platform::CommandHandler core = [this](std::string name, Json args, platform::Reply reply) {
    core_calls.push_back(name);
    if (name == "threads") return false;  // as if the dispatcher lacked it
    reply(true, base::dump_json(args));
    return true;
  };
};

// Of the four calls only the permitted one from "main" gets through. The refused ones leave no
// trace in the core's log or the shell's.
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

// "threads" passes the access check, or the text would be "not allowed by ACL". The message here
// comes from the core returning false.
TEST_F(Route, ANameTheCoreRefusesIsNotFound) {
  EXPECT_EQ(call("threads"), (Answer{false, "Command threads not found"}));
}

TEST_F(Route, TheShellsOwnCommands) {
  // A null call means that the shell must not have been touched. The mailto case shows that the
  // address is changed before it is passed on: subject stays, attach is dropped. For the badge a
  // missing value counts as null, while the string "4" is refused and not converted. "Not
  // supported" is the answer for a command that is granted but has no handling here.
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
       {false, "invalid args `rid` for command `plugin:menu|popup`: expected an integer"},
       nullptr},
      {"plugin:window|title",
       Json::object(),
       {false, "Command plugin:window|title not supported"},
       nullptr},
  };
  for (const auto& c : cases) {
    // Each case is compared with the whole log, so calls from the one before must be gone.
    shell.calls.clear();
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
    EXPECT_EQ(shell.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
        << c.name;
  }
  // The text of the exception becomes the text of a failed answer, so the page still gets a reply.
  shell.drag_fails = true;
  EXPECT_EQ(call("plugin:window|start_dragging"), (Answer{false, "no press"}));
  // No "plugin:" call may fall through to the core, not even one the shell's side rejects.
  EXPECT_TRUE(core_calls.empty());
}

// The page builds a menu, adds to it and pops it up once; the shell gets the items as read.
TEST_F(Route, MenusOfThePage) {
  // A shell with menus: it keeps what it was given and answers at once with a JSON string, as if
  // the item "bold" had been picked.
  struct Popper : Recorder {
    std::vector<platform::PageMenuItem> items;
    std::optional<std::pair<double, double>> at;
    void popup_menu(std::vector<platform::PageMenuItem> shown,
                    std::optional<std::pair<double, double>> point,
                    platform::Reply reply) override {
      items = std::move(shown);
      at = point;
      reply(true, R"("bold")");
    }
  } popper;
  // call() is tied to the fixture's plain Recorder, so this test needs its own way in. A call
  // without a reply leaves "no answer" and fails the comparison.
  auto route = [&](const std::string& name, Json args) {
    Answer answer{false, "no answer"};
    platform::route_call(run::inner(), "main", name, std::move(args), popper, core,
                         [&](bool ok, std::string text) {
                           answer = {ok, std::move(text)};
                         });
    return answer;
  };
  // The answer is the new menu's id as JSON, which the later calls pass back as rid. Items with
  // "item" name a predefined entry; those with "text" are the page's own.
  Answer made = route("plugin:menu|new", Json::parse(R"({"kind":"Menu","options":{"items":[
                        {"item":"Cut"},{"item":"Separator"},
                        {"id":"bold","text":"Bold","accelerator":"CmdOrCtrl+B","checked":true}]}})"));
  ASSERT_TRUE(made.ok);
  Json rid = Json::parse(made.text);
  EXPECT_EQ(route("plugin:menu|append",
                  Json{{"rid", rid},
                       {"items", Json::parse(R"([{"id":"x","text":"X","enabled":false}])")}}),
            (Answer{true, "null"}));
  EXPECT_EQ(route("plugin:menu|popup", Json{{"rid", rid}, {"at", {{"x", 10.5}, {"y", 20}}}}),
            (Answer{true, R"("bold")"}));
  using Kind = platform::PageMenuItem::Kind;
  // Three items from the creation and one appended behind them. ASSERT, because the lines below
  // index up to 3.
  ASSERT_EQ(popper.items.size(), 4u);
  EXPECT_EQ(popper.items[0].kind, Kind::cut);
  EXPECT_EQ(popper.items[1].kind, Kind::separator);
  EXPECT_EQ(popper.items[2].id, "bold");
  EXPECT_EQ(popper.items[2].accelerator, "CmdOrCtrl+B");
  // checked is optional: an item may be ticked, unticked or have no tick at all.
  EXPECT_EQ(popper.items[2].checked, std::optional<bool>(true));
  EXPECT_FALSE(popper.items[3].enabled);
  // The whole number 20 in the JSON arrives as a double like 10.5.
  EXPECT_EQ(popper.at, (std::optional<std::pair<double, double>>{{10.5, 20}}));
  // Popped up once, the menu is gone.
  EXPECT_EQ(route("plugin:menu|popup", Json{{"rid", rid}}),
            (Answer{false, "no menu " + rid.dump()}));

  // Bad items are already refused when the menu is created, with an error that names the argument
  // and the command.
  struct Bad {
    const char* items;
    const char* error;
  } bad[] = {
      {R"([{"item":"Reload"}])", "unknown menu item \"Reload\""},
      {R"([{"id":"a"}])", "a menu item needs a text `text`"},
      {R"([{"id":"a","text":"A","checked":"yes"}])", "menu item `checked` must be true or false"},
      {R"("Cut")", "menu items must be a list"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(route("plugin:menu|new", Json{{"options", {{"items", Json::parse(b.items)}}}}),
              (Answer{false, std::string("invalid args `items` for command `plugin:menu|new`: ") +
                                 b.error}))
        << b.items;
  }
  // A shell without menus says so, and the menu does not stay behind.
  Recorder plain;
  // Used twice: it first holds the id of the new menu, which is parsed into the arguments of the
  // second call before that call's answer overwrites it.
  Answer other{false, ""};
  platform::route_call(run::inner(), "main", "plugin:menu|new", Json::object(), plain, core,
                       [&](bool ok, std::string text) {
                         other = {ok, std::move(text)};
                       });
  platform::route_call(run::inner(), "main", "plugin:menu|popup",
                       Json{{"rid", Json::parse(other.text)}}, plain, core,
                       [&](bool ok, std::string text) {
                         other = {ok, std::move(text)};
                       });
  EXPECT_EQ(other, (Answer{false, "Command plugin:menu|popup not supported"}));
}

}  // namespace
