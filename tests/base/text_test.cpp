/*
 * Feeds short byte strings to the text helpers and compares exact results. Most cases sit at the
 * edges between ASCII and UTF-8: multi-byte white space, characters that must not be split, and
 * bytes that are not valid UTF-8 and must pass through unchanged.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

// U+00A0 no-break space, U+2003 em space, U+3000 ideographic space; U+200B is no white space.
constexpr const char* kNbsp = "\xC2\xA0";
constexpr const char* kEmSpace = "\xE2\x80\x83";
constexpr const char* kIdeographic = "\xE3\x80\x80";
constexpr const char* kZeroWidth = "\xE2\x80\x8B";

TEST(Text, WhiteSpaceIsUnicodes) {
  const std::string mixed = std::string(" \t") + kNbsp + "a b" + kEmSpace + "\n" + kIdeographic;
  EXPECT_EQ(base::trim_white_space(mixed), "a b");
  EXPECT_EQ(base::without_white_space(mixed), "ab");
  // The zero-width space and the stray 0xFF byte are kept; only the real space goes.
  EXPECT_EQ(base::without_white_space(std::string("a") + kZeroWidth + "\xFF b"),
            std::string("a") + kZeroWidth + "\xFF" + "b");
  for (const auto& blank :
       {std::string(), std::string(" \r\n\v\f"), std::string(kNbsp) + kEmSpace}) {
    EXPECT_TRUE(base::is_blank(blank)) << blank;
  }
  // A lone 0xC2 is the first byte of a no-break space, but does not count as one.
  for (const auto& text : {std::string(kZeroWidth), std::string(" x "), std::string("\xC2")}) {
    EXPECT_FALSE(base::is_blank(text)) << text;
  }
}

// The count is in characters, not bytes: the first 2 of "été" take 3 bytes. A count beyond the end
// returns the whole text.
TEST(Text, FirstCharactersNeverCutInsideOne) {
  struct Case {
    std::string text;
    size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", 3, "hel"},
      {"hello", 9, "hello"},
      {"", 2, ""},
      {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"\xF0\x9F\x93\xA7 mail", 2, "\xF0\x9F\x93\xA7 "},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::first_chars(c.text, c.count), c.expected) << c.text << " " << c.count;
  }
}

TEST(Text, AsciiCaseAndTrimmingGivenCharacters) {
  EXPECT_EQ(base::ascii_lower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");  // É stays
  EXPECT_EQ(base::ascii_lower('Q'), 'q');
  // '[' comes right after 'Z' in ASCII, so this guards the upper end of the range.
  EXPECT_EQ(base::ascii_lower('['), '[');
  EXPECT_TRUE(base::equal_ignoring_ascii_case("Content-Type", "content-type"));
  // É and é differ only in case, but the comparison folds ASCII letters alone.
  EXPECT_FALSE(base::equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(base::equal_ignoring_ascii_case("ab", "abc"));

  // The second argument is a set of characters, stripped repeatedly from both ends and never from
  // the middle.
  EXPECT_EQ(base::trim_chars("\"\"Ann\"", "\""), "Ann");
  EXPECT_EQ(base::trim_chars("<id@x>", "<>"), "id@x");
  EXPECT_EQ(base::trim_chars(" \t value \r\n", " \t\r\n"), "value");
  EXPECT_EQ(base::trim_chars("<<>>", "<>"), "");
  EXPECT_EQ(base::trim_chars("a<b>c", "<>"), "a<b>c");
}

}  // namespace

TEST(Text, HexAndRandomBytes) {
  // The length is needed because the first byte is NUL; 0x0f shows that leading zeros are kept.
  EXPECT_EQ(base::hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(base::hex(""), "");
  const std::string a = base::random_bytes(32), b = base::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 random bytes are too unlikely to matter.
  EXPECT_NE(a, b);
  EXPECT_EQ(base::random_bytes(0), "");
}
