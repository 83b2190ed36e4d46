/*
 * Runs an HTTP server inside the test process and answers each request from a script the test sets
 * up. Each accepted connection gets its own thread, which turns the incoming request into a
 * Request, logs it, picks an Answer from the routes and then holds, delays, sends or cuts it off.
 * One mutex guards the routes, log, gates, descriptors and counters, and one condition variable
 * signals arrivals, completions, gate changes and stopping, so worker threads and waiting tests
 * sleep on the same signal. Destruction has to set the stopping flag and wake the sleepers before
 * it joins any thread.
 */
#include "fakes/fake_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "base/http.h"

namespace fakes {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 0x7F may hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a copy of the first match, so later duplicates are not seen. Header lookups pass
// any_case as true, query lookups as false.
std::optional<std::string> find(const Pairs& pairs, std::string_view name, bool any_case) {
  for (const auto& [key, value] : pairs) {
    if (any_case ? same_name(key, name) : key == name) return value;
  }
  return std::nullopt;
}

// httplib files the peer's and its own address among the request headers.
bool added_by_httplib(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

int port_of(const sockaddr_in& address) { return ntohs(address.sin_port); }

// A duplicate of the descriptor of this process's TCP connection from remote_port to local_port,
// or -1. httplib keeps its sockets to itself; the duplicate lets the fake close a connection
// without an answer and notice a client that gave up, and it is ours alone to close.
int duplicate_connection(int local_port, int remote_port) {
  std::error_code ec;
  // With ec, a directory that cannot be opened yields no entries instead of an exception, and the
  // function ends at -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // Descriptors that are not sockets fail getsockname and are skipped. The client's end of the
    // same connection may also live in this process, but its two ports are the other way round, so
    // it does not match.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        local.sin_family != AF_INET || port_of(local) != local_port) {
      continue;
    }
    // The listening socket shares the local port but has no peer, so getpeername fails on it.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        port_of(peer) != remote_port) {
      continue;
    }
    return dup(fd);
  }
  return -1;
}

// Asks with a zero time-out, so it returns at once. Unread data does not count as closed because
// POLLIN is not requested; a peer that shut down just its sending side does.
bool peer_closed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Set by the connection's thread before httplib starts on it and read in serve() on that same
// thread, which is how a request learns its connection.
thread_local size_t current_connection = 0;

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  return find(headers, name, true);
}

std::optional<std::string> Request::param(std::string_view name) const {
  return find(query, name, false);
}

Answer Answer::json(std::string body, int status) {
  return Answer{.status = status, .body = std::move(body)};
}

Answer Answer::text(std::string body, int status) {
  return Answer{
      .status = status, .body = std::move(body), .content_type = "text/plain; charset=utf-8"};
}

Answer Answer::silent() { return Answer{.action = Action::silent}; }

Answer Answer::drop() { return Answer{.action = Action::drop}; }

