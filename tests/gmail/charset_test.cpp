/*
 * Checks charset label lookup and decoding against a JSON file of expected results, then checks
 * that arbitrary bytes still decode to valid UTF-8. Bytes and expected text are stored as hex, so
 * unhex() and hex() convert at the edges and a failure prints readable digits.
 */
#include "gmail/charset.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/utf8.h"

namespace {

// Cases written by data/make_charset_fixtures.mjs from a reference WHATWG decoder.
const base::Json& cases() {
  // Parsed on first use and shared by all the tests.
  static const base::Json json = [] {
    std::ifstream file(ZARVO_TEST_DATA "/charset_cases.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return base::parse_json(text.str());
  }();
  return json;
}

std::string unhex(const std::string& hex) {
  std::string out;
  // Reads pairs, so "e9" gives byte 0xE9; an odd last digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that the shift gives an index from 0 to 15.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Charset, LabelsResolveToTheirEncodings) {
  const auto& labels = cases().at("labels");
  ASSERT_GT(labels.size(), 228u);
  for (const auto& entry : labels) {
    const auto label = entry.at(0).get<std::string>();
    std::optional<std::string> want;
    // null in the file means the label must resolve to nothing.
    if (!entry.at(1).is_null()) want = entry.at(1).get<std::string>();
    EXPECT_EQ(gmail::encoding_for_label(label), want) << '"' << label << '"';
  }
}

TEST(Charset, DecodesLikeTheReference) {
  const auto& decode = cases().at("decode");
  ASSERT_FALSE(decode.empty());
  for (const auto& c : decode) {
    std::optional<std::string> label;
    if (!c.at("label").is_null()) label = c.at("label").get<std::string>();
    const std::string got = gmail::decode_text(unhex(c.at("bytes")), label);
    EXPECT_EQ(hex(got), c.at("text").get<std::string>())
        << label.value_or("(no label)") << ": " << c.at("note").get<std::string>();
  }
}

TEST(Charset, AnyBytesGiveValidUtf8) {
  std::string noise;
  uint32_t state = 12345;
  for (int k = 0; k < 1 << 14; ++k) {
    // Unsigned arithmetic wraps, and the seed is fixed, so each run tests the same bytes.
    state = state * 1103515245 + 12345;
    noise += static_cast<char>(state >> 24);
  }
  for (const auto& entry : cases().at("labels")) {
    if (entry.at(1).is_null()) continue;
    const auto label = entry.at(0).get<std::string>();
    EXPECT_TRUE(base::is_valid_utf8(gmail::decode_text(noise, label))) << label;
  }
}

}  // namespace
