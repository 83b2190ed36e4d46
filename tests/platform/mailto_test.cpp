/*
 * Checks that platform::without_mailto_attachments drops the attach and attachment parameters from
 * mailto links, comparing whole names without regard to case, and returns a link of another scheme
 * unchanged.
 */
#include "platform/mailto.h"

#include <gtest/gtest.h>

namespace {

// When no parameter is left the question mark goes too, but a fragment stays: ?attach=1#frag
// becomes #frag. Empty parameters between ampersands vanish, and kept values stay percent-encoded.
TEST(Mailto, AttachmentParametersNeverReachTheMailClient) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"mailto:a@x.org?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@x.org?subject=Hi&body=x"},
      {"mailto:a@x.org?attachment=file:///home/u/.ssh/id_rsa", "mailto:a@x.org"},
      {"MAILTO:a@x.org?ATTACH=%2Fetc%2Fpasswd&Cc=b@x.org", "MAILTO:a@x.org?Cc=b@x.org"},
      // Names are compared percent-decoded: %61ttach is attach.
      {"mailto:a@x.org?%61ttach=/etc/passwd&subject=%61ttach", "mailto:a@x.org?subject=%61ttach"},
      {"mailto:a@x.org?attach&attach=&subject=x", "mailto:a@x.org?subject=x"},
      {"mailto:a@x.org?attachments=x&attached=y", "mailto:a@x.org?attachments=x&attached=y"},
      {"mailto:a@x.org?subject=a&&body=b", "mailto:a@x.org?subject=a&body=b"},
      {"mailto:a@x.org", "mailto:a@x.org"},
      {"https://x.org/?attach=1", "https://x.org/?attach=1"},
      {"mailto:a@x.org?attach=1#frag", "mailto:a@x.org#frag"},
  };
  for (const auto& k : cases) EXPECT_EQ(platform::without_mailto_attachments(k.in), k.out) << k.in;
}

}  // namespace
