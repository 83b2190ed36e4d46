// Address lists and message ids.
#include <gtest/gtest.h>

#include "compose/compose.h"

namespace {

using Pairs = std::vector<AddressPair>;

// A piece with no angle bracket is kept if it holds "@", whatever else it lacks: "@" alone gives
// {"", "@"}, while "nobody" and "undisclosed-recipients:;" give nothing. Duplicates stay, in the
// order written.
TEST(ParseAddresses, SplitsAndReadsPieces) {
  struct Case {
    const char* text;
    Pairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {" , ,, ", {}},
      {"Ann <ann@x.org>", {{"Ann", "ann@x.org"}}},
      {R"("Doe, John" <J.Doe@X.org>, bob@x.org)",
       {{"Doe, John", "J.Doe@X.org"}, {"", "bob@x.org"}}},
      {"<odd,one@x.org>", {{"", "odd,one@x.org"}}},
      {R"(  ""Q"" <  q@x.org >>> , nobody, @)", {{"Q", "q@x.org"}, {"", "@"}}},
      // Angle pairs are taken whatever the address holds.
      {"<>", {{"", ""}}},
      {"Ann <ann>", {{"Ann", "ann"}}},
      // An unclosed "<" or quote keeps every later comma from splitting.
      {"Ann <ann@x.org, bob@x.org", {{"Ann", "ann@x.org, bob@x.org"}}},
      {R"("Ann <a@x.org>, b@x.org)", {{"Ann", "a@x.org>, b@x.org"}}},
      // The flags are independent: "<" inside quotes opens, ">" outside closes.
      {R"("a<b" <c@x.org>, d@x.org)", {{"a", "b\" <c@x.org"}, {"", "d@x.org"}}},
      // Text after ">" stays in the address; only a ">" at the very end goes.
      {"Ann <a@x.org> (work)", {{"Ann", "a@x.org> (work)"}}},
      {R"(" Ann " <a@x.org>)", {{" Ann ", "a@x.org"}}},
      {"undisclosed-recipients:;", {}},
      {"a@x.org, a@x.org", {{"", "a@x.org"}, {"", "a@x.org"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_addresses(c.text), c.pairs);
  }
}

TEST(Address, WritesEachPairAsTheHeaderNeeds) {
  // Quotes go around a name when a character in it needs them, here the comma of "Doe, J.". A name
  // beyond ASCII becomes a Base64 encoded word: Zoë is the bytes 5a 6f c3 ab, so Wm/Dqw==.
  EXPECT_EQ(address(R"(Ann <a@x.org>, "Doe, J." <j@x.org>, b@x.org, Zoë <z@x.org>)"),
            R"(Ann <a@x.org>, "Doe, J." <j@x.org>, b@x.org, =?utf-8?b?Wm/Dqw==?= <z@x.org>)");
  // The CR and the LF turn into one space each, hence the two spaces, and the colon left in the
  // name calls for quotes.
  EXPECT_EQ(address("Ann\r\nBcc: x <a@x.org>"), R"("Ann  Bcc: x" <a@x.org>)");
}

TEST(BareIds, SplitsAtWhiteSpaceAndStripsBrackets) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // White space splits first and brackets are stripped afterwards from the ends of a piece, so
  // "<a@x><b@x>" stays one id with brackets inside. A piece of brackets alone yields no id.
  const Case cases[] = {
      {"<a@x> <b@x>", {"a@x", "b@x"}},
      {"<a@x>\n\t<b@x>\r\n", {"a@x", "b@x"}},
      {"<a@x><b@x>", {"a@x><b@x"}},
      {"<<>a@x<>> plain", {"a@x", "plain"}},
      {" <> <<>> > ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bare_ids(c.text), c.ids);
  }
}

TEST(HasRecipients, LooksAtToThenCcThenBcc) {
  struct Case {
    const char* to;
    const char* cc;
    const char* bcc;
    bool has;
  };
  // What counts is a pair with a non-empty address: "Ann <a>" is enough without an "@", but "<>"
  // parses to a pair whose address is empty.
  const Case cases[] = {
      {"a@x.org", "", "", true},   {"", "", "b@x.org", true}, {"Ann, Bob", "Carl", "Dan", false},
      {"<>", "Ann <>", "", false}, {"", "", "", false},       {"", "Ann <a>", "", true},
  };
  for (const auto& c : cases) {
    Draft d;
    d.to = c.to;
    d.cc = c.cc;
    d.bcc = c.bcc;
    EXPECT_EQ(has_recipients(d), c.has) << c.to << "|" << c.cc << "|" << c.bcc;
  }
}

}  // namespace
