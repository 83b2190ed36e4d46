/*
 * Sends real requests through one HTTP client to in-process servers on loopback, then compares
 * what the client returned with what the server logged. A test registers its routes first, sends,
 * and reads the request log last, so both directions of an exchange are covered. Failures come
 * back as exceptions, which a helper catches so that their typed details can be told apart:
 * transport trouble, an oversized body, or refused header text. The encoding tests mostly call
 * pure functions on tables of input and expected output, with one sending encoded ids over the
 * wire to see that the path survives.
 */
#include "base/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.h"

namespace {

using namespace std::chrono_literals;
using base::HttpClient;
using base::HttpRequest;
using base::HttpResponse;
using fakes::Answer;
using fakes::FakeServer;

HttpClient::Options general() { return {}; }

// Finds a header whatever its case and returns the first match, so a repeated header such as
// Set-Cookie has to be counted over response.headers directly.
std::optional<std::string> header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    // The sizes must match before std::equal runs, because it reads as many characters from name
    // as key has.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](unsigned char a, unsigned char b) {
          // std::tolower is undefined for negative values, which a plain char can hold; the
          // unsigned parameters prevent that.
          return std::tolower(a) == std::tolower(b);
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// The error a request throws, or a test failure when it does not throw.
base::Error failure(HttpClient& client, const HttpRequest& request) {
  // The error is caught by reference and returned by value, so the caller can inspect its details
  // after the exception itself is gone.
  try {
    client.send(request);
  } catch (const base::Error& e) {
    return e;
  }
  // ADD_FAILURE records the failure without leaving the function, so a placeholder error still has
  // to be returned.
  ADD_FAILURE() << request.method << " " << request.url << " did not fail";
  return base::Error("no error");
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // sin_port stays 0 from the initializer, which makes bind pick a free port; getsockname then
  // reads back which one it was.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // The socket was bound but never put into listening state, so connecting to its port after the
  // close is refused at once.
  close(fd);
  return ntohs(address.sin_port);
}

// Replaces the proxy variables of the environment for one test and puts them back after.
class ProxyEnvironment {
 public:
  // Clears the eight names before setting the test's values, so that proxy settings of the machine
  // running the tests can't change the outcome.
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. A
      // variable that was not set gets no entry and so stays unset afterwards.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    // Clearing first removes variables the test added that had no earlier value; restoring saved_
    // alone would leave them behind.
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  // Both spellings are listed because curl looks at upper-case names too, except for HTTP_PROXY.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

TEST(HttpClient, SendsEveryMethodWithItsBodyIntact) {
  FakeServer server;
  server.on_prefix("*", "/", Answer::text("ok"));
  HttpClient client(general());
  // The length is given because the text starts with a NUL byte, where a plain literal would end.
  // The 10 bytes also include CR LF and two bytes above 0x7F, so text handling on the way would
  // show.
  const std::string binary("\0\x01\xff\r\n\x80 end", 10);
  struct Case {
    std::string method, body;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {"GET", "", std::nullopt},
      {"POST", R"({"a":1})", "application/json"},
      {"POST", "", std::nullopt},
      {"POST", binary, "application/octet-stream"},
      {"POST", "no content type given", std::nullopt},
      {"PUT", binary, "message/rfc822"},
      {"PUT", "", std::nullopt},
      {"PATCH", R"({"name":"x"})", "application/json"},
      {"DELETE", "", std::nullopt},
      {"DELETE", R"({"ids":["a"]})", "application/json"},
  };
  for (const auto& c : cases) {
    HttpRequest request{.method = c.method, .url = server.base_url() + "/m"};
    request.body = c.body;
    // Without a content type no header is passed at all, so one that the client added by itself
    // would turn up in the server's log.
    if (c.content_type) request.headers = {{"Content-Type", *c.content_type}};
    const auto response = client.send(request);
    EXPECT_EQ(response.status, 200) << c.method;
    EXPECT_EQ(response.body, "ok");
  }
  const auto log = server.requests();
  // A fatal check, because the loop below uses the log's index to look up the matching case.
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.method + " " + std::to_string(i));
    EXPECT_EQ(log[i].method, c.method);
    EXPECT_EQ(log[i].body, c.body);
    // curl's own form content type never slips in.
    EXPECT_EQ(log[i].header("Content-Type"), c.content_type);
    // libcurl can add "Expect: 100-continue" to uploads and then wait for the server's go-ahead;
    // this client must not send it.
    EXPECT_EQ(log[i].header("Expect"), std::nullopt);
    // For these three methods an empty body still has to announce "Content-Length: 0". GET and
    // DELETE are left unchecked.
    if (c.method == "POST" || c.method == "PUT" || c.method == "PATCH") {
      EXPECT_EQ(log[i].header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST(HttpClient, CarriesRequestHeadersAndCollectsResponseHeaders) {
  FakeServer server;
  // Set-Cookie appears twice on purpose: storing the response headers in a map keyed by name would
  // lose one of them.
  server.on("GET", "/h",
            Answer{.status = 201,
                   .body = "made",
                   .content_type = "text/plain",
                   .headers = {{"X-One", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}});
  HttpClient client(general());
  // No method is given, and the route answers GET, so this also relies on GET being the default.
  const auto response =
      client.send({.url = server.base_url() + "/h?x=1",
                   .headers = {{"authorization", "Bearer tok"}, {"X-Spaced", "a  b"}}});
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "made");
  EXPECT_EQ(header(response, "x-one"), "1");
  EXPECT_EQ(header(response, "Content-Type"), "text/plain");
  int cookies = 0;
  // Adds 1 for each exact name match; header() would stop at "a=1" and miss "b=2".
  for (const auto& [name, value] : response.headers) cookies += name == "Set-Cookie";
  EXPECT_EQ(cookies, 2);

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  // The two inner spaces must reach the server without being folded into one.
  EXPECT_EQ(request.header("X-Spaced"), "a  b");
  EXPECT_EQ(request.param("x"), "1");
}

// Statuses of 400 and above come back as ordinary responses, not exceptions, and a redirect is
// handed to the caller with its Location header.
TEST(HttpClient, PassesEveryStatusThroughAndFollowsNoRedirect) {
  FakeServer server;
  const int statuses[] = {200, 204, 301, 302, 303, 307, 308, 400, 401, 403, 404, 429, 500, 503};
  for (const int status : statuses) {
    const std::string path = "/s" + std::to_string(status);
    // A 204 has no body, so it gets an empty one; a 301, for example, answers {"status":301}.
    Answer answer =
        Answer::json(status == 204 ? "" : R"({"status":)" + std::to_string(status) + "}", status);
    answer.headers = {{"Location", server.base_url() + "/elsewhere"}};
    server.on("POST", path, answer);
  }
  // This target answers 200 with "followed", so a redirect that was followed would show in the
  // status, the body and the request log.
  server.on_prefix("*", "/elsewhere", Answer::text("followed"));
  HttpClient client(general());
  for (const int status : statuses) {
    const auto response = client.send(
        {.method = "POST", .url = server.base_url() + "/s" + std::to_string(status), .body = "{}"});
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, status == 204 ? "" : R"({"status":)" + std::to_string(status) + "}");
    EXPECT_EQ(header(response, "Location"), server.base_url() + "/elsewhere");
  }
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/elsewhere");
  // One request per status: a followed redirect or a retry after 429 or 503 would raise the count.
  EXPECT_EQ(server.request_count(), std::size(statuses));
}

TEST(HttpClient, ReusesOneConnectionForSequentialRequests) {
  FakeServer server;
  server.on_prefix("*", "/", Answer::json("{}"));
  HttpClient client(general());
  for (int i = 0; i < 8; ++i) {
    // Even rounds send GET and odd rounds POST with a body, so reuse is checked across a change of
    // method.
    HttpRequest request{.method = i % 2 ? "POST" : "GET", .url = server.base_url() + "/r"};
    if (i % 2) request.body = "body";
    EXPECT_EQ(client.send(request).status, 200);
  }
  // Eight requests sent one after another share the first connection, whose number in the log is
  // 1.
  EXPECT_EQ(server.connections(), 1u);
  for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1u);

  // An answer that is not 2xx keeps the connection too.
  server.on("GET", "/missing", Answer::json("{}", 404));
  // The 404 comes between requests to a working route, so the last count shows that it neither
  // closed nor replaced the connection.
  EXPECT_EQ(client.send({.url = server.base_url() + "/missing"}).status, 404);
  EXPECT_EQ(client.send({.url = server.base_url() + "/r"}).status, 200);
  EXPECT_EQ(server.connections(), 1u);
}

// Covers the ways to get no response: two time-outs, a refused connection, and a connection closed
// after the request. The flags in TransportFailure tell them apart; the last case sets neither
// timed_out nor connect_failed().
TEST(HttpClient, RequestsWithoutAnAnswerFailWithTransportFailure) {
  FakeServer server;
  server.on("POST", "/silent", Answer::silent());
  server.on("POST", "/drop", Answer::drop());
  struct Case {
    const char* name;
    HttpClient::Options options;
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    bool timed_out, connect_failed;
  };
  const Case cases[] = {
      {"a per-request time-out replaces a long total",
       {10'000ms, 60'000ms},
       server.base_url() + "/silent",
       300ms,
       true,
       false},
      {"the client's total time-out",
       {10'000ms, 300ms},
       server.base_url() + "/silent",
       std::nullopt,
       true,
       false},
      {"refused",
       {},
       "http://127.0.0.1:" + std::to_string(closed_port()) + "/x",
       std::nullopt,
       false,
       true},
      {"closed without an answer", {}, server.base_url() + "/drop", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client: curl resends once when a reused connection closes without an answer.
    HttpClient client(c.options);
    const auto started = std::chrono::steady_clock::now();
    const auto error = failure(client, {.method = "POST",
                                        .url = c.url,
                                        .headers = {{"authorization", "Bearer secret-token"}},
                                        .body = "secret-body",
                                        .timeout = c.timeout});
    // Far below the 60 s total: the shorter time-out is the one that applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const auto* detail = error.find<base::TransportFailure>();
    // Fatal, because the next lines dereference the pointer.
    ASSERT_NE(detail, nullptr) << error.text();
    EXPECT_EQ(detail->timed_out, c.timed_out) << detail->curl_code;
    EXPECT_EQ(detail->connect_failed(), c.connect_failed) << detail->curl_code;
    EXPECT_FALSE(error.text().empty());
    // The token and the body both contain "secret", so one search shows that the error text quotes
    // neither of them.
    EXPECT_EQ(error.text().find("secret"), std::string::npos) << error.text();
  }
}

// The limit is inclusive: 100,000 bytes pass with a limit of 100,000, and one byte more fails.
TEST(HttpClient, CutsOffABodyLongerThanTheRequestAllows) {
  FakeServer server;
  server.on("GET", "/exact", Answer::text(std::string(100'000, 'a')));
  server.on("GET", "/over", Answer::text(std::string(100'001, 'a')));
  HttpClient client(general());
  EXPECT_EQ(client.send({.url = server.base_url() + "/exact", .max_body = 100'000}).body.size(),
            100'000u);
  const auto error = failure(client, {.url = server.base_url() + "/over", .max_body = 100'000});
  const auto* detail = error.find<base::BodyTooLarge>();
  ASSERT_NE(detail, nullptr) << error.text();
  EXPECT_EQ(detail->limit, 100'000u);
  // The cut-off is reported as its own kind of error, so a caller can tell it from a network
  // failure.
  EXPECT_EQ(error.find<base::TransportFailure>(), nullptr);
  // Without a limit the whole body comes through.
  EXPECT_EQ(client.send({.url = server.base_url() + "/over"}).body.size(), 100'001u);
}

// Line breaks in a header name or value would start a new header line, and a NUL could cut the
// value short. Such text is refused before sending.
TEST(HttpClient, RefusesHeaderTextThatWouldSplitTheRequest) {
  FakeServer server;
  server.on_prefix("*", "/", Answer::json("{}"));
  HttpClient client(general());
  // The cases are CR LF in a value, a lone LF, CR LF in a name, and a NUL. The last needs its
  // length, 10 + 1 + 4 = 15, or the string would end at the NUL.
  const base::HttpHeaders bad[] = {
      {{"authorization", "Bearer key\r\nX-Injected: 1"}},
      {{"authorization", "Bearer key\n"}},
      {{"X-Bad\r\nX-Injected", "1"}},
      {{"authorization", std::string("Bearer key\0rest", 15)}},
  };
  for (const auto& headers : bad) {
    const auto error = failure(client, {.url = server.base_url() + "/x", .headers = headers});
    // The refusal may not repeat the offending value, since it can hold a credential.
    EXPECT_EQ(error.text().find("Bearer"), std::string::npos) << error.text();
    EXPECT_EQ(error.find<base::TransportFailure>(), nullptr);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ServesConcurrentRequestsFromManyThreads) {
  FakeServer server;
  // Answers on this route wait at gate "g" until the test releases them, which keeps the requests
  // open together.
  server.on("POST", "/held", Answer{.body = "released", .gate = "g"});
  server.on_prefix("POST", "/echo/",
                   [](const fakes::Request& r) { return Answer::text(r.path + ":" + r.body); });
  HttpClient client(general());

  // Four requests at the server at once, on four connections.
  std::vector<std::thread> held;
  // Sized before the threads start: each thread writes its own element, and the vector never
  // reallocates under them.
  std::vector<long> held_status(4);
  for (int i = 0; i < 4; ++i) {
    held.emplace_back([&, i] {
      held_status[i] =
          client.send({.method = "POST", .url = server.base_url() + "/held", .body = "x"}).status;
    });
  }
  // Reached only if the client sends in parallel; a client that took requests in turn would leave
  // three of them waiting behind the first.
  ASSERT_TRUE(server.wait_held("g", 4));
  EXPECT_EQ(server.in_flight(), 4u);
  // The release has to come before the joins, because the threads are blocked until their answers
  // arrive.
  server.release_all("g");
  for (auto& t : held) t.join();
  EXPECT_EQ(held_status, std::vector<long>(4, 200));
  EXPECT_EQ(server.connections(), 4u);

  // Many threads sharing the client: every answer belongs to its own request.
  std::vector<std::thread> threads;
  // One counter per thread, read after the joins, so the threads share no counter and need no
  // lock.
  std::vector<int> wrong(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string path = "/echo/" + std::to_string(t) + "-" + std::to_string(i);
        // Length and letter depend on thread and round: thread 3 in round 5 sends 503 times 'd'. A
        // mixed-up answer therefore differs in path and body.
        const std::string body(static_cast<size_t>(100 * i + t), static_cast<char>('a' + t));
        const auto response =
            client.send({.method = "POST", .url = server.base_url() + path, .body = body});
        wrong[t] += response.status != 200 || response.body != path + ":" + body;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  // At most the 4 connections of the first part plus one for each of the 8 threads, so 160 more
  // requests may not open 160 connections.
  EXPECT_LE(server.connections(), 4u + 8u);
}

// Names under .invalid never resolve, so an answer for that host proves that the request went
// through the proxy.
TEST(HttpClient, TakesProxiesFromTheEnvironmentButReachesLoopbackDirectly) {
  FakeServer proxy;
  // A client sends a proxy the absolute URL, so the route prefix here is a whole URL and not a
  // path.
  proxy.on_prefix("GET", "http://zarvo-test.invalid/", Answer::text("via proxy"));
  FakeServer server;
  server.on("GET", "/direct", Answer::text("direct"));
  // Built before the variables are set, so the test passes only if the client reads the
  // environment at the time of sending.
  HttpClient client(general());
  {
    ProxyEnvironment env({{"http_proxy", proxy.base_url()}});
    EXPECT_EQ(client.send({.url = "http://zarvo-test.invalid/a?b=1"}).body, "via proxy");
    EXPECT_EQ(client.send({.url = server.base_url() + "/direct"}).body, "direct");
  }
  {
    // The environment's own exceptions still hold alongside loopback.
    ProxyEnvironment env({{"http_proxy", proxy.base_url()}, {"no_proxy", "example.org"}});
    // The no_proxy value does not mention loopback, yet the local server is still reached
    // directly.
    EXPECT_EQ(client.send({.url = server.base_url() + "/direct"}).body, "direct");
    EXPECT_EQ(client.send({.url = "http://zarvo-test.invalid/c"}).body, "via proxy");
  }
  const auto via_proxy = proxy.requests();
  // Two requests went through the proxy and two went to the server, which rules out loopback
  // traffic taking the detour.
  ASSERT_EQ(via_proxy.size(), 2u);
  EXPECT_EQ(via_proxy[0].path, "http://zarvo-test.invalid/a");
  EXPECT_EQ(via_proxy[0].param("b"), "1");
  EXPECT_EQ(via_proxy[1].path, "http://zarvo-test.invalid/c");
  EXPECT_EQ(server.request_count(), 2u);
}

// Form rules turn a space into "+" and a real "+" into %2B. Order and repeated names are kept, and
// non-ASCII text is escaped byte by byte, so "é" becomes %C3%A9.
TEST(HttpEncoding, FormEncodesFieldsInOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string encoded;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"a", "b"}}, "a=b"},
      {{{"grant_type", "refresh_token"}, {"refresh_token", "1//0g-x_y.z~"}},
       "grant_type=refresh_token&refresh_token=1%2F%2F0g-x_y.z~"},
      {{{"q", "from:me is:unread"}, {"q", "a+b&c=d"}}, "q=from%3Ame+is%3Aunread&q=a%2Bb%26c%3Dd"},
      {{{"redirect_uri", "http://127.0.0.1:5000"}}, "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"},
      {{{"empty", ""}, {"", "v"}}, "empty=&=v"},
      {{{"utf8", "é€"}, {"star", "*!'()"}}, "utf8=%C3%A9%E2%82%AC&star=%2A%21%27%28%29"},
      {{{"ctl", std::string("\0\r\n\x7f", 4)}}, "ctl=%00%0D%0A%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::form_encode(c.fields), c.encoded);
}

// Decoding is lenient: empty pieces between "&" are skipped, a missing "=" gives an empty value,
// and the first "=" splits, so "a=b=c" is a with "b=c". A "%" without two hex digits stays as it
// is.
TEST(HttpEncoding, FormDecodingReadsFieldsInOrder) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Fields fields;
  };
  const Case cases[] = {
      {"", {}},
      {"code=4%2F0Ab&state=x+y", {{"code", "4/0Ab"}, {"state", "x y"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag&=v&k=", {{"flag", ""}, {"", "v"}, {"k", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=1&q=2", {{"q", "1"}, {"q", "2"}}},
      {"bad=%zz%4%", {{"bad", "%zz%4%"}}},
      {"%41%2b%2B=%C3%A9%ff", {{"A++", "é\xff"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::form_decode(c.text), c.fields) << c.text;
  // What form_encode writes reads back unchanged.
  const Fields round = {{"redirect_uri", "http://127.0.0.1:5000"},
                        {"text", "a+b & c=d é"},
                        {"ctl", std::string("\0\r\n", 3)}};
  EXPECT_EQ(base::form_decode(base::form_encode(round)), round);
}

// Unlike form encoding, a space becomes %20 here. An existing escape is encoded again, "%20" to
// "%2520", so the input must be raw text.
TEST(HttpEncoding, PathSegmentsAndQueryValuesKeepOnlyUnreservedBytes) {
  struct Case {
    std::string text, encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"18c2a3f4b5d6e7f8", "18c2a3f4b5d6e7f8"},
      {"r-123_a.b~c", "r-123_a.b~c"},
      {"../../settings/x", "..%2F..%2Fsettings%2Fx"},
      {"x?uploadType=media#", "x%3FuploadType%3Dmedia%23"},
      {"Label_1 with space", "Label_1%20with%20space"},
      {"a+b%20c&d;e", "a%2Bb%2520c%26d%3Be"},
      {"é", "%C3%A9"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::encode_path_segment(c.text), c.encoded) << c.text;
    EXPECT_EQ(base::encode_query_value(c.text), c.encoded) << c.text;
  }
  // A dot segment would climb out of its place in the path.
  EXPECT_EQ(base::encode_path_segment("."), "%2E");
  // Dots are unreserved, so "." and ".." need an exception of their own in paths. Three dots are
  // an ordinary name, and in a query dots have no special meaning.
  EXPECT_EQ(base::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(base::encode_path_segment("..."), "...");
  EXPECT_EQ(base::encode_query_value(".."), "..");
}

// An id that broke out of its segment would land on the catch-all route and get 404 instead of
// 200.
TEST(HttpEncoding, AnEncodedIdStaysOneSegmentOnTheWire) {
  FakeServer server;
  server.on_prefix("GET", "/items/", Answer::json("{}"));
  server.on_prefix("*", "/", Answer::json("{}", 404));
  HttpClient client(general());
  const std::string ids[] = {"../../settings/x", "x?uploadType=media#", "./.", "..", "."};
  for (const auto& id : ids) {
    EXPECT_EQ(
        client.send({.url = server.base_url() + "/items/" + base::encode_path_segment(id)}).status,
        200)
        << id;
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), std::size(ids));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].path, "/items/" + base::encode_path_segment(ids[i]));
    // The "?" inside an id was escaped and started no query.
    EXPECT_EQ(log[i].raw_query, "");
  }
}

TEST(HttpEncoding, BuildsMultipartRelatedBodies) {
  const std::string raw("From: a@b\r\n\r\nbinary \0\xff", 22);
  // The line break before a delimiter belongs to the delimiter, not to the part, so the raw bytes
  // come through with nothing added. The boundary "B" shows as "--B" before a part and "--B--" at
  // the end.
  EXPECT_EQ(base::multipart_related(
                "B", {{"application/json; charset=UTF-8", "{}"}, {"message/rfc822", raw}}),
            "--B\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{}"
            "\r\n--B\r\nContent-Type: message/rfc822\r\n\r\n" +
                raw + "\r\n--B--\r\n");
  EXPECT_EQ(base::multipart_related("B", {}), "--B--\r\n");

  // A part holding a delimiter line would end early at the receiver.
  for (const std::string body : {"--B", "x\r\n--B--\r\n", "x\n--Bmore"}) {
    // The check matches the start of a line, after a bare LF as well, so "--Bmore" is refused too.
    EXPECT_THROW(base::multipart_related("B", {{"text/plain", body}}), base::Error) << body;
  }
  // The same characters in the middle of a line are harmless and accepted.
  EXPECT_NO_THROW(base::multipart_related("B", {{"text/plain", "x--B -- B"}}));
}

// Codes without a phrase give an empty string, also when they are negative or beyond three digits,
// so callers can pass any number.
TEST(HttpEncoding, KnowsTheStandardReasonPhrases) {
  struct Case {
    long status;
    const char* phrase;
  };
  const Case cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {304, "Not Modified"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {511, "Network Authentication Required"},
      {0, ""},
      {299, ""},
      {418, ""},
      {599, ""},
      {1000, ""},
      {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
