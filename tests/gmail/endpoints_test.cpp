/*
 * Drives gmail::Gmail over real loopback HTTP against a fake server and checks both the requests
 * it sends and what it makes of the answers. A test queues answers on the fake, runs calls through
 * the client that GmailOnFake builds, then reads back the recorded requests, pauses and log lines.
 * Answers registered for the same route are served in the order of registration, so that order
 * scripts a sequence of pages, failures or retries. Pauses between attempts are only recorded, so
 * retry tests wait for nothing but real time-outs and delayed answers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "fakes/fake_server.h"
#include "gmail/gmail.h"

namespace {

using fakes::Answer;
using fakes::Pairs;
using std::chrono::milliseconds;

// Gmail is given only the fake's base URL and adds this path itself, so expected paths must
// include it. Uploads go to the same path with "/upload" in front.
constexpr const char* kApi = "/gmail/v1/users/me";
// Tests search error texts and log lines for the word "secret" to prove that the token does not
// leak, so the token must keep containing that word.
constexpr const char* kToken = "ya29.secret-token";

std::string api(std::string_view path) { return kApi + std::string(path); }

// A Gmail context on a loopback fake whose pauses and log lines are recorded, never slept.
struct GmailOnFake {
  // The total time-out is the one setting that tests vary; those that provoke a time-out lower it
  // to 300 ms to stay quick.
  explicit GmailOnFake(milliseconds total_timeout = milliseconds(20'000))
      : client(base::HttpClient::Options{milliseconds(2'000), total_timeout}) {}

  // Each call builds a new Gmail, but all of them share this object's server, client, pauses and
  // log. The hooks capture this, so the GmailOnFake must outlive the returned Gmail and must not
  // be moved while it is in use.
  gmail::Gmail gmail() {
    gmail::Endpoints endpoints;
    endpoints.gmail_base = server.base_url();
    gmail::RetryHooks hooks;
    // Recording the pause and returning at once makes the next attempt follow immediately, while
    // tests can still check how long the wait would have been.
    hooks.sleep = [this](milliseconds pause) { pauses.push_back(pause); };
    hooks.log = [this](const std::string& line) { log.push_back(line); };
    return gmail::Gmail(client, kToken, std::move(endpoints), std::move(hooks));
  }

  // A gtest ASSERT cannot be used in a function that returns a value, so a wrong count is noted as
  // a failure and an empty list gives a default request instead of calling front() on nothing.
  fakes::Request only_request() {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? fakes::Request{} : requests.front();
  }

  // Members are destroyed in reverse order, so the client goes away before the server it talks to.
  fakes::FakeServer server;
  base::HttpClient client;
  std::vector<milliseconds> pauses;
  std::vector<std::string> log;
};

using Call = std::function<void(const gmail::Gmail&)>;

// Runs one call against a fake that answers every request alike; returns the one request it got.
fakes::Request sole_request(const Call& call) {
  GmailOnFake fake;
  // The answer holds neither an id list nor a next page token, so the list calls stop after one
  // request, and calls that return a thread still get an object with an id.
  fake.server.on_prefix("*", "", Answer::json(R"({"id":"t1"})"));
  call(fake.gmail());
  return fake.only_request();
}

// Only base::Error becomes text; an exception of another type passes through and fails the test.
// The result "no error" stands for success, so callers can compare outcomes in a single check.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const base::Error& error) {
    return error.text();
  }
  return "no error";
}

// The range is half open: numbered("t", 100, 2) gives t100 and t101, and a count of 0 gives an
// empty list.
std::vector<std::string> numbered(const std::string& prefix, size_t from, size_t count) {
  std::vector<std::string> out;
  for (size_t i = from; i < from + count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

base::Json id_list(const std::vector<std::string>& ids) {
  // Starting from an explicit array makes an empty id list come out as [] and not as null.
  base::Json list = base::Json::array();
  for (const auto& id : ids) list.push_back({{"id", id}});
  return list;
}

TEST(Endpoints, RequestShapes) {
  struct Case {
    const char* name;
    Call call;
    std::string method;
    std::string path;
    std::string raw_query;
    std::string body;
  };
  // Queries are compared as raw text, so the order of the repeated metadataHeaders matters as well
  // as their values.
  const std::string metadata_headers =
      "format=metadata&metadataHeaders=Subject&metadataHeaders=From&metadataHeaders=To"
      "&metadataHeaders=Cc&metadataHeaders=Reply-To&metadataHeaders=Message-ID"
      "&metadataHeaders=References";
  // A limit of 10 still asks for maxResults=100, because the limit cuts the collected ids and not
  // the page size. Empty label lists are sent as [] rather than left out, and an empty search is
  // sent as "q=".
  const std::vector<Case> cases = {
      {"thread, headers only", [](auto& g) { g.thread("t1", false); }, "GET", api("/threads/t1"),
       metadata_headers, ""},
      {"thread, full", [](auto& g) { g.thread("t1", true); }, "GET", api("/threads/t1"),
       "format=full", ""},
      {"profile", [](auto& g) { g.profile(); }, "GET", api("/profile"), "", ""},
      {"thread ids", [](auto& g) { g.thread_ids("from:a b", "INBOX", 10); }, "GET", api("/threads"),
       "q=from%3Aa+b&maxResults=100&labelIds=INBOX", ""},
      {"thread ids without label", [](auto& g) { g.thread_ids("", std::nullopt, 10); }, "GET",
       api("/threads"), "q=&maxResults=100", ""},
      {"message ids, two labels",
       [](auto& g) {
         g.message_ids("is:unread", {"INBOX", "Label_7"});
       },
       "GET", api("/messages"),
       "q=is%3Aunread&maxResults=500&includeSpamTrash=true&labelIds=INBOX&labelIds=Label_7", ""},
      {"modify, nothing to add",
       [](auto& g) {
         g.modify("t1", {}, {"INBOX", "UNREAD"});
       },
       "POST", api("/threads/t1/modify"), "",
       R"({"addLabelIds":[],"removeLabelIds":["INBOX","UNREAD"]})"},
      {"batch modify",
       [](auto& g) {
         g.batch_modify({"m1", "m2"}, {"STARRED"}, {});
       },
       "POST", api("/messages/batchModify"), "",
       R"({"ids":["m1","m2"],"addLabelIds":["STARRED"],"removeLabelIds":[]})"},
      {"patch label",
       [](auto& g) {
         g.patch_label("Label_1", {{"name", "Work"}});
       },
       "PATCH", api("/labels/Label_1"), "", R"({"name":"Work"})"},
      {"post",
       [](auto& g) {
         g.post("/labels", {{"name", "New"}});
       },
       "POST", api("/labels"), "", R"({"name":"New"})"},
  };
  for (const auto& c : cases) {
    // Every case gets its own fake through sole_request, so a call that sent two requests would
    // fail here even if the first one had the right shape.
    auto request = sole_request(c.call);
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.path, c.path) << c.name;
    EXPECT_EQ(request.raw_query, c.raw_query) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kToken) << c.name;
    // A content type must be present exactly when there is a body, so GET requests must not carry
    // one.
    EXPECT_EQ(request.header("content-type").has_value(), !c.body.empty()) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(request.header("content-type"), "application/json") << c.name;
    }
  }
}

TEST(Endpoints, ProfileMembersThatAreMissingOrNotTextGiveEmptyText) {
  GmailOnFake fake;
  fake.server.on("GET", api("/profile"),
                 Answer::json(R"({"emailAddress":"a@b.c","historyId":"42"})"));
  // The second profile() call gets this answer, where historyId is a number. The result is empty
  // text and not "42": the value is not converted, and the call does not fail.
  fake.server.on("GET", api("/profile"),
                 Answer::json(R"({"emailAddress":"a@b.c","historyId":42})"));
  EXPECT_EQ(fake.gmail().profile(), std::make_pair(std::string("a@b.c"), std::string("42")));
  EXPECT_EQ(fake.gmail().profile(), std::make_pair(std::string("a@b.c"), std::string("")));
}

// Pages of `size` thread ids; the page token is the number of the next page.
fakes::Handler thread_pages(size_t size, size_t pages) {
  // The handler runs after thread_pages has returned, so size and pages are captured by value. A
  // request without a token is page 0; with size 100, token "2" yields t200 to t299.
  return [=](const fakes::Request& request) {
    size_t page = std::stoul(request.param("pageToken").value_or("0"));
    base::Json answer = {{"threads", id_list(numbered("t", page * size, size))}};
    // The last page carries no token, which is how the client learns to stop: with pages = 3, page
    // 2 leaves it out because 2 + 1 < 3 is false.
    if (page + 1 < pages) answer["nextPageToken"] = std::to_string(page + 1);
    return Answer::json(base::dump_json(answer));
  };
}

TEST(Endpoints, ThreadIdsPageUpToTheLimit) {
  struct Case {
    size_t limit;
    size_t pages_available;
    size_t requests;
    size_t ids;
  };
  // Pages hold 100 ids. A limit of 450 needs five requests and drops the last 50 ids of the fifth
  // page, a limit of 500 over three pages ends with 300 ids, and a limit of 0 sends no request at
  // all.
  for (const auto& c : std::vector<Case>{{50, 10, 1, 50},
                                         {100, 10, 1, 100},
                                         {500, 10, 5, 500},
                                         {450, 10, 5, 450},
                                         {500, 3, 3, 300},
                                         {0, 10, 0, 0}}) {
    GmailOnFake fake;
    fake.server.on("GET", api("/threads"), thread_pages(100, c.pages_available));
    auto ids = fake.gmail().thread_ids("q", std::nullopt, c.limit);
    EXPECT_EQ(ids, numbered("t", 0, c.ids)) << c.limit;
    auto requests = fake.server.requests();
    ASSERT_EQ(requests.size(), c.requests) << c.limit;
    for (size_t i = 0; i < requests.size(); ++i) {
      // The first request must have no pageToken at all, and request i must carry the token "i"
      // that the answer before it handed out.
      EXPECT_EQ(requests[i].param("pageToken"),
                i == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i)));
    }
  }
}

TEST(Endpoints, IdListsSkipOddElementsAndStopOnAnEmptyToken) {
  GmailOnFake fake;
  // Three elements are skipped without an error: one whose id is a number, one without an id, and
  // one that is a bare string. The good ids on either side of them keep their order.
  fake.server.on("GET", api("/messages"),
                 Answer::json(R"({"messages":[{"id":"m1"},{"id":7},{"x":1},"m",{"id":"m2"}],)"
                              R"("nextPageToken":"p2"})"));
  fake.server.on("GET", api("/messages"),
                 Answer::json(R"({"messages":[{"id":"m3"}],"nextPageToken":""})"));
  EXPECT_EQ(fake.gmail().message_ids("", {}), (std::vector<std::string>{"m1", "m2", "m3"}));
  auto requests = fake.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].param("pageToken"), "p2");

  GmailOnFake threads;
  threads.server.on("GET", api("/threads"),
                    Answer::json(R"({"threads":[{"id":"t1"}],"nextPageToken":""})"));
  // This answer would be served only if the empty token led to a second request. One id is still
  // below the limit of 10, so it is the token and not the limit that ends the loop.
  threads.server.on("GET", api("/threads"), Answer::json(R"({"threads":"none"})"));
  EXPECT_EQ(threads.gmail().thread_ids("", std::nullopt, 10), std::vector<std::string>{"t1"});
  EXPECT_EQ(threads.server.request_count(), 1u);
}

// Unlike thread_ids, message_ids takes no limit and reads on until a page has no token. When a
// later page fails, the ids already read are lost with the exception, so a caller never mistakes a
// partial list for a full one.
TEST(Endpoints, MessageIdsReadEveryPageAndAFailingPageFailsAll) {
  GmailOnFake fake;
  fake.server.on("GET", api("/messages"), [](const fakes::Request& request) {
    size_t page = std::stoul(request.param("pageToken").value_or("0"));
    // Pages 0 and 1 hold 500 ids and page 2 holds one, so the 1001 ids take three requests and the
    // last page is a short one.
    base::Json answer = {{"messages", id_list(numbered("m", page * 500, page < 2 ? 500 : 1))}};
    if (page < 2) answer["nextPageToken"] = std::to_string(page + 1);
    return Answer::json(base::dump_json(answer));
  });
  EXPECT_EQ(fake.gmail().message_ids("", {}), numbered("m", 0, 1001));
  EXPECT_EQ(fake.server.request_count(), 3u);

  GmailOnFake failing;
  failing.server.on("GET", api("/messages"),
                    Answer::json(R"({"messages":[{"id":"m1"}],"nextPageToken":"p2"})"));
  failing.server.on("GET", api("/messages"), Answer::json(R"({"error":"bad"})", 400));
  EXPECT_EQ(error_text([&] { failing.gmail().message_ids("", {}); }),
            R"(Gmail API 400: {"error":"bad"})");
}

TEST(Endpoints, BatchModifySendsChunksOfAThousand) {
  // The counts cover no ids, one exactly full chunk, one id too many, and several chunks with a
  // short last one.
  for (size_t count : {0, 1000, 1001, 2500}) {
    GmailOnFake fake;
    fake.server.on("POST", api("/messages/batchModify"), Answer::text("", 204));
    auto ids = numbered("m", 0, count);
    fake.gmail().batch_modify(ids, {}, {"UNREAD"});
    std::vector<std::string> sent;
    size_t requests = 0;
    for (const auto& request : fake.server.requests()) {
      auto body = base::parse_json(request.body);
      EXPECT_LE(body["ids"].size(), 1000u);
      EXPECT_EQ(body["removeLabelIds"], base::Json::array({"UNREAD"}));
      for (const auto& id : body["ids"]) sent.push_back(id.get<std::string>());
      ++requests;
    }
    // The integer division rounds up: 0 ids give 0 requests, 1000 give 1, 1001 give 2 and 2500
    // give 3. Joining the chunks must also give back the same ids in the same order.
    EXPECT_EQ(requests, (count + 999) / 1000) << count;
    EXPECT_EQ(sent, ids) << count;
  }
}

// With 2500 ids the second of three chunks is refused, so the third is not sent. The first
// thousand have been sent and accepted by then, so an error from batch_modify does not mean that
// nothing was changed.
TEST(Endpoints, BatchModifyStopsAtTheFirstFailingChunk) {
  GmailOnFake fake;
  fake.server.on("POST", api("/messages/batchModify"), Answer::text(""));
  fake.server.on("POST", api("/messages/batchModify"), Answer::json("{}", 400));
  fake.server.on("POST", api("/messages/batchModify"), Answer::text(""));
  EXPECT_EQ(error_text([&] { fake.gmail().batch_modify(numbered("m", 0, 2500), {"A"}, {}); }),
            "Gmail API 400: {}");
  EXPECT_EQ(fake.server.request_count(), 2u);
}

// A thread of one message whose plain and HTML bodies are stored apart, plus an attachment.
constexpr const char* kStoredThread = R"({"id":"t1","messages":[{"id":"m1","payload":{
  "mimeType":"multipart/mixed","parts":[
    {"mimeType":"multipart/alternative","parts":[
      {"mimeType":"text/plain","body":{"attachmentId":"a-plain","size":5}},
      {"mimeType":"text/html","body":{"attachmentId":"a-html","size":9}}]},
    {"mimeType":"application/pdf","filename":"x.pdf","body":{"attachmentId":"a-pdf","size":3}}]}},
  {"id":"m2"}]})";

// Text parts that hold only an attachmentId are fetched with one extra request each, and the
// result is written into the part's body. The PDF is not fetched, and the second message, which
// has no payload, is passed over.
TEST(Endpoints, ThreadFillsBodiesStoredApart) {
  GmailOnFake fake;
  fake.server.on("GET", api("/threads/t1"), Answer::json(kStoredThread));
  fake.server.on("GET", api("/messages/m1/attachments/a-plain"),
                 Answer::json(R"({"size":5,"data":"aGVsbG8"})"));
  fake.server.on("GET", api("/messages/m1/attachments/a-html"), Answer::json("{}", 404));
  auto thread = fake.gmail().thread("t1", true);
  const auto& alternative = thread.messages.at(0).payload->parts.at(0);
  // The data is the same string the server sent, so thread() stores it still encoded.
  EXPECT_EQ(alternative.parts.at(0).body->data, "aGVsbG8");
  EXPECT_EQ(alternative.parts.at(1).body->data, std::nullopt);  // gone: left as it was
  std::vector<std::string> paths;
  for (const auto& request : fake.server.requests()) {
    paths.push_back(request.path);
    if (request.path != api("/threads/t1")) {
      EXPECT_EQ(request.raw_query, "");
    }
  }
  // The list fixes the order as well as the set: the thread first, then its text parts in document
  // order, with no request for a-pdf.
  EXPECT_EQ(paths,
            (std::vector<std::string>{api("/threads/t1"), api("/messages/m1/attachments/a-plain"),
                                      api("/messages/m1/attachments/a-html")}));
}

// An answer whose data is not text, or that is not an object, leaves the body unset and the thread
// usable. A 403 fails the whole call before the HTML part is asked for. Both calls pass false, so
// bodies are fetched for a headers-only thread too.
TEST(Endpoints, ThreadBodyAnswersWithoutDataOrFailing) {
  GmailOnFake odd;
  odd.server.on("GET", api("/threads/t1"), Answer::json(kStoredThread));
  odd.server.on("GET", api("/messages/m1/attachments/a-plain"), Answer::json(R"({"data":5})"));
  odd.server.on("GET", api("/messages/m1/attachments/a-html"), Answer::json("[]"));
  auto thread = odd.gmail().thread("t1", false);
  EXPECT_EQ(thread.messages.at(0).payload->parts.at(0).parts.at(0).body->data, std::nullopt);

  GmailOnFake failing;
  failing.server.on("GET", api("/threads/t1"), Answer::json(kStoredThread));
  failing.server.on("GET", api("/messages/m1/attachments/a-plain"), Answer::json("{}", 403));
  EXPECT_EQ(error_text([&] { failing.gmail().thread("t1", false); }), "Gmail API 403: {}");
  // Two requests also show that a 403 without a rate limit reason is not retried.
  EXPECT_EQ(failing.server.request_count(), 2u);
}

TEST(Endpoints, IdsStayOneEncodedPathSegment) {
  const std::string traversal = "../../settings/x";
  const std::string query = "x?uploadType=media#";
  struct Case {
    const char* name;
    Call call;
    std::string method;
    std::string path;
  };
  // A slash, question mark or hash inside an id must not start a new segment, query or fragment.
  // Dots are normally left alone, as in "..%2F", but an id that is only "." or ".." is encoded
  // because URL handling may otherwise drop or resolve such a segment. A space becomes %20 here,
  // though it is "+" in a query.
  const std::vector<Case> cases = {
      {"thread", [&](auto& g) { g.thread(traversal, true); }, "GET",
       api("/threads/..%2F..%2Fsettings%2Fx")},
      {"modify", [&](auto& g) { g.modify(query, {"A"}, {}); }, "POST",
       api("/threads/x%3FuploadType%3Dmedia%23/modify")},
      {"label", [&](auto& g) { g.patch_label("a b/é", {}); }, "PATCH",
       api("/labels/a%20b%2F%C3%A9")},
      {"draft update", [&](auto& g) { g.save_draft(query, "raw", std::nullopt); }, "PUT",
       api("/drafts/x%3FuploadType%3Dmedia%23")},
      {"dot segment", [&](auto& g) { g.thread("..", true); }, "GET", api("/threads/%2E%2E")},
      {"dot", [&](auto& g) { g.modify(".", {}, {}); }, "POST", api("/threads/%2E/modify")},
  };
  for (const auto& c : cases) {
    auto request = sole_request(c.call);
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.path, c.path) << c.name;
    // The id "x?uploadType=media#" would show up as this parameter if its question mark reached
    // the server unencoded.
    EXPECT_EQ(request.param("uploadType"), std::nullopt) << c.name;
  }

  // Ids of a thread's own messages and attachments are outside input too.
  GmailOnFake fake;
  fake.server.on("GET", api("/threads/t1"), Answer::json(R"({"id":"t1","messages":[{"id":"../m",
    "payload":{"mimeType":"text/plain","body":{"attachmentId":"a?b#c"}}}]})"));
  fake.server.on_prefix("GET", api("/messages/"), Answer::json(R"({"data":"eA"})"));
  fake.gmail().thread("t1", true);
  auto requests = fake.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, api("/messages/..%2Fm/attachments/a%3Fb%23c"));
}

TEST(CallCore, EmptyInvalidAndUndecodableAnswers) {
  GmailOnFake fake;
  fake.server.on("GET", api("/a"), Answer::text(""));
  fake.server.on("GET", api("/b"), Answer::text(" \r\n\t "));
  // The byte FF can never occur in UTF-8. The answer is still accepted, and the bad byte turns
  // into U+FFFD, whose three bytes EF BF BD are expected below.
  fake.server.on("GET", api("/c"), Answer::json("{\"s\":\"x\xFFy\"}"));
  fake.server.on("GET", api("/d"), Answer::json("{\"s\":"));
  fake.server.on("GET", api("/threads/t"), Answer::text("", 204));
  auto g = fake.gmail();
  EXPECT_TRUE(g.get("/a", {}).is_null());
  EXPECT_TRUE(g.get("/b", {}).is_null());
  EXPECT_EQ(g.get("/c", {})["s"], "x\xEF\xBF\xBDy");
  EXPECT_THROW(g.get("/d", {}), base::Error);
  EXPECT_THROW(g.thread("t", true), base::Error);  // null is no thread
  EXPECT_EQ(fake.server.request_count(), 5u);      // none of these is retried
}

// Both a 503 and a 403 that names rateLimitExceeded lead to another attempt. This holds for a POST
// through post(), whereas send() and new drafts are not repeated after a 503.
TEST(CallCore, EveryAttemptCarriesTheSameRequest) {
  GmailOnFake fake;
  fake.server.on("POST", api("/labels"), Answer::json("{}", 503));
  fake.server.on("POST", api("/labels"), Answer::json(R"({"error":"rateLimitExceeded"})", 403));
  fake.server.on("POST", api("/labels"), Answer::json(R"({"id":"L"})"));
  EXPECT_EQ(fake.gmail().post("/labels", {{"name", "N"}}), base::Json({{"id", "L"}}));
  auto requests = fake.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.body, R"({"name":"N"})");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kToken);
  }
  ASSERT_EQ(fake.pauses.size(), 2u);
  // The wait starts at 1000 ms, doubles with each retry, and may have up to a second added, so a
  // range is checked instead of an exact value.
  EXPECT_GE(fake.pauses[0], milliseconds(1000));
  EXPECT_LT(fake.pauses[0], milliseconds(2000));
  EXPECT_GE(fake.pauses[1], milliseconds(2000));
  EXPECT_LT(fake.pauses[1], milliseconds(3000));
  EXPECT_EQ(fake.log[0], "gmail retry 1 after 503: {}");
}

TEST(CallCore, RefusedConnectionIsRetriedThriceWithoutTheToken) {
  std::string base;
  {
    // The inner scope destroys this server after its address has been read, so nothing listens
    // there any more and connections are refused.
    fakes::FakeServer closed;
    base = closed.base_url();
  }
  base::HttpClient client(base::HttpClient::Options{milliseconds(2'000), milliseconds(5'000)});
  std::vector<milliseconds> pauses;
  std::vector<std::string> log;
  gmail::RetryHooks hooks;
  hooks.sleep = [&](milliseconds pause) { pauses.push_back(pause); };
  hooks.log = [&](const std::string& line) { log.push_back(line); };
  gmail::Endpoints endpoints;
  endpoints.gmail_base = base;
  gmail::Gmail g(client, kToken, endpoints, hooks);
  try {
    g.get("/profile", {});
    // FAIL() returns from the test and throws nothing, so the catch block below cannot swallow it.
    FAIL() << "no error";
  } catch (const base::Error& error) {
    // No HTTP answer ever arrived, so the error must carry a TransportFailure and no ApiError. The
    // flag timed_out tells a refused connection from a silent server.
    const auto* failure = error.find<base::TransportFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->timed_out);
    EXPECT_EQ(error.find<gmail::ApiError>(), nullptr);
    EXPECT_EQ(error.text().find("secret"), std::string::npos);
  }
  // Three pauses mean four attempts. Here the doubling waits are exact, with nothing added, unlike
  // the waits after an HTTP error status.
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000),
                                               milliseconds(4000)}));
  ASSERT_EQ(log.size(), 3u);
  for (const auto& line : log) {
    EXPECT_EQ(line.rfind("gmail retry ", 0), 0u);
    EXPECT_EQ(line.find("secret"), std::string::npos);
  }
  // A POST that creates something is not repeated after a failed connection either way.
  pauses.clear();
  EXPECT_THROW(g.send("raw", std::nullopt), base::Error);
  EXPECT_TRUE(pauses.empty());
}

// Each of the four attempts runs into the 300 ms total time-out, so this test takes a little over
// a second of real time.
TEST(CallCore, SilentServerTimesOutAndIsRetried) {
  GmailOnFake fake(milliseconds(300));
  fake.server.on("GET", api("/profile"), Answer::silent());
  try {
    fake.gmail().profile();
    FAIL() << "no error";
  } catch (const base::Error& error) {
    const auto* failure = error.find<base::TransportFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->timed_out);
    EXPECT_EQ(error.text().find("secret"), std::string::npos);
  }
  // The client gives up by its own clock, so the test waits until the server has seen the fourth
  // request before counting.
  EXPECT_TRUE(fake.server.wait_for_requests(4));
  EXPECT_EQ(fake.server.request_count(), 4u);
  EXPECT_EQ(fake.pauses.size(), 3u);
}

// Mostly "x", with the byte i % 251 at every 77th position: 0 at 0, 77 at 77, 154 at 154. As 251
// is prime, a string of a few megabytes holds every value from 0 to 250, including NUL, line
// breaks and bytes beyond ASCII, so an upload that alters binary data is noticed.
std::string bytes(size_t size) {
  std::string raw(size, 'x');
  for (size_t i = 0; i < size; i += 77) raw[i] = static_cast<char>(i % 251);
  return raw;
}

// Must equal the boundary that Gmail uses by default, because headers and whole bodies are
// compared with it.
const std::string kBoundary = "zarvo-upload-7d1f3a9c2b";

std::string expected_upload(const std::string& metadata, const std::string& raw,
                            const std::string& boundary = kBoundary) {
  // The metadata part comes first and the message follows as raw bytes, not base64. The line break
  // before each delimiter belongs to the delimiter, so it adds nothing to the message, and the
  // closing one ends in two more hyphens.
  return "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
         "\r\n--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n" + raw + "\r\n--" +
         boundary + "--\r\n";
}

TEST(Writing, JsonUpToThreeMebibytesThenMultipartUpload) {
  // The limit of 3 * 1024 * 1024 bytes counts the raw message and includes the limit itself. In
  // base64 these bytes grow to 4,194,304 characters, yet they still go as JSON; one byte more
  // switches to an upload.
  const std::string at_limit = bytes(3'145'728);
  const std::string over = bytes(3'145'729);
  GmailOnFake fake;
  fake.server.on_prefix("POST", "", Answer::json(R"({"id":"d1"})"));
  EXPECT_EQ(fake.gmail().save_draft(std::nullopt, at_limit, std::nullopt)["id"], "d1");
  fake.gmail().save_draft(std::nullopt, over, std::nullopt);
  auto requests = fake.server.requests();
  ASSERT_EQ(requests.size(), 2u);

  EXPECT_EQ(requests[0].path, api("/drafts"));
  EXPECT_EQ(requests[0].raw_query, "");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"message":{"raw":")" + base::base64url_encode(at_limit) + "\"}}");

  EXPECT_EQ(requests[1].path, "/upload/gmail/v1/users/me/drafts");
  EXPECT_EQ(requests[1].raw_query, "uploadType=multipart");
  EXPECT_EQ(requests[1].header("content-type"), "multipart/related; boundary=" + kBoundary);
  // EXPECT_TRUE with == keeps a failure from printing megabytes of binary text, which EXPECT_EQ
  // would do.
  EXPECT_TRUE(requests[1].body == expected_upload(R"({"message":{}})", over));
  EXPECT_EQ(requests[1].header("authorization"), std::string("Bearer ") + kToken);
}

TEST(Writing, WrappersOfTheThreeOperations) {
  const std::string small = "Subject: s\r\n\r\nhi";
  const std::string large = bytes(3'145'729);
  struct Case {
    const char* name;
    Call call;
    std::string method;
    std::string path;  // after the base
    std::string body;  // the JSON body, or the upload metadata
  };
  const std::string raw = base::base64url_encode(small);
  // A sent message is the bare object, while both draft operations wrap it in "message". For an
  // upload the raw field leaves the JSON but the wrapper stays, so the metadata may be just {} or
  // {"message":{}}.
  const std::vector<Case> cases = {
      {"send", [&](auto& g) { g.send(small, std::nullopt); }, "POST", "/messages/send",
       R"({"raw":")" + raw + "\"}"},
      {"send, upload", [&](auto& g) { g.send(large, std::nullopt); }, "POST", "/messages/send",
       "{}"},
      {"send in thread", [&](auto& g) { g.send(small, "t1"); }, "POST", "/messages/send",
       R"({"raw":")" + raw + R"(","threadId":"t1"})"},
      {"send draft", [&](auto& g) { g.send_draft("d1", small, "t1"); }, "POST", "/drafts/send",
       R"({"id":"d1","message":{"raw":")" + raw + R"(","threadId":"t1"}})"},
      {"send draft, upload", [&](auto& g) { g.send_draft("d1", large, "t1"); }, "POST",
       "/drafts/send", R"({"id":"d1","message":{"threadId":"t1"}})"},
      {"new draft in thread", [&](auto& g) { g.save_draft(std::nullopt, small, "t1"); }, "POST",
       "/drafts", R"({"message":{"raw":")" + raw + R"(","threadId":"t1"}})"},
      {"draft update, upload", [&](auto& g) { g.save_draft("d1", large, std::nullopt); }, "PUT",
       "/drafts/d1", R"({"message":{}})"},
  };
  for (const auto& c : cases) {
    auto request = sole_request(c.call);
    // The expected body itself tells the two kinds apart: only the JSON form has a "raw" key.
    const bool upload = c.body.find("\"raw\"") == std::string::npos;
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.path, (upload ? "/upload/gmail/v1/users/me" : kApi) + c.path) << c.name;
    EXPECT_EQ(request.raw_query, upload ? "uploadType=multipart" : "") << c.name;
    EXPECT_TRUE(request.body == (upload ? expected_upload(c.body, large) : c.body)) << c.name;
  }
}

TEST(Writing, OnlyNonPostWritesAreRetriedAfterServerErrors) {
  struct Case {
    const char* name;
    Call call;
    int status;
    size_t attempts;
  };
  const std::string large = bytes(3'145'729);
  // Repeating a send after a 5xx could deliver the message twice, since the server may have acted
  // before failing. Replacing a draft by PUT gives the same result each time, and a 429 means the
  // request was turned away, so those are retried.
  const std::vector<Case> cases = {
      {"draft update", [](auto& g) { g.save_draft("d1", "raw", std::nullopt); }, 503, 2},
      {"draft update, upload", [&](auto& g) { g.save_draft("d1", large, std::nullopt); }, 503, 2},
      {"send", [](auto& g) { g.send("raw", std::nullopt); }, 503, 1},
      {"send, upload", [&](auto& g) { g.send(large, std::nullopt); }, 500, 1},
      {"new draft", [](auto& g) { g.save_draft(std::nullopt, "raw", std::nullopt); }, 502, 1},
      {"send draft", [](auto& g) { g.send_draft("d1", "raw", std::nullopt); }, 504, 1},
      {"send, rate limited", [](auto& g) { g.send("raw", std::nullopt); }, 429, 2},
  };
  for (const auto& c : cases) {
    GmailOnFake fake;
    fake.server.on_prefix("*", "", Answer::json("{}", c.status));
    // This success is reached only by a second attempt, so "no error" proves a retry and the error
    // text proves there was none.
    fake.server.on_prefix("*", "", Answer::json(R"({"id":"x"})"));
    auto text = error_text([&] { c.call(fake.gmail()); });
    EXPECT_EQ(text, c.attempts == 1 ? "Gmail API " + std::to_string(c.status) + ": {}" : "no error")
        << c.name;
    auto requests = fake.server.requests();
    ASSERT_EQ(requests.size(), c.attempts) << c.name;
    EXPECT_TRUE(requests.front().body == requests.back().body) << c.name;
  }
}

TEST(Writing, UploadsGetTheirOwnTimeOut) {
  // The client's total time-out is far shorter than the answer's delay; only uploads outlast it.
  GmailOnFake fake(milliseconds(300));
  Answer slow = Answer::json(R"({"id":"m"})");
  // 800 ms lies well above the 300 ms total, so the upload can succeed only if it runs under a
  // longer time-out of its own.
  slow.delay = milliseconds(800);
  fake.server.on_prefix("POST", "", slow);
  EXPECT_EQ(fake.gmail().send(bytes(3'145'729), std::nullopt)["id"], "m");
  auto text = error_text([&] { fake.gmail().send("small", std::nullopt); });
  EXPECT_NE(text, "no error");
  // One request for each send: the small one timed out and was not repeated, as it might still
  // have been delivered.
  EXPECT_EQ(fake.server.request_count(), 2u);
}

TEST(Writing, MessageHoldingTheBoundaryIsUploadedWithAnotherOne) {
  std::string raw = bytes(3'145'729);
  // The inserted text is 31 bytes long, 23 for the boundary and 8 around it, so the message keeps
  // its size of one byte over the limit and still goes as an upload. A boundary of another length
  // needs another count here.
  raw.replace(1000, 31, "\r\n--" + kBoundary + "--\r\n");
  GmailOnFake fake;
  fake.server.on_prefix("POST", "", Answer::json("{}"));
  fake.gmail().send(raw, std::nullopt);
  auto request = fake.only_request();
  const std::string type = request.header("content-type").value_or("");
  const std::string prefix = "multipart/related; boundary=";
  // This must stop the test on a mismatch, because substr below throws when the header is shorter
  // than the prefix.
  ASSERT_EQ(type.rfind(prefix, 0), 0u);
  const std::string boundary = type.substr(prefix.size());
  EXPECT_NE(boundary, kBoundary);
  // The boundary is taken from the header, so this checks that header and body agree on the
  // replacement and that the message itself is sent unchanged.
  EXPECT_TRUE(request.body == expected_upload("{}", raw, boundary));
}

}  // namespace
