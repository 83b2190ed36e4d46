// Sending through the `send` command against the fake Gmail: the two endpoints, the JSON/upload
// threshold, retries, the order of errors, demo mode, the pass a send starts, and one server draft
// sent at most once at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/base64.h"
#include "compose/compose.h"
#include "support/test_app.h"

namespace {

using testing_support::TestApp;

constexpr const char* kMe = "me@example.com";

base::Json draft_json(const std::string& to = "ann@x.org") {
  return {{"to", to}, {"subject", "Hello"}, {"body", "Hi"}};
}

base::Json send_args(const base::Json& draft, const base::Json& draft_id = nullptr) {
  base::Json args = {{"account", kMe}, {"draft", draft}};
  if (!draft_id.is_null() || draft_id.is_string()) args["draftId"] = draft_id;
  return args;
}

// A draft whose message is exactly `bytes` long; a message's length does not depend on its date
// or its random parts.
base::Json sized_draft(size_t bytes) {
  Draft d = read_draft(draft_json());
  d.body = "";
  const size_t base = build_message(kMe, d).size();
  const std::string line = std::string(70, 'a') + "\n";  // 72 bytes once written
  std::string body;
  const size_t lines = (bytes - base) / 72;
  for (size_t i = 0; i < lines; ++i) body += line;
  body += std::string(bytes - base - 72 * lines, 'b');
  base::Json json = draft_json();
  json["body"] = body;
  d.body = body;
  EXPECT_EQ(build_message(kMe, d).size(), bytes);
  return json;
}

// Waits until the pass that a send started has announced itself.
bool pass_started(TestApp& t) {
  for (int i = 0; i < 500 && t.events.count("syncing") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return t.events.count("syncing") > 0;
}

TEST(Send, NewMessagesAndServerDrafts) {
  struct Case {
    const char* name;
    base::Json draft_id;
    std::optional<std::string> thread;
    const char* path;
  };
  const Case cases[] = {
      {"no draft id", nullptr, std::nullopt, "/messages/send"},
      {"an empty draft id", "", "", "/messages/send"},
      {"a server draft", "r1", "t9", "/drafts/send"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.mailbox().add_draft({"r1", "rm1", "t9", "old"});
    base::Json draft = draft_json("");
    draft["bcc"] = "hidden@x.org";  // recipients only in Bcc are enough
    if (c.thread) draft["thread_id"] = *c.thread;
    auto answer = t.call("send", send_args(draft, c.draft_id));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    ASSERT_EQ(t.gmail.count("POST", c.path), 1u);
    const auto request = t.gmail.requests("POST", c.path)[0];
    const auto body = base::parse_json(request.body);
    const base::Json& message = std::string(c.path) == "/drafts/send" ? body["message"] : body;
    if (std::string(c.path) == "/drafts/send") {
      EXPECT_EQ(body["id"], "r1");
    }
    EXPECT_EQ(message.contains("threadId"), c.thread.has_value());
    if (c.thread) {
      EXPECT_EQ(message["threadId"], *c.thread);
    }
    const std::string raw = base::base64url_decode(message["raw"].get<std::string>());
    EXPECT_NE(raw.find("\r\nBcc: hidden@x.org\r\n"), std::string::npos);
    const auto sent = t.mailbox().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw, raw);
    EXPECT_TRUE(pass_started(t));
  }
}

// Up to 3,145,728 bytes of message go as JSON, one byte more as an upload; for sending and for
// saving drafts alike.
TEST(Send, JsonUpToTheLimitThenUpload) {
  for (const char* command : {"send", "save_draft"}) {
    for (size_t bytes : {gmail::JSON_LIMIT, gmail::JSON_LIMIT + 1}) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(bytes));
      TestApp t;
      auto answer = t.call(command, send_args(sized_draft(bytes)));
      ASSERT_TRUE(answer.ok) << answer.text;
      const bool upload = bytes > gmail::JSON_LIMIT;
      // The pass a send starts may ask Gmail too: the write is the last request that isn't a GET.
      const auto requests = t.gmail.server().requests();
      auto write = std::find_if(requests.rbegin(), requests.rend(),
                                [](const auto& r) { return r.method != "GET"; });
      ASSERT_NE(write, requests.rend());
      const auto& last = *write;
      EXPECT_EQ(last.path.starts_with("/upload/"), upload) << last.path;
      EXPECT_EQ(last.param("uploadType").has_value(), upload);
      if (std::string(command) == "send") {
        ASSERT_EQ(t.mailbox().sent().size(), 1u);
        EXPECT_EQ(t.mailbox().sent()[0].upload, upload);
        EXPECT_EQ(t.mailbox().sent()[0].raw.size(), bytes);
      } else {
        ASSERT_EQ(t.mailbox().drafts().size(), 1u);
        EXPECT_EQ(t.mailbox().drafts()[0].raw.size(), bytes);
        EXPECT_EQ(answer.json(), "r1");
      }
    }
  }
}

