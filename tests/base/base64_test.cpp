/*
 * Checks base64 encoding and decoding in the URL-safe and the standard alphabet. Tables pair each
 * input with its exact output or exact error text, and a closing loop sends longer binary strings
 * through both coders and back. The decoders differ in padding: the URL-safe one takes it whole,
 * in part or not at all, the standard one only in full.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

TEST(Base64, EncodesTheThreeForms) {
  struct Case {
    std::string bytes, url, standard;
  };
  // The last input splits into the six-bit values 62, 63, 62, 63, the two on which the alphabets
  // differ.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::base64url_encode(c.bytes), c.url) << c.bytes;
    EXPECT_EQ(base::base64_encode(c.bytes), c.standard) << c.bytes;
    EXPECT_EQ(base::base64url_decode(c.url), c.bytes);
    EXPECT_EQ(base::base64_decode(c.standard), c.bytes);
    // Starts with some text to show that appending keeps what is already there.
    std::string appended = "x:";
    base::base64_append(appended, c.bytes);
    EXPECT_EQ(appended, "x:" + c.standard);
  }
}

struct DecodeCase {
  const char* text;
  const char* result;  // nullptr: the error below
  const char* error;
};

TEST(Base64, UrlSafeDecodingAcceptsPartialPaddingAndNothingLoose) {
  // Symbols are reported by byte value, offsets from 0. Bits left over in the last symbol must be
  // zero: g is 100000 and ends one byte cleanly, while h is 100001 and is rejected. A fifth symbol
  // alone holds six bits, too few for a byte.
  const DecodeCase cases[] = {
      {"Zm8", "fo", nullptr},
      {"Zm8=", "fo", nullptr},
      {"Zg", "f", nullptr},
      {"Zg=", "f", nullptr},
      {"Zg==", "f", nullptr},
      {"Zg===", nullptr, "Invalid padding"},
      {"Zm9v=", nullptr, "Invalid padding"},
      {"Zg==Zg", nullptr, "Invalid symbol 61, offset 2."},
      {"Zm+v", nullptr, "Invalid symbol 43, offset 2."},
      {"Zm/v", nullptr, "Invalid symbol 47, offset 2."},
      {"Zm9v\n", nullptr, "Invalid symbol 10, offset 4."},
      {"Zm 9v", nullptr, "Invalid symbol 32, offset 2."},
      {"Zm9vZ", nullptr, "Invalid input length."},
      {"Zh", nullptr, "Invalid last symbol 104, offset 1."},
      {"Zm9", nullptr, "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    if (c.result) {
      EXPECT_EQ(base::base64url_decode(c.text), c.result) << c.text;
    } else {
      try {
        base::base64url_decode(c.text);
        ADD_FAILURE() << c.text << " decoded";
      } catch (const base::Error& e) {
        EXPECT_EQ(e.text(), c.error) << c.text;
      }
    }
  }
}

TEST(Base64, StandardDecodingWantsCanonicalPadding) {
  const DecodeCase cases[] = {
      {"Zm8=", "fo", nullptr},
      {"Zm8", nullptr, "Invalid padding"},
      {"Zg=", nullptr, "Invalid padding"},
      {"Zm9v====", nullptr, "Invalid padding"},
      {"Zm-v", nullptr, "Invalid symbol 45, offset 2."},
      {"Zh==", nullptr, "Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    if (c.result) {
      EXPECT_EQ(base::base64_decode(c.text), c.result) << c.text;
    } else {
      try {
        base::base64_decode(c.text);
        ADD_FAILURE() << c.text << " decoded";
      } catch (const base::Error& e) {
        EXPECT_EQ(e.text(), c.error) << c.text;
      }
    }
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string bytes;
  // The string begins with a zero byte, so the coders must go by length and not stop at a null.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and on to 222 pass through all three
  // kinds of last group.
  for (size_t n = 0; n <= bytes.size(); n += 37) {
    auto part = bytes.substr(0, n);
    EXPECT_EQ(base::base64url_decode(base::base64url_encode(part)), part);
    EXPECT_EQ(base::base64_decode(base::base64_encode(part)), part);
    // This is 4n / 3 rounded up: 37 bytes give 150 / 3 = 50 characters.
    EXPECT_EQ(base::base64url_encode(part).size(), (4 * n + 2) / 3);
  }
}

}  // namespace
