#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8, OneReplacementPerMaximalIllFormedSubsequence) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", R},
      {"\xC3", R},      // truncated two-byte sequence
      {"\xE2\x82", R},  // truncated three-byte prefix is one subsequence
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xF0\x9F\x98", R},
      {"\xC0\xAF", R + R},                  // overlong lead byte, then a lone continuation
      {"\xED\xA0\x80", R + R + R},          // surrogate: ED then two stray continuations
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\x80", R + R},
      {"a\xE0\x80z", "a" + R + R + "z"},
      // Long ASCII runs around bad and good sequences (the word-at-a-time path).
      {"0123456789abcdef\xFF"
       "0123456789abcdefg",
       "0123456789abcdef" + R + "0123456789abcdefg"},
      {"0123456\xC3\xA9"
       "0123456789ab\xE2\x82",
       "0123456\xC3\xA9"
       "0123456789ab" +
           R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8_lossy(c.in), c.out);
    EXPECT_EQ(base::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, AppendsScalarValues) {
  std::string s;
  for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600', char32_t(0xD800)})
    base::append_utf8(s, cp);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + R);
}

}  // namespace