// The script, the log and the running server behind FakeServer. Members from stopping to peak are
// read and written under the mutex, and match() and route() expect the caller to hold it.
struct FakeServer::State {
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    std::deque<Answer> queue;
    // The answer most recently taken from the queue, repeated when the queue is empty and there is
    // no handler.
    std::optional<Answer> last;
    Handler handler;
  };
  // held counts answers waiting now; permits counts releases not yet used up. A permit can be
  // stored before any request reaches the gate.
  struct Gate {
    size_t held = 0;
    size_t permits = 0;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<Request> log;
  std::map<std::string, Gate, std::less<>> gates;
  std::map<size_t, int> connection_fds;  // connection id → our duplicate, -1 until known
  // Also the source of connection ids: it is raised first and then used, so the first connection
  // is 1.
  size_t accepted = 0;
  size_t in_flight = 0;
  size_t peak = 0;

  httplib::Server server;
  std::thread listener;
  // Written before the listener thread starts and left alone afterwards, so it is read without the
  // lock.
  int port = 0;

  // Finds the route with this exact key or appends an empty one. The reference dies when a later
  // call grows the vector, so callers use it at once under the lock.
  Route& route(std::string method, std::string path, bool prefix) {
    for (auto& r : routes) {
      if (r.method == method && r.path == path && r.prefix == prefix) return r;
    }
    return routes.emplace_back(Route{std::move(method), std::move(path), prefix, {}, {}, {}});
  }

  // Exact before prefix, longer prefix before shorter, a named method before "*".
  Route* match(const std::string& method, const std::string& path) {
    Route* best = nullptr;
    std::tuple<bool, size_t, bool> best_rank{};
    for (auto& r : routes) {
      if (r.method != "*" && r.method != method) continue;
      if (r.prefix ? !path.starts_with(r.path) : path != r.path) continue;
      // Tuples compare from left to right. For GET /p/long/b, prefix "/p/" ranks (false, 3, true)
      // and "/p/long/" ranks (false, 8, true), so the longer one wins. A "*" route on "/p/" ranks
      // (false, 3, false) and loses to a GET route on it.
      const std::tuple<bool, size_t, bool> rank{!r.prefix, r.path.size(), r.method != "*"};
      if (!best || rank > best_rank) {
        best = &r;
        best_rank = rank;
      }
    }
    return best;
  }

  // The connection's descriptor, found the first time one of its requests arrives.
  int connection_fd(size_t id, int remote_port) {
    {
      // The lock is dropped before the /proc scan so that other requests can go on. Only the
      // connection's own thread fills in its entry, so nothing else can set it in between.
      std::lock_guard lock(mutex);
      const auto it = connection_fds.find(id);
      if (it != connection_fds.end() && it->second >= 0) return it->second;
    }
    const int fd = duplicate_connection(port, remote_port);
    std::lock_guard lock(mutex);
    // A failed search stores -1, and the next request on the connection searches again.
    connection_fds[id] = fd;
    // The destructor may have gone through the descriptors while the scan ran. Without this check,
    // that connection would miss its shutdown.
    if (stopping && fd >= 0) shutdown(fd, SHUT_RDWR);
    return fd;
  }

  // Called on the connection's thread once httplib is done with it. Closing and erasing under one
  // lock keeps the destructor from shutting down a descriptor number that has since been reused.
  void connection_ended(size_t id) {
    std::lock_guard lock(mutex);
    const auto it = connection_fds.find(id);
    if (it == connection_fds.end()) return;
    if (it->second >= 0) close(it->second);
    connection_fds.erase(it);
  }

  // Waits until the predicate holds or the server stops; true when it held.
  template <class Predicate>
  bool wait_unless_stopping(std::unique_lock<std::mutex>& lock, Predicate ready) {
    changed.wait(lock, [&] { return stopping || ready(); });
    // Stopping wins over a ready predicate: if both hold on waking, the result is false.
    return !stopping;
  }

  // Tries the queue, then the handler, then the last answer, then 404. With "1" and "2" queued and
  // no handler, the requests get "1", "2", "2" and so on.
  Answer choose(const Request& request) {
    Handler handler;
    {
      std::unique_lock lock(mutex);
      Route* r = match(request.method, request.path);
      if (r && !r->queue.empty()) {
        r->last = std::move(r->queue.front());
        r->queue.pop_front();
        // Returned by value, because the route may change or move once the lock is released.
        return *r->last;
      }
      if (r && r->handler) {
        // Copied so that it runs after the lock is released. A handler may therefore call the
        // server's own methods without deadlock, but several connections may run it at the same
        // time.
        handler = r->handler;
      } else if (r && r->last) {
        return *r->last;
      } else {
        return Answer::text("no fake route for " + request.method + " " + request.path, 404);
      }
    }
    return handler(request);
  }

  // False when the answer must not be given: the server stops.
  bool pass_gate(const std::string& name) {
    std::unique_lock lock(mutex);
    auto& gate = gates[name];
    ++gate.held;
    changed.notify_all();
    // The wait gives up the lock while asleep, and each woken thread checks permits again under
    // it. With three held and one permit, the first to wake lowers permits to 0 and the other two
    // go back to sleep.
    const bool passed = wait_unless_stopping(lock, [&] { return gate.permits > 0; });
    --gate.held;
    if (passed) --gate.permits;
    return passed;
  }

  bool wait_delay(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so the negation gives true when the full delay
    // passed and false when the server stopped. Other signals do not shorten the delay.
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }

  void wait_silently(int fd) {
    std::unique_lock lock(mutex);
    // A closing client does not signal the condition variable, so the socket is polled every 10
    // ms, while stopping wakes the wait directly. With no descriptor, only stopping ends it.
    while (!stopping && !(fd >= 0 && peer_closed(fd))) {
      changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  void serve(const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    // For "/q?x=1" the path is "/q" and the raw query "x=1". Without a "?" the position is npos,
    // and substr then takes the whole target as the path.
    const auto question = in.target.find('?');
    request.path = in.target.substr(0, question);
    if (question != std::string::npos) request.raw_query = in.target.substr(question + 1);
    request.query = base::form_decode(request.raw_query);
    for (const auto& [name, value] : in.headers) {
      if (!added_by_httplib(name)) request.headers.emplace_back(name, value);
    }
    request.body = in.body;
    request.time = std::chrono::steady_clock::now();
    request.connection = current_connection;
    const int fd = connection_fd(current_connection, in.remote_port);

    {
      // Logged before an answer is chosen, so a test can wait for a request that is still held.
      // The peak is updated under the same lock as the count.
      std::lock_guard lock(mutex);
      log.push_back(request);
      peak = std::max(peak, ++in_flight);
      changed.notify_all();
    }
    // Lowers the count on each way out of serve(), including a handler that throws. It runs before
    // httplib writes the answer, so a client that has its answer finds its request no longer
    // counted.
    struct Done {
      State& state;
      ~Done() {
        std::lock_guard lock(state.mutex);
        --state.in_flight;
        state.changed.notify_all();
      }
    } done{*this};

    const Answer answer = choose(request);
    // The gate comes first, so the delay starts when the gate lets the answer go. False from
    // either wait means the server is stopping.
    bool give = (answer.gate.empty() || pass_gate(answer.gate)) &&
                (answer.delay.count() <= 0 || wait_delay(answer.delay));
    if (give && answer.action == Answer::Action::silent) {
      wait_silently(fd);
      give = false;
    }
    // Reached on stopping, after a silent wait and for a drop. shutdown() acts on the connection
    // itself, so it also cuts httplib's own descriptor, which close() on the duplicate would not
    // do.
    if (!give || answer.action == Answer::Action::drop) {
      // Nothing reaches the client: httplib's attempt to answer fails on the closed socket.
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
      return;
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    // An empty content_type sends the body without set_content, which would add a Content-Type
    // header.
    if (answer.content_type.empty()) {
      out.body = answer.body;
    } else {
      out.set_content(answer.body, answer.content_type);
    }
  }
};

namespace {

// One thread per connection, so held and silent requests never starve the others; counts the
// connections and tags each thread with its connection's number.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(FakeServer::State& state) : state_(state) {}

  // httplib calls this once for each accepted connection, and fn serves that connection to its
  // end. The id is taken here, so ids follow the order of acceptance.
  void enqueue(std::function<void()> fn) override {
    size_t id;
    {
      std::lock_guard lock(state_.mutex);
      id = ++state_.accepted;
      state_.connection_fds[id] = -1;
      state_.changed.notify_all();
    }
    std::lock_guard lock(mutex_);
    reap();
    // Shared between the thread and its list entry, because Worker objects move when the vector
    // grows and a pointer to a field would not stay valid.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, id, fn = std::move(fn), finished] {
                          current_connection = id;
                          fn();
                          state_.connection_ended(id);
                          *finished = true;
                        }),
                        finished});
  }

  // httplib calls this when its accept loop ends. The joins return only if held and silent
  // requests can finish, so stopping must be set by then. The workers do not take mutex_, so
  // joining under it cannot deadlock.
  void shutdown() override {
    std::lock_guard lock(mutex_);
    for (auto& worker : threads_) worker.thread.join();
    threads_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  // Needs mutex_ held. Threads past their last step are joined before they are erased, since
  // destroying a joinable std::thread ends the process.
  void reap() {
    std::erase_if(threads_, [](Worker& worker) {
      if (!*worker.finished) return false;
      worker.thread.join();
      return true;
    });
  }

  FakeServer::State& state_;
  std::mutex mutex_;
  std::vector<Worker> threads_;
};

}  // namespace

