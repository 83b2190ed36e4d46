/*
 * Drives the fake server over real connections with base::HttpClient and checks route choice, the
 * request log, gates, delays and stopping. Each test builds its own server and client, so no
 * script, log or gate carries over. Tests with parallel requests wait on the server's own counts
 * before they act, so they do not depend on how fast the threads start.
 */
#include "fakes/fake_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/http.h"

namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::FakeServer;

// The total time-out bounds a test whose answer fails to come, and leaves ample room for the 100
// ms answer below.
base::HttpClient::Options quick() {
  return {.connect_timeout = 5'000ms, .total_timeout = 10'000ms};
}

TEST(FakeServer, AnswersFromQueuesHandlersAndTheBestRoute) {
  FakeServer server;
  server.on("GET", "/q", Answer::json("1"));
  server.on("GET", "/q", Answer::json("2", 201));
  server.on("GET", "/h", Answer::json("queued"));
  server.on("GET", "/h", [](const fakes::Request& r) { return Answer::text("handled " + r.path); });
  server.on_prefix("GET", "/p/", Answer::text("prefix"));
  server.on_prefix("GET", "/p/long/", Answer::text("longer prefix"));
  server.on("GET", "/p/long/exact", Answer::text("exact"));
  // Same prefix as the GET route above. GET /p/a shows that the named method wins, and POST /p/a
  // that "*" takes the rest.
  server.on_prefix("*", "/p/", Answer::text("any method"));

  base::HttpClient client(quick());
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  };
  // The order matters, since each request uses up a queued answer: /q gives "1", then "2" with
  // 201, and then repeats "2".
  const Case cases[] = {
      {"GET", "/q", 200, "1"},
      {"GET", "/q", 201, "2"},
      {"GET", "/q?x=1", 201, "2"},  // the last answer repeats; the query is not part of the path
      {"GET", "/h", 200, "queued"},
      {"GET", "/h", 200, "handled /h"},
      {"GET", "/h", 200, "handled /h"},
      {"GET", "/p/a", 200, "prefix"},
      {"GET", "/p/long/b", 200, "longer prefix"},
      {"GET", "/p/long/exact", 200, "exact"},
      {"POST", "/p/a", 200, "any method"},
      {"GET", "/nothing", 404, "no fake route for GET /nothing"},
  };
  for (const auto& c : cases) {
    const auto response = client.send({.method = c.method, .url = server.base_url() + c.path});
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
  }
}

