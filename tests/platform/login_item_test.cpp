/*
 * Checks the autostart entry behind platform's login item calls, in a temporary config folder
 * instead of the user's own. The fixture points XDG_CONFIG_HOME at that folder, so enabling,
 * disabling and querying in a test all meet at one file, and its destructors put the environment
 * back. The last test needs no folder: it checks only how a command-line argument is quoted.
 */
#include "platform/login_item.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/file.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Env;

// Members are built top down: config and entry are computed from dir, so dir has to stay first.
class LoginItem : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  Env config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
  platform::LoginItem item{"Zarvo", "/opt/Zarvo/zarvo", {"--hidden"}, "app.zarvo.mail"};
  fs::path entry = dir / "config" / "autostart" / "app.zarvo.mail.desktop";
};

TEST_F(LoginItem, EnableWritesTheSameEntryEveryTime) {
  EXPECT_FALSE(platform::login_item_enabled(item));
  platform::enable_login_item(item);
  ASSERT_EQ(platform::login_item_path(item), entry);
  std::string first = base::read_file(entry);
  EXPECT_EQ(first,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zarvo\n"
            "Exec=\"/opt/Zarvo/zarvo\" \"--hidden\"\n"
            "X-Zarvo-Identifier=app.zarvo.mail\n");
  EXPECT_TRUE(platform::login_item_enabled(item));
  platform::enable_login_item(item);
  EXPECT_EQ(base::read_file(entry), first);
  // A count of one shows that enabling twice left neither a second entry nor a temporary file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(LoginItem, EnabledExactlyWhileTheFileExists) {
  platform::disable_login_item(item);  // no file: nothing to do
  EXPECT_FALSE(platform::login_item_enabled(item));
  fs::create_directories(entry.parent_path());
  testing_support::write_text(entry, "anything");
  EXPECT_TRUE(platform::login_item_enabled(item));
  platform::disable_login_item(item);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(platform::login_item_enabled(item));
}

TEST_F(LoginItem, APathThatIsNotUtf8IsRefused) {
  item.program = "/opt/Zarvo\xff/zarvo";
  try {
    platform::enable_login_item(item);
    ADD_FAILURE() << "enabled";
  } catch (const base::Error& e) {
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(
        e.text().rfind("Zarvo's location isn't valid UTF-8, so it can't be started at login", 0),
        0u)
        << e.text();
  }
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(LoginItem, TheFolderFollowsXdgThenHome) {
  {
    Env xdg("XDG_CONFIG_HOME", nullptr), home("HOME", "/home/u");
    EXPECT_EQ(platform::login_item_path(item), "/home/u/.config/autostart/app.zarvo.mail.desktop");
  }
  Env xdg("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
  EXPECT_THROW(platform::enable_login_item(item), base::Error);
  EXPECT_THROW(platform::login_item_enabled(item), base::Error);
}

TEST(ExecArgument, QuotesForTheDesktopEntryAndTheKeyFile) {
  // Two layers apply. Quoting puts a backslash before a quote, dollar, backtick or backslash, then
  // the key file doubles each backslash, so a single one ends up as four. Line breaks and tabs get
  // only the key file's escape, and % is doubled because a single one starts a field code.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/zarvo", R"("/usr/bin/zarvo")"},
      {"/opt/My Apps/zarvo", R"("/opt/My Apps/zarvo")"},
      {"/opt/100%/zarvo", R"("/opt/100%%/zarvo")"},
      {"/opt/\"q\"/it's", R"("/opt/\\"q\\"/it's")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/two\nlines\tand\rcr", R"("/opt/two\nlines\tand\rcr")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::exec_argument(in), out) << in;
}

}  // namespace
