// Launch at login: the two commands and the repair at start-up.
#include "app/login.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/env.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Env;
using testing_support::TestApp;

// Gives each test an App whose program path has a space in it, and a configuration folder inside
// the test's own temporary one, so entries are written and repaired there.
class Login : public ::testing::Test {
 protected:
  Login() {
    // The services are copied out before the App that holds them is replaced. The new App shares
    // the old one's state, run time and events; the path alone differs.
    Services services = t.app->services();
    services.executable = "/opt/Zarvo Mail/zarvo";
    t.app = std::make_unique<App>(t.state, t.runtime, t.events.emitter(), services);
  }
  const Services& services() const { return t.app->services(); }

  // Declared first because `config` and `entry` are built from its folder. The constructor's body
  // runs after all three, so the second App is made with `config` in place.
  TestApp t{{.accounts = {}}};
  Env config{"XDG_CONFIG_HOME", (t.dir / "config").c_str()};
  fs::path entry = t.dir / "config" / "autostart" / (std::string(TestApp::kService) + ".desktop");
};

TEST_F(Login, TheCommandsSwitchTheEntry) {
  // Step i is checked against answers[i]. The last step switches off an entry that is already off,
  // which must still succeed with null.
  const std::pair<const char*, base::Json> steps[] = {
      {"open_at_login", base::Json::object()}, {"set_open_at_login", {{"enabled", true}}},
      {"open_at_login", base::Json::object()}, {"set_open_at_login", {{"enabled", false}}},
      {"open_at_login", base::Json::object()}, {"set_open_at_login", {{"enabled", false}}},
  };
  const char* answers[] = {"false", "null", "true", "null", "false", "null"};
  for (size_t i = 0; i < std::size(steps); ++i) {
    auto answer = t.call(steps[i].first, steps[i].second);
    EXPECT_TRUE(answer.ok) << i << ": " << answer.text;
    EXPECT_EQ(answer.text, answers[i]) << i;
  }
  EXPECT_EQ(t.call("set_open_at_login", base::Json::object()).text,
            "invalid args `enabled` for command `set_open_at_login`: command set_open_at_login "
            "missing required key enabled");
}

TEST_F(Login, TheEntryStartsTheProgramHidden) {
  ASSERT_TRUE(t.call("set_open_at_login", {{"enabled", true}}).ok);
  std::string text = base::read_file(entry);
  // The path has a space, so it must be quoted to stay one argument.
  EXPECT_NE(text.find("Exec=\"/opt/Zarvo Mail/zarvo\" \"--hidden\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(TestApp::kService), std::string::npos);
}

TEST_F(Login, WithoutTheProgramsPathBothCommandsFail) {
  t.app = std::make_unique<App>(t.state, t.runtime, t.events.emitter(), Services{});
  EXPECT_EQ(t.call("open_at_login").text, "couldn't find the running program's path");
  EXPECT_EQ(t.call("set_open_at_login", {{"enabled", true}}).text,
            "couldn't find the running program's path");
}

TEST_F(Login, TheRepairRewritesOnlyAnEntryWithoutTheIdentifier) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: launch at login is off
    bool rewritten;
  };
  // Exec names a path other than the fixture's, yet this entry must stay: the identifier decides,
  // not the path.
  const std::string good = "[Desktop Entry]\nExec=/old/place/zarvo --hidden\nX-Zarvo-Identifier=" +
                           std::string(TestApp::kService) + "\n";
  const Case cases[] = {
      {"an earlier release's entry", "[Desktop Entry]\nExec=/old/zarvo --hidden\n", true},
      {"an empty entry", "", true},
      {"an entry that names this application", good, false},
      {"launch at login off", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(t.dir / "config");
    // An optional holding "" is still true, so the empty entry is written as a file of no bytes;
    // nullopt alone leaves the file out.
    if (c.before) {
      fs::create_directories(entry.parent_path());
      testing_support::write_text(entry, *c.before);
    }
    repair_login_item(services());
    // The repair must not switch launch at login on by creating the entry.
    if (!c.before) {
      EXPECT_FALSE(fs::exists(entry));
      continue;
    }
    std::string after = base::read_file(entry);
    if (c.rewritten) {
      EXPECT_EQ(after, platform::login_item_text(login_item(services())));
    } else {
      EXPECT_EQ(after, *c.before);
    }
  }
}

}  // namespace
