// Drafts on the server: save_draft, delete_draft and find_draft against the fake Gmail.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "compose/compose.h"
#include "support/test_app.h"

namespace {

using testing_support::TestApp;

constexpr const char* kMe = "me@example.com";

base::Json draft_json(const std::string& subject = "Hello") {
  return {{"to", "ann@x.org"}, {"subject", subject}, {"body", "Hi"}};
}

// Leaves the key out for nullopt, but passes a JSON null or "" on as given, so a test can tell the
// three ways of having no id apart.
base::Json save_args(const base::Json& draft, std::optional<base::Json> draft_id = std::nullopt) {
  base::Json args = {{"account", kMe}, {"draft", draft}};
  if (draft_id) args["draftId"] = *draft_id;
  return args;
}

std::string subject_of(const std::string& raw) {
  // The 11 is the length of CR LF and "Subject: ". This needs a Subject that is present, is not
  // the first header and is not folded, which holds for the short subjects used here.
  const size_t at = raw.find("\r\nSubject: ") + 11;
  return raw.substr(at, raw.find("\r\n", at) - at);
}

TEST(SaveDraft, CreatesThenReplaces) {
  TestApp t;
  // An absent, a null and an empty id all mean a new draft, so the loop leaves r1, r2 and r3
  // behind.
  for (const auto& id : {std::optional<base::Json>(), std::optional<base::Json>(nullptr),
                         std::optional<base::Json>("")}) {
    auto created = t.call("save_draft", save_args(draft_json("new"), id));
    ASSERT_TRUE(created.ok) << created.text;
  }
  EXPECT_EQ(t.gmail.count("POST", "/drafts"), 3u);
  base::Json in_thread = draft_json("second");
  in_thread["thread_id"] = "t7";
  auto replaced = t.call("save_draft", save_args(in_thread, "r2"));
  ASSERT_TRUE(replaced.ok) << replaced.text;
  EXPECT_EQ(replaced.json(), "r2");
  const auto put = t.gmail.requests("PUT", "/drafts/r2");
  ASSERT_EQ(put.size(), 1u);
  const auto body = base::parse_json(put[0].body);
  // The thread has to travel beside the raw message in the request, as the message text itself
  // does not carry Gmail's thread id.
  EXPECT_EQ(body["message"]["threadId"], "t7");
  const auto drafts = t.mailbox().drafts();
  ASSERT_EQ(drafts.size(), 3u);
  EXPECT_EQ(drafts[0].id, "r1");
  EXPECT_EQ(subject_of(drafts[1].raw), "second");
  EXPECT_EQ(drafts[1].thread_id, "t7");
  // An id Gmail no longer knows is not created again.
  auto gone = t.call("save_draft", save_args(draft_json(), "r9"));
  EXPECT_TRUE(gone.text.starts_with("Gmail API 404: ")) << gone.text;
  // Gmail's 404 goes to the caller as an error. A silent new draft would raise the count to four.
  EXPECT_EQ(t.mailbox().drafts().size(), 3u);
}

// The save itself worked, so an id that is missing or not a string gives an empty answer instead
// of an error. Empty is also what the page may send back as "no id yet".
TEST(SaveDraft, AnswersTheIdOnlyWhenItIsAString) {
  for (const char* answer : {R"({})", R"({"id":5})", R"({"id":null})"}) {
    SCOPED_TRACE(answer);
    TestApp t;
    t.gmail.fail("POST", "/drafts", fakes::Answer::json(answer));
    auto saved = t.call("save_draft", save_args(draft_json()));
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.json(), "");
  }
}

// Repeating a PUT writes the same draft again and does no harm. A repeated POST could leave two
// drafts when the first one had succeeded despite the error, so that failure goes straight to the
// caller.
TEST(SaveDraft, ReplacingIsRetriedCreatingIsNot) {
  TestApp t;
  t.mailbox().add_draft({"r1", "rm1", "t1", "old"});
  t.gmail.fail("PUT", "/drafts/r1", fakes::FakeGmail::error(503, "Backend Error"));
  EXPECT_TRUE(t.call("save_draft", save_args(draft_json(), "r1")).ok);
  // The set failure is used up by the first request, and the second one reaches the mailbox and
  // succeeds.
  EXPECT_EQ(t.gmail.count("PUT", "/drafts/r1"), 2u);
  t.gmail.fail("POST", "/drafts", fakes::FakeGmail::error(503, "Backend Error"));
  auto failed = t.call("save_draft", save_args(draft_json()));
  EXPECT_TRUE(failed.text.starts_with("Gmail API 503: ")) << failed.text;
  EXPECT_EQ(t.gmail.count("POST", "/drafts"), 1u);
}

