/*
 * Feeds null-terminated lists of locale names to platform::spell_languages: each language and
 * region pair comes out once, in first-seen order, and a list with none gives en_US.
 */
#include <gtest/gtest.h>

#include "platform/linux/page.h"

namespace {

TEST(SpellLanguages, TakeTheLocalesRegionalNamesElseEnglish) {
  struct Case {
    std::vector<const char*> names;
    std::vector<std::string> languages;
  } cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C", nullptr}, {"de_DE"}},
      {{"en_GB", "en_GB@euro", "fr_CA", "en_GB", nullptr}, {"en_GB", "fr_CA"}},
      {{"C", nullptr}, {"en_US"}},
      {{nullptr}, {"en_US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::spell_languages(c.names.data()), c.languages);
}

}  // namespace
