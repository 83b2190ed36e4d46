#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "base/error.h"

namespace {

// Sets or clears an environment variable for one test.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Env() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, XdgFoldersFirstThenTheHomeFolder) {
  {
    Env data("XDG_DATA_HOME", "/x/data"), cache("XDG_CACHE_HOME", "/x/cache"), home("HOME", "/home/u");
    EXPECT_EQ(platform::app_data_dir("app.zarvo.mail"), "/x/data/app.zarvo.mail");
    EXPECT_EQ(platform::app_cache_dir("app.zarvo.mail"), "/x/cache/app.zarvo.mail");
  }
  {
    // A relative XDG value is not used, as the XDG rules say.
    Env data("XDG_DATA_HOME", "relative"), cache("XDG_CACHE_HOME", nullptr), home("HOME", "/home/u");
    EXPECT_EQ(platform::app_data_dir("app.zarvo.mail"), "/home/u/.local/share/app.zarvo.mail");
    EXPECT_EQ(platform::app_cache_dir("app.zarvo.mail"), "/home/u/.cache/app.zarvo.mail");
  }
  {
    Env data("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
    EXPECT_THROW(platform::app_data_dir("app.zarvo.mail"), base::Error);
  }
}

}  // namespace