// Binds before it starts the listener, so the port is known to every thread that reads it, and
// returns once the accept loop runs. Throws if no port could be bound.
FakeServer::FakeServer() : state_(std::make_unique<State>()) {
  // A client that gave up must not kill the test process when an answer is written.
  std::signal(SIGPIPE, SIG_IGN);
  State& s = *state_;
  s.server.new_task_queue = [&s] { return new ConnectionThreads(s); };
  // Without it Nagle's algorithm holds the body behind the headers for a delayed ACK.
  s.server.set_tcp_nodelay(true);
  // httplib closes a kept-alive connection after a set number of requests or idle seconds. With
  // limits this high, a client can stay on one connection for a whole test.
  s.server.set_keep_alive_max_count(1'000'000);
  s.server.set_keep_alive_timeout(60);
  const auto serve = [&s](const httplib::Request& in, httplib::Response& out) { s.serve(in, out); };
  // The pattern matches every path, which leaves the choice of route to match().
  s.server.Get(".*", serve);
  s.server.Post(".*", serve);
  s.server.Put(".*", serve);
  s.server.Patch(".*", serve);
  s.server.Delete(".*", serve);
  s.server.Options(".*", serve);
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("the fake server could not listen on 127.0.0.1");
  s.listener = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  State& s = *state_;
  {
    // Set under the lock so that a waiting thread cannot check the flag, miss the change and then
    // sleep through the signal.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Idle keep-alive connections would otherwise hold their threads for the keep-alive time.
    for (const auto& [id, fd] : s.connection_fds) {
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
  }
  s.changed.notify_all();
  // Ends the accept loop. The listener thread then shuts down the task queue, which joins the
  // connection threads, so after the join below none of them still uses State.
  s.server.stop();
  s.listener.join();
}

int FakeServer::port() const { return state_->port; }

std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeServer::on(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->route(std::move(method), std::move(path), false).queue.push_back(std::move(answer));
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  // A later handler for the same route replaces the earlier one, whereas answers add up.
  state_->route(std::move(method), std::move(path), false).handler = std::move(handler);
}

void FakeServer::on_prefix(std::string method, std::string prefix, Answer answer) {
  std::lock_guard lock(state_->mutex);
  // The prefix flag is part of the route's key, so an exact "/p/" and a prefix "/p/" have separate
  // queues.
  state_->route(std::move(method), std::move(prefix), true).queue.push_back(std::move(answer));
}

void FakeServer::on_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->route(std::move(method), std::move(prefix), true).handler = std::move(handler);
}