TEST(Send, AServerErrorIsNotRetried) {
  TestApp t;
  t.gmail.fail("POST", "/messages/send", fakes::FakeGmail::error(503, "Backend Error"));
  auto failed = t.call("send", send_args(draft_json()));
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("Gmail API 503: ")) << failed.text;
  EXPECT_EQ(t.gmail.count("POST", "/messages/send"), 1u);
  EXPECT_TRUE(t.mailbox().sent().empty());
  t.runtime.shutdown();
  EXPECT_EQ(t.events.count("syncing"), 0u);  // a failed send starts no pass
}

TEST(Send, ARateLimitIsRetried) {
  TestApp t;
  t.gmail.fail("POST", "/messages/send", fakes::FakeGmail::error(429, "Rate Limit Exceeded"));
  auto sent = t.call("send", send_args(draft_json()));
  ASSERT_TRUE(sent.ok) << sent.text;
  EXPECT_EQ(t.gmail.count("POST", "/messages/send"), 2u);
  EXPECT_EQ(t.retries.sleeps().size(), 1u);
  EXPECT_EQ(t.mailbox().sent().size(), 1u);
}

TEST(Send, FailsInOrderAndAFailureStartsNoPass) {
  base::Json no_one = draft_json("Ann, Bob");
  base::Json bad_file = draft_json();
  bad_file["attachments"] = {{{"name", "f"}, {"mime", ""}, {"data", "AAA"}}};
  struct Case {
    const char* name;
    base::Json args;
    const char* text;
  };
  const Case cases[] = {
      {"no recipient, before the account",
       {{"account", "nobody@x.org"}, {"draft", no_one}},
       "Add at least one recipient"},
      {"an empty address is no recipient",
       {{"account", "nobody@x.org"}, {"draft", draft_json("<>")}},
       "Add at least one recipient"},
      {"an empty address first in a list", send_args(draft_json("<>, ann@x.org")),
       "Not a valid address: <>"},
      {"a name without an address", send_args(draft_json("ann@x.org, Bob <>")),
       "Not a valid address: Bob <>"},
      {"no such account",
       {{"account", "nobody@x.org"}, {"draft", draft_json()}},
       "nobody@x.org isn't signed in"},
      {"an attachment that does not decode", send_args(bad_file), "Invalid padding"},
      {"an address that could split a header", send_args(draft_json("ann@x.org\nBcc: spy@y.org")),
       "Not a valid address: ann@x.org\nBcc: spy@y.org"},
      {"a draft that does not read",
       {{"account", kMe}, {"draft", {{"to", "a@x.org"}}}},
       "invalid args `draft` for command `send`: missing field `subject`"},
      {"no draft",
       {{"account", kMe}},
       "invalid args `draft` for command `send`: command send missing required key draft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    auto answer = t.call("send", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
    t.runtime.shutdown();  // lets anything the command started finish
    EXPECT_EQ(t.events.count("syncing"), 0u);
    EXPECT_EQ(t.gmail.server().request_count(), 0u);
  }
}

TEST(Send, DemoModeCountsAsSentAndStillStartsAPass) {
  TestApp t({.demo = true});
  base::Json draft = draft_json();
  draft["attachments"] = {{{"name", "f"}, {"mime", ""}, {"data", "not Base64"}}};
  auto answer = t.call("send", send_args(draft, "r1"));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(pass_started(t));
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
  EXPECT_EQ(t.call("send", send_args(draft_json("nobody"))).text, "Add at least one recipient");
}

// Two sends of one server draft at once: the second is refused while the first is in flight, and
// Gmail sees one request.
TEST(Send, OneServerDraftIsSentOnceAtATime) {
  TestApp t;
  t.mailbox().add_draft({"r1", "rm1", "t1", "old"});
  t.mailbox().add_draft({"r2", "rm2", "t2", "old"});
  t.gmail.hold("POST", "/drafts/send", "send", 1);
  auto first =
      std::async(std::launch::async, [&] { return t.call("send", send_args(draft_json(), "r1")); });
  ASSERT_TRUE(t.gmail.server().wait_held("send", 1));
  auto second = t.call("send", send_args(draft_json(), "r1"));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "This draft is already being sent");
  // Another draft of the account is not held up.
  EXPECT_TRUE(t.call("send", send_args(draft_json(), "r2")).ok);
  t.gmail.server().release("send");
  EXPECT_TRUE(first.get().ok);
  EXPECT_EQ(t.gmail.count("POST", "/drafts/send"), 2u);
  EXPECT_EQ(t.mailbox().sent().size(), 2u);
  // Once it is done the draft is gone on the server; sending it again reaches Gmail, which refuses.
  auto again = t.call("send", send_args(draft_json(), "r1"));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "This draft has already been sent");
}

}  // namespace
