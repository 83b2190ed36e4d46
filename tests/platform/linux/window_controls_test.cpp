#include "platform/linux/window_controls.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

TEST(WindowControls, TheDecorationLayoutPlacesTheButtonsAndTheMenu) {
  struct Case {
    const char* layout;
    Names left, right;
  } cases[] = {
      // GNOME's: the menu where "appmenu" stands, close alone on the right.
      {"appmenu:close", {"menu"}, {"close"}},
      // GTK's own default.
      {"menu:minimize,maximize,close", {"menu"}, {"minimize,maximize,close"}},
      // No menu named: at the inner end of the side holding close.
      {"close,minimize,maximize:", {"close,minimize,maximize", "menu"}, {}},
      {":minimize,maximize,close", {}, {"menu", "minimize,maximize,close"}},
      {"close:maximize", {"close", "menu"}, {"maximize"}},
      {"minimize:", {"minimize", "menu"}, {}},
      {"", {}, {"menu"}},
      // A menu among the buttons splits them; only the first menu counts.
      {"minimize,appmenu,close:menu", {"minimize", "menu", "close"}, {}},
      // Blanks are trimmed; names GTK does not draw are dropped.
      {" icon :minimize, spacer ,maximize,close,,", {"icon"}, {"menu", "minimize,maximize,close"}},
      {"close:maximize:minimize", {"close", "menu"}, {}},
  };
  for (const auto& c : cases) {
    platform::ControlsLayout layout = platform::controls_layout(c.layout);
    EXPECT_EQ(layout.left, c.left) << c.layout;
    EXPECT_EQ(layout.right, c.right) << c.layout;
  }
}

}  // namespace