TEST(FakeServer, LogsRequestsAsReceived) {
  FakeServer server;
  server.on_prefix("*", "/", Answer::json("{}"));
  base::HttpClient client(quick());
  // The URL mixes an encoded slash, a "+", a repeated key, a key without "=" and an empty value,
  // each checked below.
  client.send({.method = "POST",
               .url = server.base_url() + "/a%2Fb/c?k=v+1&k=%C3%A9&flag&z=",
               .headers = {{"Content-Type", "text/plain"}, {"X-Token", "t"}},
               .body = "payload"});
  client.send({.url = server.base_url() + "/second"});
  ASSERT_TRUE(server.wait_for_requests(2, 1s));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/a%2Fb/c");
  EXPECT_EQ(log[0].raw_query, "k=v+1&k=%C3%A9&flag&z=");
  // "+" becomes a space and %C3%A9 becomes é, while a key without "=" gets an empty value. Both
  // "k" pairs stay, in the order sent.
  EXPECT_EQ(log[0].query, (fakes::Pairs{{"k", "v 1"}, {"k", "é"}, {"flag", ""}, {"z", ""}}));
  EXPECT_EQ(log[0].param("k"), "v 1");
  EXPECT_EQ(log[0].param("missing"), std::nullopt);
  EXPECT_EQ(log[0].header("x-token"), "t");
  EXPECT_EQ(log[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // httplib adds this name itself, so it must not show up as something the client sent.
  EXPECT_EQ(log[0].header("REMOTE_ADDR"), std::nullopt);
  EXPECT_EQ(log[0].body, "payload");
  EXPECT_EQ(log[1].path, "/second");
  EXPECT_LE(log[0].time, log[1].time);
  // Both requests came from one client in turn, so the second reuses the kept-alive connection.
  EXPECT_EQ(log[0].connection, log[1].connection);
  // Just two requests were sent, so this wait has to run out and give false.
  EXPECT_FALSE(server.wait_for_requests(3, 10ms));
}

TEST(FakeServer, GatesHoldAnswersUntilReleased) {
  FakeServer server;
  server.on("GET", "/g", Answer{.body = "through", .gate = "g"});
  base::HttpClient client(quick());

  // A permit granted before the request arrives lets it straight through.
  server.release("g");
  EXPECT_EQ(client.send({.url = server.base_url() + "/g"}).body, "through");

  std::vector<std::thread> threads;
  std::vector<std::string> bodies(3);
  // Atomic because three threads raise it while the test reads it; each thread writes its own
  // element of bodies.
  std::atomic<int> answered = 0;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      bodies[i] = client.send({.url = server.base_url() + "/g"}).body;
      ++answered;
    });
  }
  // All three can be held at once only because each connection has its own thread.
  ASSERT_TRUE(server.wait_held("g", 3));
  EXPECT_EQ(server.in_flight(), 3u);
  EXPECT_EQ(server.peak_in_flight(), 3u);
  server.release("g");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // release() returns before the client has its answer, so the test polls until one thread reports
  // back.
  while (answered == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(answered, 1);
  // The passing request left the held count before its answer was written, so 2 is certain once a
  // client has been answered.
  EXPECT_EQ(server.held("g"), 2u);
  server.release_all("g");
  for (auto& t : threads) t.join();
  EXPECT_EQ(bodies, std::vector<std::string>(3, "through"));
  EXPECT_EQ(server.held("g"), 0u);
  EXPECT_EQ(server.in_flight(), 0u);
  EXPECT_FALSE(server.wait_held("other", 1, 10ms));
}

TEST(FakeServer, DelaysAnAnswer) {
  FakeServer server;
  server.on("GET", "/slow", Answer{.body = "late", .delay = 100ms});
  base::HttpClient client(quick());
  // Taken before the request is sent, so the measured time covers the whole delay.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.send({.url = server.base_url() + "/slow"}).body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

TEST(FakeServer, StopsPromptlyWithRequestsHeldAndConnectionsIdle) {
  auto server = std::make_unique<FakeServer>();
  server->on("GET", "/idle", Answer::json("{}"));
  server->on("GET", "/gate", Answer{.gate = "never"});
  server->on("GET", "/silent", Answer::silent());
  server->on("GET", "/delay", Answer{.delay = 60s});
  // A copy, because the client threads may still read it after the server is gone.
  const std::string base = server->base_url();
  base::HttpClient client(quick());
  // Leaves a kept-alive connection idle at the server.
  client.send({.url = base + "/idle"});

  std::vector<std::thread> threads;
  std::vector<int> failed(3);  // not vector<bool>: its elements share bytes
  const std::string paths[] = {"/gate", "/silent", "/delay"};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      try {
        client.send({.url = base + paths[i]});
      } catch (const base::Error& e) {
        // A connection cut without an answer must surface as a TransportFailure. Any other
        // base::Error leaves 0 and fails the final check.
        failed[i] = e.find<base::TransportFailure>() != nullptr;
      }
    });
  }
  // Four counts the idle request and the three blocked ones, so all of them are inside the server
  // when it is destroyed.
  ASSERT_TRUE(server->wait_for_requests(4));
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  for (auto& t : threads) t.join();
  // Well inside the keep-alive time and the delay the server would otherwise wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(failed, std::vector<int>(3, 1));
}

}  // namespace
