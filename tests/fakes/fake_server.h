// A scriptable HTTP/1.1 server on 127.0.0.1 standing in for Gmail, Google's OAuth endpoints and
// the AI providers in tests.
//
//   fakes::FakeServer server;
//   server.on("GET", "/gmail/v1/users/me/profile",
//   fakes::Answer::json(R"({"emailAddress":"a@b"})")); server.on("POST", "/token",
//   fakes::Answer{.status = 500});       // first call server.on("POST", "/token",
//   fakes::Answer::json("{}"));           // later calls (repeats) server.on_prefix("GET",
//   "/gmail/v1/users/me/threads/", [](const fakes::Request& r) { ... });
//   ... client code against server.base_url() ...
//   EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
//
// Routes: an exact path beats a prefix, a longer prefix beats a shorter one, a named method beats
// "*". Paths are matched as sent (percent-encoding kept), without the query. A route answers from
// its queue first; once the queue is empty it calls its handler, or else repeats its last answer.
// A request no route matches gets 404.
//
// cpp-httplib reads no body of a GET, drops headers with an empty value and percent-decodes header
// values before the log sees them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Request {
  std::string method;
  std::string path;       // as sent, percent-encoding kept, without the query
  std::string raw_query;  // the text after "?", as sent
  Pairs query;            // raw_query decoded ("+" and %XX), in order
  Pairs headers;          // as received, sorted by name
  std::string body;
  std::chrono::steady_clock::time_point time;  // arrival
  size_t connection = 0;                       // which accepted connection carried it: 1, 2, ...

  // The first header of that name (case-insensitive) or query pair of that name.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

struct Answer {
  enum class Action {
    respond,
    silent,  // never answers; the connection closes when the client gives up or the server stops
    drop,    // closes the connection without an answer (curl resends once when that happens
             // on a connection it reused, so the next answer in the queue may be the one seen)
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Pairs headers;
  std::chrono::milliseconds delay{0};  // before answering (after any gate)
  std::string gate;                    // held at this gate until the test releases it
  Action action = Action::respond;

  static Answer json(std::string body, int status = 200);
  static Answer text(std::string body, int status = 200);
  static Answer silent();
  static Answer drop();
};

using Handler = std::function<Answer(const Request&)>;

class FakeServer {
 public:
  // Listens on 127.0.0.1 at a port the system chooses.
  FakeServer();
  // Stops promptly: held, delayed and silent requests end without an answer.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing slash

  // Scripts a route. Method "*" matches every method; prefix "" matches every path.
  // An answer joins the end of the route's queue; a handler answers once the queue is empty.
  void on(std::string method, std::string path, Answer answer);
  void on(std::string method, std::string path, Handler handler);
  void on_prefix(std::string method, std::string prefix, Answer answer);
  void on_prefix(std::string method, std::string prefix, Handler handler);

  // The request log, oldest first.
  std::vector<Request> requests() const;
  size_t request_count() const;
  // Waits until at least n requests have arrived; false on time-out.
  bool wait_for_requests(size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Connections accepted so far.
  size_t connections() const;
  // Requests being handled now (held and delayed ones included), and the most at once.
  size_t in_flight() const;
  size_t peak_in_flight() const;

  // Gates. release lets one held answer go (or the next to arrive); release_all lets every answer
  // held now go. Later arrivals are held again.
  size_t held(std::string_view gate) const;
  bool wait_held(std::string_view gate, size_t n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void release(std::string_view gate, size_t n = 1);
  void release_all(std::string_view gate);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace fakes
