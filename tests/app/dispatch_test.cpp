/*
 * Checks the way from a command's name and JSON arguments to its single answer, and the exact
 * texts the page receives. The fixture calls command_handler directly on a small application with
 * in-memory databases, while the argument tests go through the full test application, so they can
 * also show that a refused call leaves mail, events and Gmail untouched. Error texts are compared
 * word for word, since they are what the page gets.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <future>

#include "app/command_names.h"
#include "db/db.h"
#include "gmail/gmail.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using testing_support::TempDir;

// The text is JSON when ok is true and the plain error message otherwise.
struct Answer {
  bool ok;
  std::string text;
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    auto state = std::make_shared<State>(
        dir.path(), std::vector<std::string>{"old@x.org"}, nullptr, nullptr,
        std::vector<AccountRef>{Account::create("b@x.org", db::open(":memory:")),
                                Account::create("a@x.org", db::open(":memory:"))},
        false);
    app = std::make_unique<App>(state, runtime, nullptr);
  }

  // Calls a command and waits for its one answer; none when the handler refused the name.
  std::optional<Answer> call(const std::string& name,
                             const base::Json& args = base::Json::object()) {
    // The promise and the counter are shared with the callback, which may run on another thread
    // and may be kept after this function returns.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    bool handled =
        command_handler(*app, Call{name, args, [promise, answers](bool ok, std::string text) {
                                     // Only the first answer fulfils the promise, because setting
                                     // it twice throws. Further answers are still counted, and the
                                     // expectation below reports those that have come by then.
                                     if (++*answers == 1) promise->set_value({ok, std::move(text)});
                                   }});
    // A refused name gets no answer, so waiting on the future here would never end.
    if (!handled) return std::nullopt;
    auto answer = promise->get_future().get();
    EXPECT_EQ(answers->load(), 1);
    return answer;
  }

  // Members are destroyed in reverse order: the application goes first, then the runtime it was
  // given, then the folder. Keep this order when adding members.
  TempDir dir;
  base::Runtime runtime;
  std::unique_ptr<App> app;
};

TEST_F(Dispatch, OnlyExactCommandNamesAreTaken) {
  // Near misses: a prefix, other letter cases, a trailing space or underscore, and the empty name.
  // "suggest_contacts_" has 17 characters, the greatest length allowed in the name table, so its
  // length alone doesn't rule it out.
  for (const char* name :
       {"sta", "Status", "STATUS", "status ", "suggest_contacts_", "nothing", ""}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_TRUE(call("status").has_value());
}

// Adding or removing a command has to change these numbers, which makes a change to the table a
// deliberate one. The length bounds are checked too, so a name shorter than 4 or longer than 17
// characters fails here.
TEST_F(Dispatch, TheNameTableHoldsTheCommandsAndFiveRunAtOnce) {
  size_t now = 0;
  for (const auto& c : kCommandNames) {
    EXPECT_GE(c.name.size(), 4u);
    EXPECT_LE(c.name.size(), 17u);
    if (c.run == Run::now) ++now;
  }
  EXPECT_EQ(std::size(kCommandNames), 46u);
  EXPECT_EQ(now, 5u);
}

TEST_F(Dispatch, StatusListsEveryAccountAndTheBrokenFiles) {
  // Turning an account's unified setting off must not remove it from the status.
  testing_support::write_text(dir / "settings.json",
                              R"({"accounts":{"a@x.org":{"unified":false}}})");
  auto a = call("status");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->text, R"({"accounts":["b@x.org","a@x.org"],"broken":["old@x.org"],"updating":[]})");

  // Without accounts the lists are present and empty, not left out.
  State empty(dir.path(), {}, nullptr, nullptr, {}, false);
  EXPECT_EQ(base::dump_json(status(empty)), R"({"accounts":[],"broken":[],"updating":[]})");
}

TEST_F(Dispatch, SettingsRoundTripThroughTheCommands) {
  // No settings file exists yet in the fresh folder, and that reads as an empty object instead of
  // an error.
  EXPECT_EQ(call("get_settings")->text, "{}");
  auto set = call("set_settings", base::parse_json(R"({"value":{"b":1,"a":{"y":2,"x":1}}})"));
  EXPECT_TRUE(set->ok);
  EXPECT_EQ(set->text, "null");
  // Keys come back sorted at both levels: b, a with y, x inside was sent, and a with x, y, then b
  // is returned.
  EXPECT_EQ(call("get_settings")->text, R"({"a":{"x":1,"y":2},"b":1})");

  auto bad = call("set_settings", base::parse_json(R"({"value":[1]})"));
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->text, "settings must be a JSON object");
  // A missing key is caught while the arguments are read, so the message names the argument and
  // the command instead of coming from the settings code.
  auto missing = call("set_settings");
  EXPECT_EQ(missing->text,
            "invalid args `value` for command `set_settings`: command set_settings missing "
            "required key value");
  // null is a JSON value: it reaches the body, which refuses it.
  EXPECT_EQ(call("set_settings", base::parse_json(R"({"value":null})"))->text,
            "settings must be a JSON object");
}

TEST_F(Dispatch, ErrorTextIsTheChainJoined) {
  // A cause may carry a typed detail for code that looks at it; the detail must not show in the
  // joined text.
  struct ApiLike : base::Detail {};
  base::Error gmail("Gmail API 404: Requested entity was not found.", std::make_shared<ApiLike>());
  EXPECT_EQ(command_error_text(base::Error("Couldn't open the thread", gmail)),
            "Couldn't open the thread: Gmail API 404: Requested entity was not found.");
  EXPECT_EQ(command_error_text(base::Error("alone")), "alone");
}

// The argument errors of the mail commands, as the page receives them; none of them changes a
// thing or reaches Gmail.
TEST(MailCommandArgs, TheFirstBadArgumentEndsTheCallBeforeTheBody) {
  testing_support::TestApp t;
  t.mailbox().add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
  t.store(0, "t1", false);
  // Taken after the setup, so the comparison at the end covers only the calls from the table.
  const size_t requests = t.gmail.server().request_count();

  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // the error text, or "ok" for a call that succeeds
  };
  const Case cases[] = {
      {"thread", R"({})",
       "invalid args `account` for command `thread`: command thread missing required key account"},
      {"thread", R"({"account":"me@example.com"})",
       "invalid args `id` for command `thread`: command thread missing required key id"},
      {"thread", R"({"account":5,"id":"t1"})",
       "invalid args `account` for command `thread`: invalid type: integer `5`, expected a string"},
      {"thread", R"({"account":"me@example.com","id":7})",
       "invalid args `id` for command `thread`: invalid type: integer `7`, expected a string"},
      {"thread", R"({"account":null,"id":null})",
       "invalid args `account` for command `thread`: invalid type: null, expected a string"},
      {"thread", R"({"account":"nobody@x.org","id":"t1"})", "nobody@x.org isn't signed in"},
      {"modify", R"({"account":"me@example.com","id":"t1","add":[],"remove":["INBOX"]})",
       "invalid args `trash` for command `modify`: command modify missing required key trash"},
      {"modify",
       R"({"account":"me@example.com","id":"t1","add":[],"remove":["INBOX"],"trash":"yes"})",
       R"(invalid args `trash` for command `modify`: invalid type: string "yes", expected a boolean)"},
      {"modify", R"({"account":"me@example.com","id":5,"add":"INBOX"})",
       "invalid args `id` for command `modify`: invalid type: integer `5`, expected a string"},
      {"modify",
       R"({"account":"me@example.com","id":"t1","add":"INBOX","remove":[],"trash":false})",
       R"(invalid args `add` for command `modify`: invalid type: string "INBOX", expected a sequence)"},
      {"modify", R"({"account":"me@example.com","id":"t1","add":null,"remove":[],"trash":false})",
       "invalid args `add` for command `modify`: invalid type: null, expected a sequence"},
      {"modify", R"({"account":"me@example.com","id":"t1","add":[],"remove":[1],"trash":false})",
       "invalid args `remove` for command `modify`: invalid type: integer `1`, expected a string"},
      {"modify",
       R"({"account":"nobody@x.org","id":"t1","add":[],"remove":["INBOX"],"trash":false})",
       "nobody@x.org isn't signed in"},
      {"modify_many",
       R"({"account":"me@example.com","id":"t1","add":[],"remove":["INBOX"],"trash":false})",
       "invalid args `ids` for command `modify_many`: command modify_many missing required key "
       "ids"},
      {"modify_many",
       R"({"account":"me@example.com","ids":null,"add":[],"remove":["INBOX"],"trash":false})",
       "invalid args `ids` for command `modify_many`: invalid type: null, expected a sequence"},
      {"modify_many",
       R"({"account":"me@example.com","ids":["t1"],"add":[],"remove":["INBOX"],"trash":null})",
       "invalid args `trash` for command `modify_many`: invalid type: null, expected a boolean"},
      {"modify_many", R"({"account":"me@example.com","ids":["t1"],"add":[],"remove":{},"trash":0})",
       "invalid args `remove` for command `modify_many`: invalid type: map, expected a sequence"},
      {"threads", R"({"label":5})",
       "invalid args `label` for command `threads`: invalid type: integer `5`, expected a string"},
      {"threads", R"({"label":5,"accounts":5})",
       "invalid args `label` for command `threads`: invalid type: integer `5`, expected a string"},
      {"threads", R"({"accounts":"me@example.com"})",
       R"(invalid args `accounts` for command `threads`: invalid type: string "me@example.com", expected a sequence)"},
      {"threads", R"({"label":null,"accounts":null})", "ok"},
      {"threads", R"({"accounts":[]})", "ok"},
      {"labels", R"({"accounts":[1]})",
       "invalid args `accounts` for command `labels`: invalid type: integer `1`, expected a "
       "string"},
      {"labels", R"({"accounts":["nobody@x.org"]})", "nobody@x.org isn't signed in"},
      {"labels", R"({"accounts":null})", "ok"},
      {"labels", R"({})", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = t.call(c.command, base::parse_json(c.args));
    // Wrapped in a string because comparing two char pointers would compare addresses, not text.
    if (std::string(c.answer) == "ok") {
      EXPECT_TRUE(answer.ok) << answer.text;
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, c.answer);
    }
  }
  // One check after all rows is enough: the rows that succeed only read, so any difference would
  // come from a refused call that went too far.
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX");
  EXPECT_TRUE(t.pending().empty());
  EXPECT_EQ(t.events.count("mail-changed"), 0u);
  EXPECT_EQ(t.gmail.server().request_count(), requests);

  // An absent label is All Mail, like null.
  auto absent = t.call("threads");
  EXPECT_EQ(absent.text, t.call("threads", base::parse_json(R"({"label":null})")).text);
  // The one stored thread has to be in the answer; two equal but empty lists would pass the
  // comparison above.
  EXPECT_EQ(absent.json().size(), 1u);
}

TEST(MailCommandArgs, AGmailCauseReachesThePageAfterItsContext) {
  // This body has no message field, so the whole body stands in the error text where Gmail's
  // message would otherwise be.
  auto gmail = gmail::api_error(404, R"({"error":{"code":404}})");
  EXPECT_EQ(command_error_text(base::Error("Couldn't open the thread", gmail)),
            R"(Couldn't open the thread: Gmail API 404: {"error":{"code":404}})");
}

}  // namespace
