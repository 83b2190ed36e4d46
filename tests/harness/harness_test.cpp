#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;

class Harness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data = new testing_support::TempDir;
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
    harness->signal(SIGTERM);
    EXPECT_EQ(harness->wait(10s), 0);
    delete harness;
    delete data;
  }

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
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"/ipc/status", "", 200, R"({"accounts":["a@x.org"],"broken":[]})"},
      {"/ipc/status", "{}", 200, R"({"accounts":["a@x.org"],"broken":[]})"},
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
    EXPECT_EQ(res->get_header_value("Content-Type"),
              k.status == 200 ? "application/json" : "text/plain; charset=utf-8")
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
  };
  auto c = client();
  for (const auto& k : cases) {
    auto res = std::string(k.path).rfind("/ipc/", 0) == 0
                   ? c.Post(k.path, k.headers, "{}", "application/json")
                   : c.Get(k.path, k.headers);
    ASSERT_TRUE(res) << k.path;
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
  auto bridge = c.Get("/harness/http-bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->status, 200);
  EXPECT_EQ(bridge->get_header_value("Content-Type"), "text/javascript");
  EXPECT_NE(bridge->body.find("window.__zarvo"), std::string::npos);
  auto missing = c.Get("/assets/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(Harness, EventsStreamEveryEmit) {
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
      return !stop;
    });
  });
  auto wait_for = [&](const std::string& text) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return received.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(wait_for(": ready\n\n"));
  auto c = client();
  EXPECT_EQ(c.Post("/test/emit/mail-changed", "", "application/json")->status, 204);
  EXPECT_EQ(
      c.Post("/test/emit/sync-error", R"("a@x.org: <b>failed</b>\nagain")", "application/json")
          ->status,
      204);
  // The sync loop's own events may come in between; these two arrive whole and in order.
  const std::string first = "event: mail-changed\ndata: null\n\n";
  const std::string second = "event: sync-error\ndata: \"a@x.org: <b>failed</b>\\nagain\"\n\n";
  EXPECT_TRUE(wait_for(second)) << received;
  {
    std::lock_guard lock(mutex);
    auto at = received.find(first);
    EXPECT_NE(at, std::string::npos) << received;
    if (at != std::string::npos) {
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

}  // namespace
