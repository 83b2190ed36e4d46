/*
 * Checks that an address without a handler makes open() throw an error of two parts, the general
 * message and then a non-empty reason.
 */
#include "platform/linux/gio_url_opener.h"

#include <gtest/gtest.h>

#include "base/error.h"

TEST(GioUrlOpener, FailsWithTheReasonWhenNoHandlerTakesTheAddress) {
  platform::GioUrlOpener opener;
  try {
    opener.open("zarvo-test-no-such-scheme:nothing");
    FAIL() << "an address nobody handles was opened";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "couldn't open the browser");
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_FALSE(e.chain()[1].message.empty());
  }
}