TEST(SaveDraft, FailsBeforeAnyRequest) {
  base::Json big = draft_json();
  // Each file is under the limit by itself. Together they pass it by at least one byte, so it is
  // the sum of the decoded sizes that is checked.
  const std::string half(ATTACHMENT_LIMIT / 2 + 1, 'x');
  big["attachments"] = base::Json::array();
  for (int i = 0; i < 2; ++i) {
    big["attachments"].push_back(
        {{"name", "f"}, {"mime", ""}, {"data", base::base64_encode(half)}});
  }
  TestApp t;
  EXPECT_EQ(t.call("save_draft", save_args(big)).text, "Attachments are over Gmail's 25 MB limit");
  EXPECT_EQ(t.call("save_draft", {{"account", "x@y.org"}, {"draft", draft_json()}}).text,
            "x@y.org isn't signed in");
  EXPECT_EQ(t.gmail.server().request_count(), 0u);

  TestApp demo({.demo = true});
  // Demo mode answers before the message is built, so the oversized draft that failed above passes
  // here. The given id comes back as it is, an empty one too, and "demo-draft" stands for an
  // absent one.
  EXPECT_EQ(demo.call("save_draft", save_args(big)).json(), "demo-draft");
  EXPECT_EQ(demo.call("save_draft", save_args(big, "")).json(), "");
  EXPECT_EQ(demo.call("save_draft", save_args(big, "r5")).json(), "r5");
  EXPECT_EQ(demo.call("delete_draft", {{"account", kMe}, {"draftId", "r5"}}).text, "null");
  EXPECT_EQ(demo.call("find_draft", {{"account", kMe}, {"thread", "t1"}}).text, "null");
  EXPECT_EQ(demo.gmail.server().request_count(), 0u);
}

TEST(DeleteDraft, DeletesOnceThenFailsWithGmailsError) {
  TestApp t;
  t.mailbox().add_draft({"r1", "rm1", "t1", "old"});
  // An empty id means that nothing was saved on the server yet, so there is nothing to delete.
  // Sent on, it would give a path that names no draft.
  EXPECT_EQ(t.call("delete_draft", {{"account", kMe}, {"draftId", ""}}).text, "null");
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
  EXPECT_EQ(t.call("delete_draft", {{"account", kMe}, {"draftId", "r1"}}).text, "null");
  EXPECT_TRUE(t.mailbox().drafts().empty());
  auto again = t.call("delete_draft", {{"account", kMe}, {"draftId", "r1"}});
  EXPECT_TRUE(again.text.starts_with("Gmail API 404: ")) << again.text;
  // An id is one path segment: it cannot reach another endpoint.
  t.call("delete_draft", {{"account", kMe}, {"draftId", "../messages/X"}});
  const auto requests = t.gmail.server().requests();
  // The slashes are escaped as %2F while the dots stay, so the whole id remains the last segment
  // under /drafts/.
  EXPECT_EQ(requests.back().path, "/gmail/v1/users/me/drafts/..%2Fmessages%2FX");
}

TEST(FindDraft, TheFirstListedDraftOfTheThreadWithItsBcc) {
  TestApp t;
  auto box = t.mailbox();
  // r1 and r3 share the thread t1, and the one listed first has to win. The header is written
  // "BCC" here to show that its name is matched without regard to case.
  box.add_draft({"r1", "rm1", "t1", "To: a@x.org\r\nBCC: Secret <s@x.org>\r\n\r\nbody"});
  box.add_draft({"r2", "rm2", "t2", "To: a@x.org\r\n\r\nbody"});
  box.add_draft({"r3", "rm3", "t1", "Bcc: other@x.org\r\n\r\nbody"});
  struct Case {
    const char* thread;
    const char* answer;
  };
  const Case cases[] = {
      {"t1", R"(["r1","rm1","Secret <s@x.org>"])"},
      {"t2", R"(["r2","rm2",""])"},
      {"T1", "null"},  // ids compare exactly
      {"t9", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    auto answer = t.call("find_draft", {{"account", kMe}, {"thread", c.thread}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, c.answer);
  }
  const auto list = t.gmail.requests("GET", "/drafts");
  // One list request for each of the four cases. The matching draft is then read by itself because
  // the list does not give its headers, and only the Bcc header is asked for.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].raw_query, "maxResults=500");
  const auto one = t.gmail.requests("GET", "/drafts/r1");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].raw_query, "format=metadata&metadataHeaders=Bcc");
}

// The 500 drafts of another thread fill the one page that is read, so "late" in place 501 is not
// found.
TEST(FindDraft, ReadsOnlyTheFirstPage) {
  TestApp t;
  EXPECT_EQ(t.call("find_draft", {{"account", kMe}, {"thread", "t1"}}).text, "null");
  EXPECT_EQ(t.gmail.count("GET", "/drafts*"), 1u);  // no drafts at all: one request
  for (int i = 0; i < 500; ++i) {
    t.mailbox().add_draft({"d" + std::to_string(i), "m", "other", ""});
  }
  t.mailbox().add_draft({"late", "m", "t1", ""});
  EXPECT_EQ(t.call("find_draft", {{"account", kMe}, {"thread", "t1"}}).text, "null");
  // The pattern also covers requests for a single draft, so a count of two means that each call
  // made its list request and nothing more.
  EXPECT_EQ(t.gmail.count("GET", "/drafts*"), 2u);
}

TEST(FindDraft, AnAnswerThatDoesNotReadFails) {
  struct Case {
    const char* path;
    const char* body;
    const char* text;
  };
  // The first two cases break the list itself. The third leaves the list intact, so r1 is found in
  // thread t1 and the failure comes from reading that draft, which is why its path starts at the
  // top.
  const Case cases[] = {
      {"/drafts", R"({"drafts":[{"id":"r1"}]})", "drafts[0]: missing field `message`"},
      {"/drafts", R"({"drafts":[{"id":"r1","message":{"id":"m"}}]})",
       "drafts[0].message: missing field `threadId`"},
      {"/drafts/r1", R"({"id":"r1"})", "missing field `message`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestApp t;
    t.mailbox().add_draft({"r1", "rm1", "t1", ""});
    t.gmail.fail("GET", c.path, fakes::Answer::json(c.body));
    EXPECT_EQ(t.call("find_draft", {{"account", kMe}, {"thread", "t1"}}).text, c.text);
  }
}

}  // namespace