std::vector<Request> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

size_t FakeServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

bool FakeServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= n; });
}

size_t FakeServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

size_t FakeServer::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

size_t FakeServer::peak_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

size_t FakeServer::held(std::string_view gate) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->gates.find(gate);
  // A gate nobody has used counts as 0 and is not created by asking.
  return it == state_->gates.end() ? 0 : it->second.held;
}

bool FakeServer::wait_held(std::string_view gate, size_t n,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Looked up again on each wake, since the gate may first come into being during the wait.
  return state_->changed.wait_for(lock, timeout, [&] {
    const auto it = state_->gates.find(gate);
    return it != state_->gates.end() && it->second.held >= n;
  });
}

void FakeServer::release(std::string_view gate, size_t n) {
  std::lock_guard lock(state_->mutex);
  // Creates the gate if needed, and permits add up, so a release may come before the request it is
  // meant for.
  state_->gates[std::string(gate)].permits += n;
  state_->changed.notify_all();
}

void FakeServer::release_all(std::string_view gate) {
  std::lock_guard lock(state_->mutex);
  auto& g = state_->gates[std::string(gate)];
  // Takes the larger number, not the sum. With 2 held and 1 permit not yet used, permits become 2,
  // which frees both and leaves none for later arrivals.
  g.permits = std::max(g.permits, g.held);
  state_->changed.notify_all();
}

}  // namespace fakes
