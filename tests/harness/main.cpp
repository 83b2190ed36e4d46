// zarvo-harness: the real core behind the page's bridge, over HTTP on 127.0.0.1, for tests that
// drive the page in a browser.
//
//   zarvo-harness [--port N] [--demo] [--data-dir DIR] [--gmail URL] [--account EMAIL]...
//                 [--refresh-token EMAIL=TOKEN]... [--ai URL] [--keyring]
//
// --port 0 (the default) takes any free port. --demo (or ZARVO_DEMO in the environment) runs on
// the demo data, as the program does. Otherwise the accounts are the databases of
// DIR/accounts (loaded as at start-up) plus one empty in-memory store per --account that has a
// --refresh-token or when there is no --gmail (refresh tokens come from an in-memory keychain,
// empty at start but for each --refresh-token). --gmail points the Gmail and OAuth addresses at a
// server such as the tests' fake and gives the core a browser stand-in that loads the consent
// page in the background and follows its redirect back to the sign-in's listener, picking the
// account through login_hint: every other --account and every account loaded from DIR signs in
// that way at start, into a database of DIR, so a restart on the same DIR keeps the mail and the
// queue. The data directory defaults to a fresh temporary folder, removed at exit; opened
// attachments are saved to its "Downloads" folder, and nothing is opened or revealed. --ai
// points every AI provider's host at a server such as the tests' fake (zarvo-fakes). Once it
// listens it prints "listening on http://127.0.0.1:<port>". --keyring keeps refresh tokens and
// API keys in the Secret Service of the session bus, as the program does, in place of the
// in-memory keychain.
//
//   GET  /<path>                 the page's files, from the same asset table as the window;
//                                the page also loads /harness/http-bridge.js, the bridge over
//                                the two routes below, which the window's bundle doesn't have
//   POST /ipc/<command>          JSON arguments in, 200 with the JSON result or 400 with the
//                                error text; the same access check and dispatcher as the window
//   GET  /events                 server-sent events: "event: <name>" and "data: <JSON payload>"
//                                for every emit, after a first ": ready" comment
//   POST /test/emit/<name>       test only: emits <name> with the JSON body as its payload
//
// Every request whose Host is not 127.0.0.1:<port>, or whose Origin is another site's, or that
// the browser says came from another origin (Sec-Fetch-Site), is refused with 403, so that no
// page in a browser on this machine can drive the core and a message frame's relative addresses
// reach nothing, as in the window. The one exception is the message frames' script, which the
// page's sandboxed frames (origin "null") load: a static file, whatever the Origin. The page's
// policy names this address where the window's names its own origin, so that the frames run
// that script in every engine.
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/dispatch.h"
#include "app/startup.h"
#include "auth/auth.h"
#include "base/file.h"
#include "base/http.h"
#include "base/runtime.h"
#include "core/app.h"
#include "db/db.h"
#include "platform/assets.h"
#include "platform/bridge.h"
#include "platform/context.h"
#include "platform/linux/secret_keychain.h"
#include "platform/memory_keychain.h"
#include "sync/sync.h"

