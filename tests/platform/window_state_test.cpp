/*
 * Checks that a window's size and flags survive being saved as JSON and loaded again, and what
 * loading makes of bad input. The second test writes the text by hand, to tell input that gives no
 * state from input that is repaired.
 */
#include "platform/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(WindowState, RoundTripsInAPrivateFile) {
  TempDir dir;
  auto file = dir / "window-state.json";
  platform::save_window_state(file, {1000, 700, true, false, true});
  EXPECT_EQ(testing_support::read_text(file),
            R"({"width":1000,"height":700,"maximized":true,"decorated":false,"fullscreen":true})");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask leaves only the permission bits: the owner may read and write, group and others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto state = platform::load_window_state(file, 360, 480);
  ASSERT_TRUE(state);
  EXPECT_EQ(std::make_pair(state->width, state->height), std::make_pair(1000, 700));
  EXPECT_TRUE(state->maximized);
  EXPECT_FALSE(state->decorated);
  EXPECT_TRUE(state->fullscreen);
}

TEST(WindowState, BadFilesGiveNothingAndSmallSizesTheMinimum) {
  TempDir dir;
  auto file = dir / "window-state.json";
  EXPECT_FALSE(platform::load_window_state(file, 360, 480));
  struct Case {
    const char* text;
    // Without a value the load must return nothing. A missing or non-numeric dimension does that,
    // while too small a size is raised: 100 by -5 becomes 360 by 480.
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {"", std::nullopt},
      {"{not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"width":800})", std::nullopt},
      {R"({"width":"800","height":600})", std::nullopt},
      {R"({"width":100,"height":-5})", std::make_pair(360, 480)},
      {R"({"width":800,"height":600,"maximized":"yes"})", std::make_pair(800, 600)},
  };
  for (const auto& c : cases) {
    testing_support::write_text(file, c.text);
    auto state = platform::load_window_state(file, 360, 480);
    ASSERT_EQ(state.has_value(), c.size.has_value()) << c.text;
    if (state) {
      EXPECT_EQ(std::make_pair(state->width, state->height), *c.size) << c.text;
      // Holds for a missing flag and for one of the wrong type, such as the text "yes".
      EXPECT_FALSE(state->maximized);
      EXPECT_TRUE(state->decorated);
    }
  }
}

}  // namespace
