/*
 * Checks which per-application data and cache folders come out as the XDG variables and HOME
 * change. Each block sets them through scoped Env objects that restore the old values at its end,
 * so no block sees another's.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "base/error.h"
#include "support/env.h"

namespace {

using testing_support::Env;

TEST(Paths, XdgFoldersFirstThenTheHomeFolder) {
  {
    Env data("XDG_DATA_HOME", "/x/data"), cache("XDG_CACHE_HOME", "/x/cache"),
        home("HOME", "/home/u");
    EXPECT_EQ(platform::app_data_dir("app.zarvo.mail"), "/x/data/app.zarvo.mail");
    EXPECT_EQ(platform::app_cache_dir("app.zarvo.mail"), "/x/cache/app.zarvo.mail");
  }
  {
    // A relative XDG value is not used, as the XDG rules say.
    Env data("XDG_DATA_HOME", "relative"), cache("XDG_CACHE_HOME", nullptr),
        home("HOME", "/home/u");
    EXPECT_EQ(platform::app_data_dir("app.zarvo.mail"), "/home/u/.local/share/app.zarvo.mail");
    EXPECT_EQ(platform::app_cache_dir("app.zarvo.mail"), "/home/u/.cache/app.zarvo.mail");
  }
  {
    // With neither variable there is nothing to build an absolute path on, so the call throws.
    Env data("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
    EXPECT_THROW(platform::app_data_dir("app.zarvo.mail"), base::Error);
  }
}

}  // namespace