namespace {

struct Options {
  int port = 0;
  bool demo = false;
  bool keyring = false;
  std::string data_dir;
  bool temporary = false;  // data_dir was made for this run
  std::string gmail;
  std::string ai;
  std::vector<std::string> accounts;
  std::vector<std::pair<std::string, std::string>> refresh_tokens;  // (email, token)
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--demo") {
      o.demo = true;
      continue;
    }
    if (a == "--keyring") {
      o.keyring = true;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
    if (a == "--port") {
      o.port = std::stoi(argv[++i]);
    } else if (a == "--data-dir") {
      o.data_dir = argv[++i];
    } else if (a == "--gmail") {
      o.gmail = argv[++i];
    } else if (a == "--ai") {
      o.ai = argv[++i];
    } else if (a == "--account") {
      o.accounts.push_back(argv[++i]);
    } else if (a == "--refresh-token") {
      std::string pair = argv[++i];
      size_t eq = pair.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--refresh-token needs EMAIL=TOKEN");
      o.refresh_tokens.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  if (std::getenv("ZARVO_DEMO")) o.demo = true;
  if (o.data_dir.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarvo-harness-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    o.data_dir = pattern;
    o.temporary = true;
  }
  return o;
}

bool has_refresh_token(const Options& o, const std::string& email) {
  return std::any_of(o.refresh_tokens.begin(), o.refresh_tokens.end(),
                     [&](const auto& pair) { return pair.first == email; });
}

// The core's state for this run, built as start-up builds it, plus the --account stores.
std::shared_ptr<State> harness_state(const Options& o, platform::Keychain& keychain,
                                     const std::string& service, std::vector<StoreFile>& opening) {
  base::make_private_dir(o.data_dir);
  auto state = build_state(o.data_dir, o.demo, keychain, service, opening);
  if (!o.demo) {
    for (const auto& email : o.accounts) {
      if (o.gmail.empty() || has_refresh_token(o, email)) {
        state->add(Account::create(email, db::open(":memory:")));
      }
    }
  }
  return state;
}

// Every emit, fanned out to the open /events streams.
class Events {
 public:
  struct Stream {
    std::deque<std::string> pending;
  };

  std::shared_ptr<Stream> open() {
    auto s = std::make_shared<Stream>();
    s->pending.push_back(": ready\n\n");
    std::lock_guard lock(mutex_);
    streams_.insert(s);
    return s;
  }
  void close(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(mutex_);
    streams_.erase(s);
  }
  void emit(const std::string& name, const base::Json& payload) {
    std::string text = "event: " + name + "\ndata: " + base::dump_json(payload) + "\n\n";
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) s->pending.push_back(text);
    cv_.notify_all();
  }
  // The stream's next texts, waiting a little for some; empty when there are none yet.
  std::string take(const std::shared_ptr<Stream>& s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(500),
                 [&] { return !s->pending.empty() || stopping_; });
    std::string out;
    for (auto& t : s->pending) out += t;
    s->pending.clear();
    return out;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

// The user's browser at sign-in: loads the consent page on a thread of its own, picking the
// account through login_hint, and follows the redirect back to the loopback listener.
class ConsentBrowser : public platform::UrlOpener {
 public:
  void pick(std::string address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
  }

  void open(const std::string& url) override {
    std::string address;
    {
      std::lock_guard lock(mutex_);
      address = address_;
    }
    const size_t path_at = url.find('/', url.find("//") + 2);
    const std::string origin = url.substr(0, path_at);
    const std::string target =
        url.substr(path_at) + "&" + base::form_encode({{"login_hint", address}});
    std::thread([origin, target] {
      httplib::Client client(origin);
      client.set_follow_location(true);
      client.set_url_encode(false);  // the address is encoded already; "+" stays a space
      client.set_read_timeout(10, 0);
      auto res = client.Get(target);
      if (!res || res->status != 200) {
        std::fprintf(
            stderr, "zarvo-harness: the consent page failed: %s\n",
            res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
      }
    }).detach();
  }

 private:
  std::mutex mutex_;
  std::string address_;
};

// Signs each address in through the browser stand-in, one after another, as add_account does.
bool sign_in_all(App& app, ConsentBrowser& browser, const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    browser.pick(address);
    std::promise<std::pair<bool, std::string>> answer;
    command_handler(app,
                    Call{"add_account", base::Json::object(), [&answer](bool ok, std::string text) {
                           answer.set_value({ok, std::move(text)});
                         }});
    auto [ok, text] = answer.get_future().get();
    if (!ok) {
      std::fprintf(stderr, "zarvo-harness: signing %s in failed: %s\n", address.c_str(),
                   text.c_str());
      return false;
    }
  }
  return true;
}

// The page's policy names the window's origin, where the frame script comes from: a message
// frame's own origin is opaque, so 'self' does not admit it. Served from here, the policy names
// this address instead.
std::string with_own_origin(std::string page, const std::string& origin) {
  const std::string window_origin = "zarvo://localhost";
  const size_t policy = page.find("Content-Security-Policy");
  const size_t end = page.find('>', policy);
  for (size_t at = page.find(window_origin, policy);
       policy != std::string::npos && at != std::string::npos && at < end;
       at = page.find(window_origin, at + origin.size()))
    page.replace(at, window_origin.size(), origin);
  return page;
}

// The shell's own commands: a harness has no window and opens nothing.
class NoWindow : public platform::ShellCommands {
 public:
  void open_url(const std::string&, platform::Reply reply) override { reply(true, "null"); }
  void start_dragging() override {}
  void toggle_maximize() override {}
  void set_badge_count(std::optional<int64_t>) override {}
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarvo-harness: %s\n", e.what());
    return 2;
  }
  // SIGTERM and SIGINT end the server from a thread of their own.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto& context = run::inner();
  // Before the run time, whose threads emit events until it has shut down.
  Events events;
  base::Runtime runtime;
  platform::MemoryKeychain memory;
  platform::SecretKeychain secrets;
  platform::Keychain& keychain =
      options.keyring ? static_cast<platform::Keychain&>(secrets) : memory;
  ConsentBrowser browser;
  Services services;
  services.keychain = &keychain;
  services.identifier = std::string(context.identifier);
  for (const auto& [email, token] : options.refresh_tokens) {
    auth::store_refresh(keychain, services.identifier, email, token);
  }
  platform::RecordingFiles files(std::filesystem::path(options.data_dir) / "Downloads");
  services.files = &files;
  if (!options.gmail.empty()) {
    services.endpoints.gmail_base = options.gmail;
    services.endpoints.authorization = options.gmail + "/o/oauth2/v2/auth";
    services.endpoints.token = options.gmail + "/token";
    services.endpoints.revocation = options.gmail + "/revoke";
    services.browser = &browser;
  }
  std::vector<StoreFile> opening;
  if (!options.ai.empty()) {
    services.ai = {options.ai, options.ai, options.ai, options.ai, options.ai, options.ai};
  }
  App app(
      harness_state(options, keychain, services.identifier, opening), runtime,
      [&events](const std::string& name, const base::Json& payload) { events.emit(name, payload); },
      services);
  open_stores(app, std::move(opening));
  if (!options.gmail.empty() && !options.demo) {
    std::vector<std::string> addresses;
    for (const auto& account : app.state().all()) {
      if (!has_refresh_token(options, account->email())) addresses.push_back(account->email());
    }
    for (const auto& email : options.accounts) {
      if (!has_refresh_token(options, email) &&
          std::find(addresses.begin(), addresses.end(), email) == addresses.end()) {
        addresses.push_back(email);
      }
    }
    if (!sign_in_all(app, browser, addresses)) return 1;
  }
  start_sync_loop(app);
  NoWindow window;
  platform::CommandHandler core = [&app](std::string name, base::Json args, platform::Reply reply) {
    return command_handler(app, Call{std::move(name), std::move(args), std::move(reply)});
  };

  httplib::Server server;
  std::string own;  // 127.0.0.1:<port>, once bound; every handler runs after that
  server.Post(R"(/ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    base::Json args = base::Json::object();
    if (!req.body.empty()) {
      try {
        args = base::parse_json(req.body);
      } catch (const base::Error& e) {
        res.status = 400;
        res.set_content("the arguments are not JSON: " + e.text(), "text/plain; charset=utf-8");
        return;
      }
    }
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto once = std::make_shared<std::once_flag>();
    platform::route_call(context, context.window.label, req.matches[1], std::move(args), window,
                         core, [answer, once](bool ok, std::string text) {
                           std::call_once(*once, [&] { answer->set_value({ok, std::move(text)}); });
                         });
    auto [ok, text] = answer->get_future().get();
    res.status = ok ? 200 : 400;
    // With the charset named, httplib sends the answer as it is: it compresses a bare
    // "application/json", and Brotli at its default quality took 70-90 ms for the 44 KB of a
    // search's 100 rows, a cost the window's own bridge does not have.
    res.set_content(text, ok ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
  });
  server.Post(R"(/test/emit/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      app.emit(req.matches[1], req.body.empty() ? base::Json() : base::parse_json(req.body));
      res.status = 204;
    } catch (const base::Error& e) {
      res.status = 400;
      res.set_content(e.text(), "text/plain");
    }
  });
  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto stream = events.open();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&events, stream](size_t, httplib::DataSink& sink) {
          if (events.stopping()) return false;
          std::string text = events.take(stream);
          if (!text.empty() && !sink.write(text.data(), text.size())) return false;
          return sink.is_writable();
        },
        [&events, stream](bool) { events.close(stream); });
  });
  const std::string bridge = base::read_file(ZARVO_HARNESS_BRIDGE);
  server.Get("/harness/http-bridge.js", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bridge, "text/javascript");
  });
  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    const platform::Asset* asset = platform::find_asset(context, req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
      return;
    }
    std::string body = platform::inflate(*asset);
    if (asset == platform::find_asset(context, "/index.html")) {
      // A classic script in the head runs before the page's modules, as the window's shim does.
      auto first_script = body.find("<script");
      if (first_script != std::string::npos)
        body.insert(first_script, "<script src=\"/harness/http-bridge.js\"></script>\n");
      body = with_own_origin(std::move(body), "http://" + own);
    }
    res.set_content(body, std::string(asset->mime));
  });

  int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : options.port;
  if (port < 0 || (options.port != 0 && !server.bind_to_port("127.0.0.1", port))) {
    std::fprintf(stderr, "zarvo-harness: can't listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  own = "127.0.0.1:" + std::to_string(port);
  server.set_pre_routing_handler([own](const httplib::Request& req, httplib::Response& res) {
    bool frame_script = req.method == "GET" && req.path == "/email-frame.js";
    bool foreign_origin = !frame_script && req.has_header("Origin") &&
                          req.get_header_value("Origin") != "http://" + own;
    // What a message frame asks for besides its script (a relative address in the mail) is
    // no file of the page's, as in the window, where such an address names the app's scheme.
    std::string site = req.get_header_value("Sec-Fetch-Site");
    bool foreign_site = !frame_script && !site.empty() && site != "same-origin" && site != "none";
    if (req.get_header_value("Host") == own && !foreign_origin && !foreign_site)
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("Refused: not from this harness's own address", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  // A signal may come between the line below and the server's start, when stopping it does
  // nothing yet: it is asked again until the listening loop has ended.
  std::atomic<bool> finished = false;
  std::thread stopper([&server, &events, &finished, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    events.stop();
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  server.listen_after_bind();
  finished = true;
  // A server that ended by itself still has the stopper waiting for a signal: it gets one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  runtime.shutdown();
  if (options.temporary) {
    std::error_code ignored;
    std::filesystem::remove_all(options.data_dir, ignored);
  }
  return 0;
}
