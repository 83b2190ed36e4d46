/*
 * Drives the fake over real HTTP and compares its answers with the mailbox state that the helper
 * methods report. A fresh fake, one mailbox handle and one access token are set up per test, so
 * ids and history numbers start from the same point and can be compared exactly. Tests seed
 * messages through the handle, send requests with the token, then read the effect back from either
 * side. A request changes the same mailbox the handle looks at, which is what lets the two views
 * be mixed.
 */
#include "fakes/fake_gmail.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "base/http.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeGmail;

// A raw client of the fake: the paths below "/gmail/v1/users/me", with one mailbox's token.
class FakeGmailTest : public ::testing::Test {
 protected:
  // The token is issued directly for the same address as the handle, so a test can call Gmail
  // routes without going through the token endpoint first.
  FakeGmailTest() : box(gmail.mailbox("me@x.org")), token(gmail.access_token("me@x.org")) {}

  // The path is appended to the URL as it stands, so callers percent-encode queries themselves.
  // The bearer token is read on each call: a test that assigns a new token changes what later
  // requests are sent with.
  base::HttpResponse send(const std::string& method, const std::string& path,
                          const std::string& body = "") {
    base::HttpRequest r{.method = method,
                        .url = gmail.endpoints().gmail_base + "/gmail/v1/users/me" + path};
    r.headers = {{"authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    r.body = body;
    return client.send(r);
  }
  // A non-200 status is recorded as a failure but does not stop here, because a fatal gtest
  // assertion cannot be used in a function that returns a value. Tests expecting an error status
  // call send() instead.
  base::Json get(const std::string& path) {
    auto r = send("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return base::parse_json(r.body);
  }

  // Must stay declared before the handle and the token: members are initialised in declaration
  // order and both are made from it. It is also destroyed after them, which keeps the handle valid
  // for its whole life.
  FakeGmail gmail;
  FakeGmail::Mailbox box;
  std::string token;
  base::HttpClient client{{.connect_timeout = 5'000ms, .total_timeout = 10'000ms}};
};

// Keeps the order of the answer, so comparing the result checks sorting as well as membership.
std::vector<std::string> ids(const base::Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item["id"].get<std::string>());
  return out;
}

TEST_F(FakeGmailTest, TokensComeFromTheTokenEndpointAndWorkUntilExpired) {
  auto answer = client.send(
      {.method = "POST",
       .url = gmail.endpoints().token,
       .body = base::form_encode(
           {{"grant_type", "refresh_token"}, {"refresh_token", gmail.refresh_token("me@x.org")}})});
  ASSERT_EQ(answer.status, 200);
  auto json = base::parse_json(answer.body);
  EXPECT_EQ(json["expires_in"], 3599);
  // Replaces the token from the constructor, so the profile request below shows that the
  // endpoint's token opens the right mailbox.
  token = json["access_token"].get<std::string>();
  EXPECT_EQ(get("/profile")["emailAddress"], "me@x.org");

  auto refused = client.send({.method = "POST",
                              .url = gmail.endpoints().token,
                              .body = "grant_type=refresh_token&refresh_token=stolen"});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("invalid_grant"), std::string::npos);

  gmail.expire_access_tokens();
  EXPECT_EQ(send("GET", "/profile").status, 401);
}

TEST_F(FakeGmailTest, ThreadsInFullAndAsMetadata) {
  auto m = fakes::message("m1", {"INBOX"}, 5000, "Ann <ann@x.org>", "Hi");
  m.html = "<p>hi</p>";
  m.headers.emplace_back("X-Other", "1");
  box.add_thread({"t1", {m}});

  auto full = get("/threads/t1?format=full");
  const auto& payload = full["messages"][0]["payload"];
  EXPECT_EQ(payload["mimeType"], "multipart/alternative");
  EXPECT_EQ(base::base64url_decode(payload["parts"][1]["body"]["data"].get<std::string>()),
            "<p>hi</p>");
  EXPECT_EQ(full["messages"][0]["internalDate"], "5000");

  // The names are asked for as Subject, then lowercase "from", yet the answer has From first with
  // its stored spelling: matching ignores case and the order is the message's. To and X-Other were
  // not asked for and drop out.
  auto meta = get("/threads/t1?format=metadata&metadataHeaders=Subject&metadataHeaders=from");
  EXPECT_EQ(base::dump_json(meta["messages"][0]["payload"]["headers"]),
            R"([{"name":"From","value":"Ann <ann@x.org>"},{"name":"Subject","value":"Hi"}])");
  EXPECT_EQ(send("GET", "/threads/nope").status, 404);
}

TEST_F(FakeGmailTest, AttachmentsArePartsNamedByIdAndFetchedFromTheirMessage) {
  auto m = fakes::message("m1", {"INBOX"}, 5000);
  m.html = "<img src=\"cid:logo@x\">";
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once. These four bytes also show that binary content survives base64url.
  const std::string bytes("\0\xff\r\n", 4);
  m.attachments = {{"a.bin", "application/octet-stream", bytes, std::nullopt},
                   {"logo.png", "image/png", "PNG", "logo@x"}};
  box.add_thread({"t1", {m, fakes::message("m2", {"INBOX"}, 6000)}});

  // Copied rather than bound by reference into the result of get(), which is a temporary that is
  // gone after this statement. The references below point into this copy.
  const auto payload = get("/threads/t1?format=full")["messages"][0]["payload"];
  EXPECT_EQ(payload["mimeType"], "multipart/mixed");
  const auto& related = payload["parts"][0];
  EXPECT_EQ(related["mimeType"], "multipart/related");
  EXPECT_EQ(related["parts"][0]["mimeType"], "multipart/alternative");
  // The part id is the path of child indexes: 0 is the related part inside mixed, 0 the
  // alternative inside that, and 1 the HTML after the plain text.
  EXPECT_EQ(related["parts"][0]["parts"][1]["partId"], "0.0.1");
  const auto& logo = related["parts"][1];
  EXPECT_EQ(logo["filename"], "logo.png");
  EXPECT_NE(base::dump_json(logo["headers"]).find("<logo@x>"), std::string::npos);
  const auto& file = payload["parts"][1];
  EXPECT_EQ(file["partId"], "1");
  EXPECT_EQ(file["body"]["size"], 4);
  EXPECT_FALSE(file["body"].contains("data"));

  const std::string id = file["body"]["attachmentId"].get<std::string>();
  auto answer = get("/messages/m1/attachments/" + id);
  EXPECT_EQ(base::base64url_decode(answer["data"].get<std::string>()), bytes);
  EXPECT_EQ(answer["size"], 4);
  // The attachment id is a real one, but it belongs to m1, so asking through m2 must fail.
  EXPECT_EQ(send("GET", "/messages/m2/attachments/" + id).status, 404);
  EXPECT_EQ(send("GET", "/messages/m1/attachments/nope").status, 404);
}

TEST_F(FakeGmailTest, ListsFilterAndPageNewestFirst) {
  // Added out of date order, so a list in insertion order would fail. The binned thread is the
  // newest, so its absence from the default list comes from its label and not from its date.
  box.add_thread(fakes::one_message_thread("old", {"INBOX"}, 1000));
  box.add_thread(fakes::one_message_thread("new", {"INBOX", "UNREAD"}, 3000));
  box.add_thread(fakes::one_message_thread("mid", {"Label_1"}, 2000));
  box.add_thread(fakes::one_message_thread("binned", {"TRASH"}, 4000));
  box.add_label({"Label_1", "Work"});

  EXPECT_EQ(ids(get("/threads")["threads"]), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_EQ(ids(get("/threads?labelIds=INBOX")["threads"]),
            (std::vector<std::string>{"new", "old"}));
  // The message carries the id Label_1; the query finds it through the name Work, in another case.
  // In these queries %3A is a colon and + a blank between terms.
  EXPECT_EQ(ids(get("/threads?q=label%3Awork")["threads"]), std::vector<std::string>{"mid"});
  EXPECT_EQ(ids(get("/threads?q=in%3Ainbox+is%3Aunread")["threads"]),
            std::vector<std::string>{"new"});
  EXPECT_EQ(ids(get("/messages?includeSpamTrash=true")["messages"]),
            (std::vector<std::string>{"binned-m1", "new-m1", "mid-m1", "old-m1"}));

  // Three threads are visible and a page holds two: the first page ends after mid, and the second
  // starts at offset 2 with old, the last one, so it carries no further token.
  gmail.set_page_limit(2);
  auto first = get("/threads");
  EXPECT_EQ(ids(first["threads"]), (std::vector<std::string>{"new", "mid"}));
  auto second = get("/threads?pageToken=" + first["nextPageToken"].get<std::string>());
  EXPECT_EQ(ids(second["threads"]), std::vector<std::string>{"old"});
  EXPECT_FALSE(second.contains("nextPageToken"));
  EXPECT_FALSE(get("/threads?q=nothing-matches").contains("threads"));
  // Trash is included on purpose, so that the negated term is what removes binned. The other
  // negated term removes new, leaving mid and old.
  EXPECT_EQ(ids(get("/messages?includeSpamTrash=true&q=-in%3Atrash+-is%3Aunread")["messages"]),
            (std::vector<std::string>{"mid-m1", "old-m1"}));
}

TEST_F(FakeGmailTest, LabelsAreCreatedEditedAndDeleted) {
  box.add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
  auto created = send("POST", "/labels", R"({"name":"Work"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = base::parse_json(created.body)["id"].get<std::string>();
  EXPECT_EQ(id, "Label_1");
  // Differs from the existing name by case alone and still counts as in use.
  EXPECT_EQ(send("POST", "/labels", R"({"name":"work"})").status, 409);
  box.change_labels("t1", {id}, {});

  auto patched =
      send("PATCH", "/labels/" + id,
           R"({"name":"Job","color":{"backgroundColor":"#000000","textColor":"#ffffff"}})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(base::parse_json(patched.body)["color"]["textColor"], "#ffffff");
  EXPECT_EQ(send("PATCH", "/labels/INBOX", R"({"name":"x"})").status, 400);
  EXPECT_EQ(send("DELETE", "/labels/nope").status, 404);

  EXPECT_EQ(send("DELETE", "/labels/" + id).status, 204);
  // The eight system labels remain. The thread was given the user label earlier, so its labels
  // below show that the delete reached the messages too.
  EXPECT_EQ(box.labels().size(), 8u);
  EXPECT_EQ(box.labels_of("t1"), std::vector<std::string>{"INBOX"});

  // The thread had one message, so deleting that message removes the thread as well.
  EXPECT_EQ(send("POST", "/messages/batchDelete", R"({"ids":["t1-m1","unknown"]})").status, 204);
  EXPECT_FALSE(box.thread("t1"));
}

TEST_F(FakeGmailTest, ChangesRecordHistoryAndOldIdsAreGone) {
  box.add_thread(fakes::one_message_thread("t1", {"INBOX", "UNREAD"}, 1000));
  // Taken after the first add, which moved the id from 1000 to 1001, so that add is not part of
  // the history read below.
  const std::string start = box.history_id();
  EXPECT_EQ(start, "1001");

  EXPECT_EQ(send("POST", "/threads/t1/modify", R"({"removeLabelIds":["UNREAD"]})").status, 200);
  EXPECT_EQ(
      send("POST", "/messages/batchModify", R"({"ids":["t1-m1","nope"],"addLabelIds":["STARRED"]})")
          .status,
      204);
  EXPECT_EQ(send("POST", "/threads/t1/trash", "{}").status, 200);
  EXPECT_EQ(box.labels_of("t1"), (std::vector<std::string>{"STARRED", "TRASH"}));
  box.add_message("t2", fakes::message("t2-m1", {"INBOX"}, 2000));
  box.delete_thread("t2");

  auto history = get("/history?startHistoryId=" + start);
  std::vector<std::string> kinds;
  for (const auto& h : history["history"]) {
    for (const auto& [key, value] : h.items()) {
      if (key != "id" && key != "messages") kinds.push_back(key);
    }
  }
  // Five changes give six kinds, because trashing both adds TRASH and removes INBOX.
  EXPECT_EQ(kinds, (std::vector<std::string>{"labelsRemoved", "labelsAdded", "labelsAdded",
                                             "labelsRemoved", "messagesAdded", "messagesDeleted"}));
  EXPECT_EQ(history["history"][0]["messages"][0]["threadId"], "t1");
  EXPECT_EQ(history["historyId"], box.history_id());

  box.expire_history();
  EXPECT_EQ(send("GET", "/history?startHistoryId=" + start).status, 404);
  // Reading from the current id is still accepted after expiry; with nothing newer to report, the
  // answer has no history key.
  EXPECT_FALSE(get("/history?startHistoryId=" + box.history_id()).contains("history"));
}

TEST_F(FakeGmailTest, ScriptedFailuresAndHolds) {
  box.add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
  // Covers exactly the two calls in the loop, so the third identical request reaches the mailbox
  // and succeeds.
  gmail.fail("POST", "/threads/*", FakeGmail::error(503, "Backend Error"), 2);
  for (int i = 0; i < 2; ++i) {
    auto r = send("POST", "/threads/t1/modify", R"({"addLabelIds":["STARRED"]})");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("backendError"), std::string::npos);
  }
  EXPECT_EQ(box.labels_of("t1"), std::vector<std::string>{"INBOX"});  // failures change nothing
  EXPECT_EQ(send("POST", "/threads/t1/modify", R"({"addLabelIds":["STARRED"]})").status, 200);

  gmail.hold("GET", "/threads/t1", "g");
  // Runs on its own thread because send() blocks until the gate is released. Waiting for the
  // request to arrive at the gate first ensures that the release finds it there.
  std::thread held([&] { EXPECT_EQ(send("GET", "/threads/t1").status, 200); });
  ASSERT_TRUE(gmail.server().wait_held("g", 1));
  gmail.server().release("g");
  held.join();
  // Two failed modifies, one successful modify and the held GET make four: scripted failures are
  // counted, and the prefix also matches the longer modify path. The exact path below matches the
  // GET alone.
  EXPECT_EQ(gmail.count("*", "/threads/t1*"), 4u);
  EXPECT_EQ(gmail.count("GET", "/threads/t1"), 1u);
}

}  // namespace
