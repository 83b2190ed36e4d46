/*
 * Pins the exact text built for sending mail: the JSON around an encoded raw message and the
 * two-part upload body with its boundary. Whole strings are compared, so a change in padding, key
 * order or line endings fails. The boundary is fixed for ordinary messages and random once the
 * message already contains the fixed one.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "gmail/gmail.h"

namespace {

TEST(MessageJson, UnpaddedUrlSafeRawAndOptionalThread) {
  struct Case {
    std::string raw;
    std::string encoded;
  };
  // Lengths one and two show that padding is dropped: "a" gives YQ, not YQ==. The last case
  // encodes to the values 62, 63, 62, 63, which the standard alphabet would write as +/+/.
  const std::vector<Case> cases = {
      {"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {"abc", "YWJj"}, {"\xFB\xFF\xBF", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::dump_json(gmail::message_json(c.raw, std::nullopt)),
              R"({"raw":")" + c.encoded + R"("})")
        << c.raw;
  }
  EXPECT_EQ(base::dump_json(gmail::message_json("abc", "t1")), R"({"raw":"YWJj","threadId":"t1"})");
}

TEST(UploadBody, ExactBytes) {
  base::Json metadata = base::Json::object();
  metadata["id"] = "d1";
  metadata["message"] = {{"threadId", "t1"}};
  // The message's own final CRLF must survive, so the expected text has two in a row: this one,
  // then the one that belongs to the closing delimiter.
  const std::string raw = "Subject: hi\r\n\r\nbody\r\n";
  EXPECT_EQ(gmail::upload_body(metadata, raw),
            "--zarvo-upload-7d1f3a9c2b\r\n"
            "Content-Type: application/json; charset=UTF-8\r\n\r\n"
            R"({"id":"d1","message":{"threadId":"t1"}})"
            "\r\n--zarvo-upload-7d1f3a9c2b\r\n"
            "Content-Type: message/rfc822\r\n\r\n"
            "Subject: hi\r\n\r\nbody\r\n"
            "\r\n--zarvo-upload-7d1f3a9c2b--\r\n");
  EXPECT_EQ(gmail::upload_body(base::Json::object(), "x", "B"),
            "--B\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{}"
            "\r\n--B\r\nContent-Type: message/rfc822\r\n\r\nx\r\n--B--\r\n");
}

TEST(UploadBody, BoundaryNeverOccursInTheMessage) {
  EXPECT_EQ(gmail::upload_boundary("plain text"), "zarvo-upload-7d1f3a9c2b");
  // A forwarded copy of one of our own uploads carries our boundary line.
  const std::string raw = "a\r\n--zarvo-upload-7d1f3a9c2b--\r\nb";
  const std::string boundary = gmail::upload_boundary(raw);
  EXPECT_NE(boundary, "zarvo-upload-7d1f3a9c2b");
  EXPECT_EQ(boundary.rfind("zarvo-upload-", 0), 0u);
  EXPECT_EQ(raw.find("--" + boundary), std::string::npos);
  EXPECT_NE(gmail::upload_boundary(raw), boundary);  // random each time
}

}  // namespace
