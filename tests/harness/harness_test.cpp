/*
 * Starts the zarvo-harness program as a child process, reads the port from the line it prints when
 * ready, and checks it over real HTTP. The tests of the Harness fixture share one process that
 * runs without a Gmail server, so state one of them stores stays for the rest. The tests with
 * Gmail each start their own process through GmailHarness, pointed at a fake Gmail inside the test
 * program, and compare what the harness shows with what the fake received. The data folder belongs
 * to the test and not to the wrapper, which lets a second process continue from the first one's
 * data. Waits poll or block up to a limit, so a hung harness gives a failure and not an endless
 * run.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/json.h"
#include "fakes/fake_gmail.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;

// Its members are static because SetUpTestSuite runs once for the whole suite, while gtest makes a
// new fixture object for each test.
class Harness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data = new testing_support::TempDir;
    // Port 0 lets the system choose a free port, so parallel runs don't collide. With no --gmail,
    // the account gets an empty in-memory store and needs no sign-in.
    harness = new Process({ZARVO_HARNESS, "--port", "0", "--account", "a@x.org", "--data-dir",
                           data->path().string()});
    auto line = harness->read_line(20s);
    ASSERT_TRUE(line) << "the harness did not start";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
        << *line;
    port = std::stoi(m[1]);
  }
  static void TearDownTestSuite() {
    // SIGTERM asks for the orderly shutdown, and the exit code 0 proves it ran to its end. The
    // wait comes before the deletes so that the harness has stopped using the folder when the
    // folder's object goes.
    harness->signal(SIGTERM);
    EXPECT_EQ(harness->wait(10s), 0);
    delete harness;
    delete data;
  }

  // Each call makes a new client, so the reader thread of the events test has a connection of its
  // own. Reads give up after 10 s.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }

  static testing_support::TempDir* data;
  static Process* harness;
  static int port;
};

testing_support::TempDir* Harness::data;
Process* Harness::harness;
int Harness::port;

TEST_F(Harness, CommandsPassTheAccessCheckAndTheDispatcher) {
  // The rows run in order against one process: get_settings expects the value that the
  // set_settings row before it stored. An empty body and "{}" both stand for no arguments. A null
  // answer means that only the status and content type are checked, as for the JSON parser's own
  // error text.
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"/ipc/status", "", 200, R"({"accounts":["a@x.org"],"broken":[],"updating":[]})"},
      {"/ipc/status", "{}", 200, R"({"accounts":["a@x.org"],"broken":[],"updating":[]})"},
      {"/ipc/nothing", "{}", 400, "Command nothing not allowed by ACL"},
      {"/ipc/plugin%3Awindow%7Cclose", "{}", 400, "Command plugin:window|close not allowed by ACL"},
      {"/ipc/plugin%3Anotification%7Cnotify", "{}", 400,
       "Command plugin:notification|notify not allowed by ACL"},
      {"/ipc/plugin%3Atray%7Cnew", "{}", 400, "Command plugin:tray|new not supported"},
      {"/ipc/plugin%3Aopener%7Copen_url", R"j({"url":"javascript:alert(1)"})j", 400,
       "Not allowed to open url javascript:alert(1)"},
      {"/ipc/plugin%3Aopener%7Copen_url", R"({"url":"https://example.com"})", 200, "null"},
      {"/ipc/set_settings", R"({"value":{"general":{"x":1}}})", 200, "null"},
      {"/ipc/get_settings", "", 200, R"({"general":{"x":1}})"},
      {"/ipc/set_settings", "{}", 400,
       "invalid args `value` for command `set_settings`: command set_settings missing required key "
       "value"},
      {"/ipc/status", "{not json", 400, nullptr},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto res = c.Post(k.path, k.body, "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    if (k.answer) {
      EXPECT_EQ(res->body, k.answer) << k.path;
    }
    // A command's error is plain text and its result is JSON, so the status alone decides which
    // type is expected.
    EXPECT_EQ(res->get_header_value("Content-Type"),
              k.status == 200 ? "application/json; charset=utf-8" : "text/plain; charset=utf-8")
        << k.path;
  }
}

// A page of another site in a browser on this machine, or a name rebound to 127.0.0.1, must not
// reach the core.
TEST_F(Harness, RefusesRequestsFromElsewhere) {
  std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/ipc/status", {}, 200},
      {"/ipc/status", {{"Origin", "http://" + own}}, 200},
      {"/ipc/status", {{"Origin", "https://evil.example"}}, 403},
      {"/ipc/status", {{"Origin", "null"}}, 403},
      {"/ipc/status", {{"Origin", "http://localhost:" + std::to_string(port)}}, 403},
      {"/ipc/status", {{"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"/index.html", {{"Host", "evil.example"}}, 403},
      {"/events", {{"Origin", "https://evil.example"}}, 403},
      {"/index.html", {{"Origin", "null"}}, 403},
      // The script of the sandboxed message frames, whose origin is "null".
      {"/email-frame.js", {{"Origin", "null"}}, 200},
      {"/email-frame.js", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
      {"/email-frame.js", {{"Host", "evil.example"}}, 403},
      // What else a frame asks for: a relative address in the mail.
      {"/zarvo-icon.png", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/zarvo-icon.png", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"/zarvo-icon.png", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"/zarvo-icon.png", {{"Sec-Fetch-Site", "none"}}, 200},
  };
  auto c = client();
  for (const auto& k : cases) {
    // Commands are reached by POST and files by GET. The /events row can use a plain Get because
    // the refusal comes before the stream opens; an accepted one would go on without end.
    auto res = std::string(k.path).rfind("/ipc/", 0) == 0
                   ? c.Post(k.path, k.headers, "{}", "application/json")
                   : c.Get(k.path, k.headers);
    ASSERT_TRUE(res) << k.path;
    // The same path stands in many rows, so the message adds the row's index, taken from its
    // distance to the start of the array.
    EXPECT_EQ(res->status, k.status) << k.path << " (case " << (&k - cases) << ")";
  }
}

TEST_F(Harness, ServesThePageFromTheAssetTable) {
  auto c = client();
  auto index = c.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html");
  std::smatch script;
  // Takes the first script under /assets/, whose file name is read from the page and not fixed
  // here. The bridge's tag comes earlier but lies under /harness/, so it doesn't match.
  ASSERT_TRUE(
      std::regex_search(index->body, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  auto bundle = c.Get(script[1].str().c_str());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->status, 200);
  EXPECT_EQ(bundle->get_header_value("Content-Type"), "text/javascript");
  EXPECT_NE(bundle->body.find("mail-changed"), std::string::npos);
  // The harness's own bridge comes first, so the page's modules find window.__zarvo.
  auto own_bridge = index->body.find(R"(<script src="/harness/http-bridge.js"></script>)");
  EXPECT_NE(own_bridge, std::string::npos);
  EXPECT_LT(own_bridge, index->body.find(script[1].str()));
  // The frames' script comes from this address, which the policy names in the window's place.
  std::smatch policy;
  // Captures the policy up to its closing quote; \s+ also accepts a line break between the two
  // attributes.
  ASSERT_TRUE(std::regex_search(index->body, policy,
                                std::regex(R"re(Content-Security-Policy"\s+content="([^"]*)")re")));
  EXPECT_NE(
      policy[1].str().find("script-src 'self' http://127.0.0.1:" + std::to_string(port) + ";"),
      std::string::npos)
      << policy[1];
  // Searches the whole page, not just the policy: the window's own scheme must not be left
  // anywhere in it.
  EXPECT_EQ(index->body.find("zarvo://"), std::string::npos);
  auto bridge = c.Get("/harness/http-bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->status, 200);
  EXPECT_EQ(bridge->get_header_value("Content-Type"), "text/javascript");
  EXPECT_NE(bridge->body.find("window.__zarvo"), std::string::npos);
  auto missing = c.Get("/assets/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// The GET on /events doesn't return while the stream is open, so it runs on a thread of its own
// and the test watches the text that thread collects.
TEST_F(Harness, EventsStreamEveryEmit) {
  // Guards received and stop, which the reader thread and the test thread both use.
  std::mutex mutex;
  std::condition_variable cv;
  std::string received;
  bool stop = false;
  std::thread reader([&] {
    auto c = client();
    c.Get("/events", [&](const char* data, size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
      cv.notify_all();
      // Returning false makes httplib end the GET. The callback runs only when data arrives, so a
      // change of stop is seen with the next piece.
      return !stop;
    });
  });
  // Searches all the text so far and not just the latest piece, since an event may arrive split
  // over several. Text that is already there returns at once.
  auto wait_for = [&](const std::string& text) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return received.find(text) != std::string::npos; });
  };
  // A stream gets only the events emitted after it was opened, so the first emit has to wait for
  // this comment.
  EXPECT_TRUE(wait_for(": ready\n\n"));
  auto c = client();
  EXPECT_EQ(c.Post("/test/emit/mail-changed", "", "application/json")->status, 204);
  EXPECT_EQ(
      c.Post("/test/emit/sync-error", R"("a@x.org: <b>failed</b>\nagain")", "application/json")
          ->status,
      204);
  // The sync loop's own events may come in between; these two arrive whole and in order.
  const std::string first = "event: mail-changed\ndata: null\n\n";
  // The payload's line break stays escaped as \n in the JSON, which keeps the data on one line; a
  // raw one would cut the event's data field short.
  const std::string second = "event: sync-error\ndata: \"a@x.org: <b>failed</b>\\nagain\"\n\n";
  EXPECT_TRUE(wait_for(second)) << received;
  {
    std::lock_guard lock(mutex);
    auto at = received.find(first);
    EXPECT_NE(at, std::string::npos) << received;
    if (at != std::string::npos) {
      // The search starts behind the end of the first event, so finding the second one proves the
      // order and still allows other events between them.
      EXPECT_NE(received.find(second, at + first.size()), std::string::npos) << received;
    }
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  // One more event wakes the reader so that it sees the stop.
  c.Post("/test/emit/syncing", "true", "application/json");
  reader.join();
}

// The harness against the tests' fake Gmail, signing a@x.org in through its browser stand-in.
class GmailHarness {
 public:
  // The ASSERT macros can't be used in a constructor, so a failed start is recorded with
  // ADD_FAILURE and leaves port_ at 0. A test must check started() before it goes on.
  GmailHarness(fakes::FakeGmail& gmail, const testing_support::TempDir& dir)
      : process_({ZARVO_HARNESS, "--gmail", gmail.endpoints().gmail_base, "--account", "a@x.org",
                  "--data-dir", dir.path().string()},
                 {{"GOOGLE_CLIENT_ID", "test-client.apps.googleusercontent.com"},
                  {"GOOGLE_CLIENT_SECRET", "test-client-secret"}}) {
    // The harness signs the account in before it prints this line, hence a longer limit than for a
    // start without Gmail.
    auto line = process_.read_line(30s);
    if (!line) {
      ADD_FAILURE() << "the harness did not start";
      return;
    }
    std::smatch m;
    if (std::regex_match(*line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"))) {
      port_ = std::stoi(m[1]);
    } else {
      ADD_FAILURE() << *line;
    }
  }

  // The command's JSON answer, or null when it failed.
  base::Json call(const std::string& command, const std::string& args = "{}") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    auto res = c.Post("/ipc/" + command, args, "application/json");
    // A refused command, a broken connection and a timeout all become a JSON null, so a caller
    // that needs to tell them apart can't do it here.
    if (!res || res->status != 200) return nullptr;
    return base::parse_json(res->body);
  }

  // "id:unread:starred" of every Inbox thread, newest first.
  std::vector<std::string> inbox() {
    std::vector<std::string> out;
    base::Json rows = call("threads", R"({"label":"INBOX"})");
    // A failed call reads as an empty Inbox, and inbox_becomes then simply tries again.
    if (!rows.is_array()) return out;
    for (const auto& r : rows) {
      out.push_back(r["id"].get<std::string>() + ":" +
                    (r["unread"].get<bool>() ? "unread" : "read") + ":" +
                    (r["starred"].get<bool>() ? "starred" : "-"));
    }
    return out;
  }

  // Waits until the Inbox reads so; false after 20 s. With `syncing`, asks for a pass every
  // second, since an ask that comes while the start-up pass still runs is dropped.
  bool inbox_becomes(const std::vector<std::string>& wanted, bool syncing = false) {
    // 200 rounds with 100 ms of sleep make the 20 s; the time of the calls comes on top. Every
    // tenth round, starting with the first, asks for a sync.
    for (int i = 0; i < 200; ++i) {
      if (syncing && i % 10 == 0) call("sync_now");
      if (inbox() == wanted) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  bool started() const { return port_ != 0; }
  Process& process() { return process_; }

 private:
  Process process_;
  int port_ = 0;
};

TEST(HarnessWithGmail, SignsInSyncsAndLosesNothingToAKill) {
  fakes::FakeGmail gmail;
  auto box = gmail.mailbox("a@x.org");
  // The dates put t2 (2'000) ahead of t1 (1'000) in the newest-first lists expected below.
  box.add_thread(fakes::one_message_thread("t1", {"INBOX", "UNREAD"}, 1'000));
  box.add_thread(fakes::one_message_thread("t2", {"INBOX", "UNREAD"}, 2'000));
  // Declared outside the block so that it outlives the first harness and the second one finds the
  // same databases.
  testing_support::TempDir dir;
  {
    GmailHarness h(gmail, dir);
    ASSERT_TRUE(h.started());
    EXPECT_EQ(h.call("status"),
              base::parse_json(R"({"accounts":["a@x.org"],"broken":[],"updating":[]})"));
    EXPECT_TRUE(h.inbox_becomes({"t2:unread:-", "t1:unread:-"})) << h.inbox().size();

    // A change on the server arrives with the next sync.
    box.change_labels("t1", {"STARRED"}, {});
    EXPECT_TRUE(h.inbox_becomes({"t2:unread:-", "t1:unread:starred"}, true));

    // A change here whose request Gmail never answers, then kill -9.
    gmail.fail("POST", "/threads/t2/modify", fakes::Answer::silent());
    // On its own thread because the fake leaves the request unanswered, and the test must go on to
    // the kill meanwhile.
    std::thread change([&] {
      h.call("modify",
             R"({"account":"a@x.org","id":"t2","add":[],"remove":["UNREAD"],"trash":false})");
    });
    // Thread t2 already reads as read although Gmail hasn't answered: the change shows locally
    // first.
    EXPECT_TRUE(h.inbox_becomes({"t2:read:-", "t1:unread:starred"}));
    // The kill comes once Gmail holds the request, so the restart's replay is answered.
    for (int i = 0; i < 200 && gmail.requests("POST", "/threads/t2/modify").empty(); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(gmail.requests("POST", "/threads/t2/modify").size(), 1u);
    // SIGKILL can't be caught, so no shutdown code runs and only what is already on disk is left
    // for the restart.
    h.process().signal(SIGKILL);
    h.process().wait(10s);
    // The dead process breaks the connection, which ends the call. The join has to come before h
    // goes out of scope, since the thread uses it.
    change.join();
  }
  // The fake didn't apply the unanswered request, so t2 can lose UNREAD there only through the
  // restart's replay.
  EXPECT_EQ(box.labels_of("t2"), (std::vector<std::string>{"INBOX", "UNREAD"}));

  // The restart on the same folder signs in again and sends the queued change.
  GmailHarness again(gmail, dir);
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(again.inbox_becomes({"t2:read:-", "t1:unread:starred"}));
  // The Inbox above shows the local state, which may be ahead of the server, so the server's
  // labels get up to 10 s more.
  for (int i = 0; i < 100 && box.labels_of("t2") != std::vector<std::string>{"INBOX"}; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(box.labels_of("t2"), std::vector<std::string>{"INBOX"});
  again.process().signal(SIGTERM);
  EXPECT_EQ(again.process().wait(10s), 0);
}

// The changes the page sends for an archive, its undo, a pin and a label ticked in the Labels
// menu, then emptying Trash, reach Gmail once each and in that order.
TEST(HarnessWithGmail, ThePagesChangesReachGmailOnceEachInOrder) {
  fakes::FakeGmail gmail;
  auto box = gmail.mailbox("a@x.org");
  box.add_label({"Label_1", "Receipts"});
  box.add_thread(fakes::one_message_thread("t1", {"INBOX"}, 2'000));
  box.add_thread(fakes::one_message_thread("t9", {"TRASH"}, 1'000));
  testing_support::TempDir dir;
  GmailHarness h(gmail, dir);
  ASSERT_TRUE(h.started());
  // The changes below act on t1, so the first sync must have brought it in.
  ASSERT_TRUE(h.inbox_becomes({"t1:read:-"}));

  // args is a fragment of the JSON arguments, set between the account and id and the trash flag
  // below; add and remove are the lists Gmail should then get.
  struct Change {
    const char* args;
    std::vector<std::string> add, remove;
  } changes[] = {
      {R"("add":[],"remove":["INBOX"])", {}, {"INBOX"}},
      {R"("add":["INBOX"],"remove":[])", {"INBOX"}, {}},
      {R"("add":["STARRED"],"remove":[])", {"STARRED"}, {}},
      {R"("add":["Label_1"],"remove":[])", {"Label_1"}, {}},
  };
  for (const auto& c : changes)
    h.call("modify",
           std::string(R"({"account":"a@x.org","id":"t1",)") + c.args + R"(,"trash":false})");
  h.call("empty_mailbox", R"({"label":"TRASH","accounts":null})");

  auto modifies = gmail.requests("POST", "/threads/t1/modify");
  // An ASSERT, because the loop indexes changes by i and modifies.back() below needs at least one
  // element.
  ASSERT_EQ(modifies.size(), std::size(changes));
  for (size_t i = 0; i < modifies.size(); ++i) {
    SCOPED_TRACE(i);
    base::Json body = base::parse_json(modifies[i].body);
    EXPECT_EQ(body["addLabelIds"], base::Json(changes[i].add));
    EXPECT_EQ(body["removeLabelIds"], base::Json(changes[i].remove));
    if (i > 0) {
      // Equal times pass, as two quick requests may share a clock reading; the match of each body
      // with its index shows the order as well.
      EXPECT_LE(modifies[i - 1].time, modifies[i].time);
    }
  }
  auto deletes = gmail.requests("POST", "/messages/batchDelete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_GE(deletes[0].time, modifies.back().time);
  // The request names messages and not threads, so the one message of t9 is expected and not t9
  // itself.
  EXPECT_EQ(base::parse_json(deletes[0].body)["ids"], base::parse_json(R"(["t9-m1"])"));
  // The archive and its undo cancel out: INBOX goes and comes back, then STARRED and Label_1 are
  // added.
  EXPECT_EQ(box.labels_of("t1"), (std::vector<std::string>{"INBOX", "Label_1", "STARRED"}));
  EXPECT_EQ(box.labels_of("t9"), std::vector<std::string>{});
  h.process().signal(SIGTERM);
  EXPECT_EQ(h.process().wait(10s), 0);
}

TEST(HarnessFolder, AFolderItMadeItselfIsRemovedAtExit) {
  testing_support::TempDir tmp;
  // With no --data-dir the harness makes its folder under the system's temporary directory, which
  // TMPDIR moves into tmp, where nothing else writes.
  Process harness({ZARVO_HARNESS, "--port", "0"}, {{"TMPDIR", tmp.path().string()}});
  ASSERT_TRUE(harness.read_line(20s));
  size_t made = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    // The bool counts as 0 or 1, so made is the number of matching names.
    made += entry.path().filename().string().starts_with("zarvo-harness-");
  }
  EXPECT_EQ(made, 1u);
  harness.signal(SIGTERM);
  EXPECT_EQ(harness.wait(10s), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
