/*
 * Checks that platform::gtk_accelerator rewrites shortcuts into GTK's notation and throws for
 * those it can't translate.
 */
#include "platform/linux/accelerator.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

TEST(Accelerator, CoreFormToGtkForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"CmdOrCtrl+,", "<Primary>comma"},
               {"CmdOrCtrl+Shift+K", "<Primary><Shift>k"},
               {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
               {"Super+F11", "<Super>F11"},
               {"CmdOrCtrl++", "<Primary>plus"},
               {"Q", "q"}};
  for (const auto& c : cases) EXPECT_EQ(platform::gtk_accelerator(c.in), c.out) << c.in;
  // Refused are an empty text, an unknown modifier, a missing key, an unsupported key name and a
  // letter outside ASCII.
  for (const char* bad : {"", "Hyper+K", "CmdOrCtrl+", "CmdOrCtrl+Home", "CmdOrCtrl+é"})
    EXPECT_THROW(platform::gtk_accelerator(bad), base::Error) << bad;
}

}  // namespace
