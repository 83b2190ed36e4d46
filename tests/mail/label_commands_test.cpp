// Creating, renaming, recolouring and deleting labels, through the dispatcher.
#include <gtest/gtest.h>

#include "base/time.h"
#include "db/db.h"
#include "support/test_app.h"

namespace {

using fakes::FakeGmail;
using fakes::FakeLabel;
using testing_support::TestApp;

constexpr const char* kA = "a@x.org";
constexpr const char* kB = "b@x.org";

// A user label on the server and, when `stored`, in the store as well.
void user_label(TestApp& t, size_t i, const std::string& id, const std::string& name,
                bool stored = true) {
  t.mailbox(i).add_label({id, name});
  // Without the stored copy the label is known to the server alone, which lets a test tell apart
  // what a command reads from the store and what it would find on the server.
  if (!stored) return;
  auto conn = t.account(i).db();
  db::insert_label(*conn, gmail::Label{id, name, "user", std::nullopt});
}

// "id name kind color" of every stored user label.
std::vector<std::string> stored(TestApp& t, size_t i) {
  std::vector<std::string> out;
  auto conn = t.account(i).db();
  for (const auto& l : db::labels(*conn)) {
    // Labels of other kinds are left out so they don't disturb the comparisons. A label without a
    // colour shows "-", as in "Label_1 Work -".
    if (l.kind == "user") out.push_back(l.id + " " + l.name + " " + l.color.value_or("-"));
  }
  return out;
}

// Empty when the account has no such label on the server, so a test can check that it is there
// before reading its fields.
std::optional<FakeLabel> on_server(TestApp& t, size_t i, const std::string& id) {
  for (const auto& l : t.mailbox(i).labels()) {
    if (l.id == id) return l;
  }
  return std::nullopt;
}

TEST(CreateLabel, TrimsTheNameAndStoresTheServersLabel) {
  TestApp t{{.accounts = {kA}}};
  // The name ends in U+3000, the ideographic space, so trimming must go beyond ASCII blanks and
  // tabs.
  auto answer = t.call("create_label", {{"account", kA}, {"name", " \t Work \u3000"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer is JSON text, hence the quotes around the id.
  EXPECT_EQ(answer.text, R"("Label_1")");
  ASSERT_EQ(t.gmail.count("POST", "/labels"), 1u);
  EXPECT_EQ(t.gmail.requests("POST", "/labels")[0].body,
            R"({"labelListVisibility":"labelShow","messageListVisibility":"show","name":"Work"})");
  EXPECT_EQ(stored(t, 0), std::vector<std::string>{"Label_1 Work -"});
  EXPECT_EQ(t.events.count("mail-changed"), 1u);

  struct Case {
    base::Json args;
    std::string error;
  };
  // The first two are turned down before any request. The third reaches the server, which takes
  // "work" to clash with the existing "Work" despite the case.
  const Case failures[] = {
      {{{"account", kA}, {"name", "  "}}, "A label needs a name"},
      {{{"account", "c@x.org"}, {"name", "Home"}}, "c@x.org isn't signed in"},
      {{{"account", kA}, {"name", "work"}},
       "Gmail API 409: " + FakeGmail::error(409, "Label name exists or conflicts").body},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.args.dump());
    auto failed = t.call("create_label", c.args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, c.error);
  }
  // One request from the label that was created and one from the clash. The store and the event
  // count stay as the success left them.
  EXPECT_EQ(t.gmail.count("POST", "/labels"), 2u);
  EXPECT_EQ(stored(t, 0).size(), 1u);
  EXPECT_EQ(t.events.count("mail-changed"), 1u);
}

TEST(CreateLabel, InDemoModeOnlyTheStoreGetsIt) {
  TestApp t{{.accounts = {kA}, .demo = true}};
  // The demo id ends in the time of creation in milliseconds; readings taken before and after the
  // call bound it without fixing the clock.
  const int64_t before = base::now_ms();
  auto answer = t.call("create_label", {{"account", kA}, {"name", "Trips"}});
  const int64_t after = base::now_ms();
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::string id = answer.json().get<std::string>();
  ASSERT_TRUE(id.starts_with("Label_demo_")) << id;
  // "Label_demo_" is 11 characters long, so the number starts at index 11.
  const int64_t at = std::stoll(id.substr(11));
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(stored(t, 0), std::vector<std::string>{id + " Trips -"});
  EXPECT_EQ(t.gmail.count("*", "*"), 0u);
}

TEST(LabelColour, OnlyHashAndSixHexDigitsPass) {
  TestApp t{{.accounts = {kA}}};
  user_label(t, 0, "Label_1", "Work");
  struct Case {
    const char* background;
    const char* text;
    std::string error;  // empty: accepted
  };
  // The cases miss the form in one way each: five digits, seven digits, no hash, a G among the
  // digits. "123456A" has the seven characters of a valid colour, so a test of length alone would
  // let it through. Capital and small letters both pass.
  const Case cases[] = {
      {"#12345", "#ffffff", "Not a colour: #12345"},
      {"#1234567", "#ffffff", "Not a colour: #1234567"},
      {"123456A", "#ffffff", "Not a colour: 123456A"},
      {"#ABCDEF", "#12345G", "Not a colour: #12345G"},
      {"#12345G", "#1234", "Not a colour: #12345G"},  // the background is tested first
      {"#ABCDEF", "#0a0b0c", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background + std::string(" ") + c.text);
    auto answer = t.call("set_label_color",
                         {{"label", "Label_1"}, {"background", c.background}, {"text", c.text}});
    EXPECT_EQ(answer.ok, c.error.empty()) << answer.text;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.text, c.error);
    }
  }
  auto patches = t.gmail.requests("PATCH", "/labels/Label_1");
  // Six calls, one request: a refused colour never reaches the server, even when the other colour
  // of the pair is valid.
  ASSERT_EQ(patches.size(), 1u);
  // The letters keep the case they were given in.
  EXPECT_EQ(patches[0].body, R"({"color":{"backgroundColor":"#ABCDEF","textColor":"#0a0b0c"}})");
  // The store's single colour is the background; the text colour is checked on the server's label.
  EXPECT_EQ(stored(t, 0), std::vector<std::string>{"Label_1 Work #ABCDEF"});
  EXPECT_EQ(on_server(t, 0, "Label_1")->text_color, "#0a0b0c");
}

// Two accounts let a test see whether a command touches one, both, or stops between them.
class TwoLabelAccounts : public ::testing::Test {
 protected:
  TestApp t{{.accounts = {kA, kB}}};
};

TEST_F(TwoLabelAccounts, ANamedLabelIsEditedWhereItExistsOnly) {
  user_label(t, 0, "Label_1", "Work");
  user_label(t, 1, "Label_9", "Home");

  // The blank name is refused although the label exists, and no PATCH comes of it: the rename
  // below accounts for the only one.
  auto blank = t.call("rename_label", {{"label", "name:Work"}, {"name", "   "}});
  EXPECT_EQ(blank.text, "A label needs a name");

  // The "name:" form looks the label up by name in each account. Only the first has "Work", so the
  // second gets no request and keeps "Home".
  auto renamed = t.call("rename_label", {{"label", "name:Work"}, {"name", " Job "}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_EQ(t.gmail.count("PATCH", "/labels/*"), 1u);
  EXPECT_EQ(t.gmail.requests("PATCH", "/labels/Label_1")[0].body, R"({"name":"Job"})");
  EXPECT_EQ(stored(t, 0), std::vector<std::string>{"Label_1 Job -"});
  EXPECT_EQ(stored(t, 1), std::vector<std::string>{"Label_9 Home -"});
  EXPECT_EQ(on_server(t, 0, "Label_1")->name, "Job");

  // A name that no account has is no error: the command succeeds with nothing to do and sends no
  // request.
  auto none = t.call("delete_label", {{"label", "name:Nope"}});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(t.gmail.count("DELETE", "*"), 0u);
  // Three calls, two announcements: the refused blank name makes none, while the delete that found
  // no label still makes one.
  EXPECT_EQ(t.events.count("mail-changed"), 2u);
}

TEST_F(TwoLabelAccounts, DeletingTakesTheLabelOffStoredThreadsThatStay) {
  user_label(t, 0, "Label_1", "Work");
  t.mailbox(0).add_thread(fakes::one_message_thread("t1", {"INBOX", "Label_1"}, 1000));
  t.store(0, "t1", false);

  // Here the label is given by its raw id, with the command limited to the first account.
  auto answer = t.call("delete_label", {{"label", "Label_1"}, {"accounts", {kA}}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // The thread itself stays in the store and on the server; only the label is taken off, and INBOX
  // is left in both places.
  EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX");
  EXPECT_TRUE(stored(t, 0).empty());
  EXPECT_FALSE(on_server(t, 0, "Label_1"));
  EXPECT_EQ(t.mailbox(0).labels_of("t1"), std::vector<std::string>{"INBOX"});
}

// User label ids are the account's own: an id stored in one account is not sent to another
// account that merely has a label of the same id on the server.
TEST_F(TwoLabelAccounts, ARawIdChangesOnlyTheAccountsThatStoreIt) {
  user_label(t, 0, "Label_1", "Work");
  // The same id, but on the second account's server only. A command that went by the server's
  // labels, or sent the id to every account, would hit this one.
  user_label(t, 1, "Label_1", "Private", false);

  for (const char* command : {"rename_label", "delete_label"}) {
    SCOPED_TRACE(command);
    // Both commands get the same arguments; delete_label succeeds with the extra name. The rename
    // runs first, since the delete removes the label it needs.
    auto answer = t.call(command, {{"label", "Label_1"}, {"name", "Job"}});
    ASSERT_TRUE(answer.ok) << answer.text;
  }
  // One request for each command, both for the first account, whose label is gone afterwards while
  // the second's keeps its name.
  EXPECT_EQ(t.gmail.count("PATCH", "*"), 1u);
  EXPECT_EQ(t.gmail.count("DELETE", "*"), 1u);
  EXPECT_FALSE(on_server(t, 0, "Label_1"));
  ASSERT_TRUE(on_server(t, 1, "Label_1"));
  EXPECT_EQ(on_server(t, 1, "Label_1")->name, "Private");
}

TEST_F(TwoLabelAccounts, AServerRefusalStopsAtThatAccountAndEarlierOnesStayChanged) {
  user_label(t, 0, "Label_1", "Work");
  user_label(t, 1, "Label_2", "Work");
  // The failure is tied to the second account's label id, so the first account's rename goes
  // through before it.
  t.gmail.fail("PATCH", "/labels/Label_2", FakeGmail::error(404, "Not Found"));

  auto answer = t.call("rename_label", {{"label", "name:Work"}, {"name", "Job"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Gmail API 404: " + FakeGmail::error(404, "Not Found").body);
  EXPECT_EQ(stored(t, 0), std::vector<std::string>{"Label_1 Job -"});
  // The refused account keeps its old name in the store too: a rename is stored only after the
  // server has accepted it.
  EXPECT_EQ(stored(t, 1), std::vector<std::string>{"Label_2 Work -"});
  // A command that fails announces nothing, even with the first account's label already renamed.
  EXPECT_EQ(t.events.count("mail-changed"), 0u);
}

TEST(LabelDemo, EditsChangeOnlyTheStore) {
  TestApp t{{.accounts = {kA}, .demo = true}};
  user_label(t, 0, "Label_1", "Work");
  EXPECT_TRUE(t.call("rename_label", {{"label", "Label_1"}, {"name", "Job"}}).ok);
  EXPECT_TRUE(t.call("set_label_color",
                     {{"label", "name:Job"}, {"background", "#000000"}, {"text", "#ffffff"}})
                  .ok);
  EXPECT_EQ(stored(t, 0), std::vector<std::string>{"Label_1 Job #000000"});
  EXPECT_TRUE(t.call("delete_label", {{"label", "Label_1"}}).ok);
  EXPECT_TRUE(stored(t, 0).empty());
  EXPECT_EQ(t.gmail.count("*", "*"), 0u);
  // Each of the three edits announces itself once, though no request was sent for it.
  EXPECT_EQ(t.events.count("mail-changed"), 3u);
}

}  // namespace
