/*
 * Runs the interactive sign-in against a local fake token endpoint and a scripted browser.
 * auth::sign_in hands the consent address to FakeBrowser::open, which starts a thread that takes
 * the redirect port and the state from that address and connects back to the sign-in's own
 * listener while sign_in blocks the test thread. The fixture's run joins that thread before a test
 * looks at the replies. The fake server's log, which grows across the cases of one test, shows
 * what was exchanged. The last tests cover the client configuration and the PKCE helpers without a
 * browser round trip.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "auth/auth.h"
#include "auth/pkce.h"
#include "base/error.h"
#include "fakes/fake_server.h"
#include "oauth_fixture.h"

using namespace std::chrono_literals;
using oauth_test::Pairs;

namespace {

// The success reply is compared byte for byte. The length 103 is the body's: 55 for the opening
// tags, 34 for the sentence and 14 for the closing tags, so new wording needs a new number.
const std::string kSignedInReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 103\r\nConnection: close\r\n\r\n"
    "<html><body style=\"font-family:system-ui;padding:40px\">Signed in. You can close this tab."
    "</body></html>";
// Expected when a request names no state at all; a state that is present but wrong gets a 400
// instead.
const std::string kNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A connected TCP socket to 127.0.0.1:port, or -1 when nothing listens there.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A refused connection is an ordinary result here, since the tests use it to see that the
  // listener is gone. The descriptor is closed first so that repeated probes don't pile up.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A loopback port nothing listens on.
int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0 from the zeroed structure, so bind lets the kernel pick a free port and
  // getsockname reads it back. The socket never listens, and the number stays good only until
  // something else binds it.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Stands in for the user's browser: takes the consent page's address and, on a thread of its own,
// plays a script of requests against the redirect address it names.
class FakeBrowser final : public platform::UrlOpener {
 public:
  using Script = std::function<void(FakeBrowser&)>;
  explicit FakeBrowser(Script script) : script_(std::move(script)) {}
  // Joins in the destructor's body, before the members the script uses are destroyed. Destroying a
  // thread that is still joinable would end the process.
  ~FakeBrowser() override { finish(); }

  // Called by auth::sign_in. The address and its parameters are stored before the thread starts,
  // so the script can read them without the lock. Call it once per browser: assigning over a
  // thread that is still joinable ends the process.
  void open(const std::string& url) override {
    url_ = url;
    size_t q = url.find('?');
    // An address without a '?' gives the decoder an empty string, not the whole address.
    params_ = base::form_decode(q == std::string::npos ? "" : url.substr(q + 1));
    thread_ = std::thread([this] { script_(*this); });
  }

  // Can be called repeatedly, and before open: a thread that was joined or never started is not
  // joinable. That lets both run and the destructor call it.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  bool opened() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  const Pairs& params() const { return params_; }
  std::string param(const std::string& name) const { return oauth_test::value_of(params_, name); }
  int port() const { return std::stoi(param("redirect_uri").substr(strlen("http://127.0.0.1:"))); }

  // One connection: sends the pieces (pausing between them), then reads until the listener closes
  // it. The reply is recorded and returned.
  std::string send(const std::vector<std::string>& pieces) {
    int fd = connect_to(port());
    // The marker keeps a refused connection apart from one that was accepted and closed without a
    // reply, which records an empty string.
    if (fd < 0) return record("<refused>");
    // MSG_NOSIGNAL matters when the listener has already closed its end: the write then returns an
    // error instead of raising SIGPIPE, which would kill the test process.
    for (size_t i = 0; i < pieces.size(); ++i) {
      // The pause lets the previous piece travel by itself, so the listener has to join the
      // request from several reads.
      if (i > 0) std::this_thread::sleep_for(50ms);
      ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    std::string reply;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Each wait is bounded at 20 seconds, longer than the limits the fixture gives the sign-in, so
    // a connection left open can't hang the test. A recv of 0 is the listener's close; what
    // arrived before it is kept.
    while (poll(&p, 1, 20'000) > 0) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return record(reply);
  }
  std::string get(const std::string& target) {
    return send({"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n"});
  }
  // The redirect back from the consent page with this query.
  std::string redirect(const std::string& query) { return get("/?" + query); }
  std::string state_pair() const { return "state=" + param("state"); }

  // Returns a copy, since the script's thread may still be adding. The list is in the order the
  // connections ended and is complete only after finish.
  std::vector<std::string> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::string record(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(reply);
    return reply;
  }

  Script script_;
  std::string url_;
  Pairs params_;
  std::thread thread_;
  // Guards replies_ alone; the address and its parameters are set before the second thread exists.
  std::mutex mutex_;
  std::vector<std::string> replies_;
};

// A complete answer. The refresh token is a required part of it: a case below shows that sign-in
// fails without one.
constexpr const char* kGoodTokens =
    R"({"access_token":"ya29.access","expires_in":3599,"refresh_token":"1//refresh","scope":"https://mail.google.com/","token_type":"Bearer"})";

class SignIn : public ::testing::Test {
 protected:
  // Runs a sign-in with this browser script; the error text when it fails.
  std::optional<std::string> run(FakeBrowser& browser) {
    // Both paths join the browser, because sign_in can return or throw while the script is still
    // reading its last reply. On failure result keeps its earlier value, and exceptions other than
    // base::Error pass through to the test.
    try {
      result = auth::sign_in(http, endpoints, browser, limits);
      browser.finish();
      return std::nullopt;
    } catch (const base::Error& e) {
      browser.finish();
      return e.text();
    }
  }

  // The latest token request's form, from the fake's log.
  Pairs token_form() const {
    // The log covers the whole test, so each later match replaces the one before. With no token
    // request the form stays empty.
    Pairs form;
    for (const auto& r : google.requests()) {
      if (r.path == "/token") form = base::form_decode(r.body);
    }
    return form;
  }
  // Counts from the start of the test, so tests with several cases compare it with a count taken
  // before each run.
  size_t token_requests() const {
    size_t n = 0;
    for (const auto& r : google.requests()) n += r.path == "/token";
    return n;
  }

  oauth_test::ClientEnv env;
  // Has to be declared before endpoints, whose initializer asks the running server for its
  // address.
  fakes::FakeServer google;
  base::HttpClient http{base::HttpClient::Options{}};
  gmail::Endpoints endpoints = oauth_test::endpoints_at(google.base_url());
  auth::SignInLimits limits{3'000ms, 300ms};
  auth::SignInResult result;
};

TEST_F(SignIn, ExchangesTheCodeWithTheVerifierAndTellsTheBrowser) {
  google.on("POST", "/token", fakes::Answer::json(kGoodTokens));
  // The code is sent in encoded form: %2F stands for a slash and + for a space, so
  // "4%2F0AbC-d_e+f" must reach the exchange as "4/0AbC-d_e f".
  FakeBrowser browser([](FakeBrowser& b) { b.redirect(b.state_pair() + "&code=4%2F0AbC-d_e+f"); });
  // The two clock readings around the call bracket the unknown moment from which the expiry is
  // computed.
  auto before = std::chrono::system_clock::now();
  ASSERT_EQ(run(browser), std::nullopt);
  auto after = std::chrono::system_clock::now();

  // The consent page's address.
  EXPECT_EQ(browser.url().rfind(endpoints.authorization + "?client_id=", 0), 0u) << browser.url();
  // Looks at the raw address, because after decoding a space written as + can't be told from one
  // written as %20.
  EXPECT_NE(browser.url().find("&prompt=consent+select_account"), std::string::npos);
  // Comparing the whole list of keys also catches parameters that are extra, repeated or out of
  // order.
  EXPECT_EQ(oauth_test::keys_of(browser.params()),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                      "code_challenge", "code_challenge_method", "state",
                                      "access_type", "prompt"}));
  EXPECT_EQ(browser.param("client_id"), oauth_test::kClientId);
  // port() is read from this same parameter, so the comparison really checks that nothing, not
  // even a slash, follows the port.
  EXPECT_EQ(browser.param("redirect_uri"), "http://127.0.0.1:" + std::to_string(browser.port()));
  EXPECT_EQ(browser.param("response_type"), "code");
  EXPECT_EQ(browser.param("scope"), "https://mail.google.com/");
  EXPECT_EQ(browser.param("code_challenge_method"), "S256");
  EXPECT_EQ(browser.param("access_type"), "offline");
  EXPECT_EQ(browser.param("prompt"), "consent select_account");
  // 43 characters is the length of 32 bytes in unpadded base64: 4 * 32 / 3, rounded up.
  EXPECT_EQ(browser.param("state").size(), 43u);

  // The exchange: one form POST whose verifier hashes to the challenge the browser carried.
  ASSERT_EQ(token_requests(), 1u);
  EXPECT_EQ(google.requests()[0].header("content-type"), "application/x-www-form-urlencoded");
  Pairs form = token_form();
  EXPECT_EQ(oauth_test::keys_of(form),
            (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier",
                                      "grant_type", "redirect_uri"}));
  EXPECT_EQ(oauth_test::value_of(form, "client_id"), oauth_test::kClientId);
  EXPECT_EQ(oauth_test::value_of(form, "client_secret"), oauth_test::kClientSecret);
  EXPECT_EQ(oauth_test::value_of(form, "code"), "4/0AbC-d_e f");
  EXPECT_EQ(oauth_test::value_of(form, "grant_type"), "authorization_code");
  EXPECT_EQ(oauth_test::value_of(form, "redirect_uri"), browser.param("redirect_uri"));
  std::string verifier = oauth_test::value_of(form, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"),
            std::string::npos);
  // The challenge went out through the browser and the verifier directly to the token endpoint;
  // the hash is what ties the two requests together.
  EXPECT_EQ(oauth_test::sha256_base64url(verifier), browser.param("code_challenge"));
  // The state is visible in the browser's address and the verifier must not be, so one random
  // token can't serve as both.
  EXPECT_NE(verifier, browser.param("state"));

  EXPECT_EQ(result.access_token, "ya29.access");
  EXPECT_EQ(result.refresh_token, "1//refresh");
  // The lifetime of 3599 seconds less a margin of 60 gives 3539, so a token counts as expired a
  // minute early.
  EXPECT_GE(result.expiry, before + 3539s);
  EXPECT_LE(result.expiry, after + 3539s);

  EXPECT_EQ(browser.replies(), std::vector<std::string>{kSignedInReply});
  EXPECT_EQ(connect_to(browser.port()), -1) << "the listener outlived the sign-in";
}

// Requests that are not this sign-in's redirect are answered or dropped, and the sign-in goes on
// waiting for the real one.
TEST_F(SignIn, KeepsWaitingPastRequestsThatAreNotTheRedirect) {
  struct Case {
    const char* name;
    std::function<std::string(FakeBrowser&)> request;
    std::string reply_start;  // "" = closed without a reply
  };
  // The first three name no state. The wrong state is 43 characters long like a real one, so its
  // length can't give it away. The last three never deliver a complete request line with a target,
  // and one of them is dropped although it carries the right state.
  const Case cases[] = {
      {"page icon", [](FakeBrowser& b) { return b.get("/favicon.ico"); }, kNotFoundReply},
      {"no query", [](FakeBrowser& b) { return b.get("/"); }, kNotFoundReply},
      {"missing state", [](FakeBrowser& b) { return b.redirect("code=stray"); }, kNotFoundReply},
      {"wrong state",
       [](FakeBrowser& b) { return b.redirect("state=" + std::string(43, 'A') + "&code=stray"); },
       "HTTP/1.1 400 Bad Request\r\n"},
      {"silent connection", [](FakeBrowser& b) { return b.send({}); }, ""},
      {"request line without its end",
       [](FakeBrowser& b) { return b.send({"GET /?" + b.state_pair() + "&code=stray HTTP/1.1"}); },
       ""},
      {"no request target", [](FakeBrowser& b) { return b.send({"GET\r\n\r\n"}); }, ""},
  };
  // This one answer serves all the runs below.
  google.on("POST", "/token", fakes::Answer::json(kGoodTokens));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t tokens_before = token_requests();
    // The stray request is finished before the real redirect opens a second connection, which
    // fixes the order of the two recorded replies.
    FakeBrowser browser([&c](FakeBrowser& b) {
      c.request(b);
      b.redirect(b.state_pair() + "&code=real");
    });
    ASSERT_EQ(run(browser), std::nullopt);
    auto replies = browser.replies();
    ASSERT_EQ(replies.size(), 2u);
    // An empty expectation needs an exact comparison, because every string starts with the empty
    // one.
    if (c.reply_start.empty()) {
      EXPECT_EQ(replies[0], "");
    } else {
      EXPECT_EQ(replies[0].rfind(c.reply_start, 0), 0u) << replies[0];
    }
    EXPECT_EQ(replies[0].find("Signed in"), std::string::npos);
    EXPECT_EQ(replies[1], kSignedInReply);
    EXPECT_EQ(token_requests(), tokens_before + 1);
    EXPECT_EQ(oauth_test::value_of(token_form(), "code"), "real")
        << "only the real redirect's code is exchanged";
  }
}

// Redirects in unusual shapes that still carry the state and code.
TEST_F(SignIn, ReadsTheRedirectInAnyShapeItArrives) {
  // The pieces are built by a function because the state is known only once the browser has been
  // opened.
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const std::string& state_pair)> pieces;
  };
  // The first case breaks the line four characters into the state's value and again between
  // carriage return and line feed. The second never ends its line, but the target is complete
  // before the filler begins. In the third a code outweighs an error, and the first of two codes
  // counts.
  const Case cases[] = {
      {"request line over several segments",
       [](const std::string& s) {
         return std::vector<std::string>{"GET /?" + s.substr(0, 10), s.substr(10) + "&code=real",
                                         " HTTP/1.1\r", "\nHost: 127.0.0.1\r\n\r\n"};
       }},
      {"20,000 bytes without a line end",
       [](const std::string& s) {
         return std::vector<std::string>{"GET /?" + s + "&code=real HTTP/1.1 " +
                                         std::string(20'000, 'x')};
       }},
      {"code and error together",
       [](const std::string& s) {
         return std::vector<std::string>{"GET /?error=access_denied&" + s +
                                         "&code=real&code=second HTTP/1.1\r\n\r\n"};
       }},
  };
  google.on("POST", "/token", fakes::Answer::json(kGoodTokens));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser browser([&c](FakeBrowser& b) { b.send(c.pieces(b.state_pair())); });
    ASSERT_EQ(run(browser), std::nullopt);
    EXPECT_EQ(browser.replies(), std::vector<std::string>{kSignedInReply});
    EXPECT_EQ(oauth_test::value_of(token_form(), "code"), "real");
  }
}

// Outcomes that end the sign-in with an error: the browser is never told it signed in, no secret
// reaches the error, and the port is closed.
TEST_F(SignIn, FailsWithoutClaimingSuccess) {
  struct Case {
    const char* name;
    std::optional<fakes::Answer> token_answer;  // none: no token request expected
    std::function<std::string(FakeBrowser&)> redirect;
    std::string error;  // the error text, or its start when it ends in "*"
    bool token_endpoint_down = false;
  };
  auto good = [](FakeBrowser& b) { return b.redirect(b.state_pair() + "&code=the-code"); };
  // The first two cases end at the redirect, the next ones at the token exchange. The last has a
  // target with no leading slash and a number above 65535, the highest port, and fails before any
  // exchange.
  const Case cases[] = {
      {"access denied", std::nullopt,
       [](FakeBrowser& b) { return b.redirect("error=access_denied&" + b.state_pair()); },
       "sign-in cancelled: access_denied"},
      {"neither code nor error", std::nullopt,
       [](FakeBrowser& b) { return b.redirect(b.state_pair()); }, "sign-in cancelled: "},
      {"token endpoint fails", fakes::Answer::json(R"({"error":"internal"})", 500), good,
       "the token endpoint answered HTTP 500 Internal Server Error"},
      {"token endpoint refuses the code",
       fakes::Answer::json(R"({"error":"invalid_grant","error_description":"Bad Request"})", 400),
       good, "the token endpoint answered HTTP 400 Bad Request"},
      {"no refresh token", fakes::Answer::json(R"({"access_token":"ya29.x","expires_in":3599})"),
       good, "Google returned no refresh token"},
      {"answer that is no token response",
       fakes::Answer::json(R"({"access_token":"ya29.x","expires_in":"soon"})"), good,
       "the token endpoint's answer isn't a valid token response"},
      {"token endpoint unreachable", std::nullopt, good, "*", true},
      {"target that is no address", std::nullopt,
       [](FakeBrowser& b) {
         return b.send({"GET :99999/?" + b.state_pair() + "&code=the-code HTTP/1.1\r\n\r\n"});
       },
       "the browser's redirect isn't a valid address: *"},
  };
  // Kept aside because each round sets endpoints.token anew; without it the unreachable address
  // would carry over into the next case.
  const std::string token_endpoint = endpoints.token;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t tokens_before = token_requests();
    if (c.token_answer) google.on("POST", "/token", *c.token_answer);
    endpoints.token = c.token_endpoint_down
                          ? "http://127.0.0.1:" + std::to_string(unused_port()) + "/token"
                          : token_endpoint;
    FakeBrowser browser([&c](FakeBrowser& b) { c.redirect(b); });
    std::optional<std::string> error = run(browser);
    ASSERT_NE(error, std::nullopt);
    // The expected text must not be empty, since back() needs a last character. A lone "*" leaves
    // an empty prefix, which accepts any error text.
    if (c.error.back() == '*') {
      EXPECT_EQ(error->rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << *error;
    } else {
      EXPECT_EQ(*error, c.error);
    }
    // An answer from an earlier case may still be registered, so the count is what shows that no
    // request was made. The unreachable case adds none either, as its request goes to another
    // port.
    EXPECT_EQ(token_requests(), tokens_before + (c.token_answer ? 1 : 0));
    ASSERT_EQ(browser.replies().size(), 1u);
    std::string reply = browser.replies()[0];
    EXPECT_EQ(reply.find("Signed in"), std::string::npos) << reply;
    // A failed exchange can show up on this page only if the redirect is answered after the
    // exchange has ended. Replying as soon as the code arrives would break this.
    EXPECT_NE(reply.find("Sign-in failed"), std::string::npos) << reply;
    // "ya29.x" is the access token in two of the answers above, so an error that quotes the answer
    // it couldn't use would be caught here.
    for (const std::string& secret :
         {std::string(oauth_test::kClientSecret), std::string("the-code"),
          oauth_test::value_of(token_form(), "code_verifier"), std::string("ya29.x")}) {
      EXPECT_EQ(error->find(secret), std::string::npos) << "secret in the error: " << *error;
    }
    EXPECT_EQ(connect_to(browser.port()), -1) << "the listener outlived the sign-in";
  }
}

TEST_F(SignIn, TimesOutCountingFromTheBrowsersOpening) {
  limits.wait = 600ms;
  // The wrong state is answered and waited past; nothing else comes.
  FakeBrowser browser([](FakeBrowser& b) { b.redirect("state=stale&code=old"); });
  // Spends 400 ms before passing the address on, so that time spent opening the browser can be
  // told apart from time spent waiting for the redirect.
  struct SlowOpener final : platform::UrlOpener {
    explicit SlowOpener(FakeBrowser& b) : browser(b) {}
    void open(const std::string& url) override {
      std::this_thread::sleep_for(400ms);
      browser.open(url);
    }
    FakeBrowser& browser;
  } opener(browser);
  auto start = std::chrono::steady_clock::now();
  try {
    auth::sign_in(http, endpoints, opener, limits);
    FAIL() << "signed in without a redirect";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "sign-in timed out: deadline has elapsed");
  }
  // 400 ms of opening plus 600 ms of waiting make 1000 ms. A wait counted from the call itself
  // would end after about 600. The steady clock keeps clock adjustments out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  // sign_in was called directly here, not through run, so the test has to join the browser itself.
  browser.finish();
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_EQ(connect_to(browser.port()), -1);
}

TEST_F(SignIn, FailsAtOnceWhenTheBrowserCannotBeOpened) {
  // Throws an error with a cause inside; the expected text shows the two joined by a colon.
  struct BrokenOpener final : platform::UrlOpener {
    void open(const std::string&) override {
      throw base::Error("couldn't open the browser", base::Error("no handler"));
    }
  } opener;
  try {
    auth::sign_in(http, endpoints, opener, limits);
    FAIL() << "signed in without a browser";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "couldn't open the browser: no handler");
  }
}

TEST(SignInClient, FailsAtOnceWhenNoOAuthClientIsConfigured) {
  // With both variables unset, client() reports only what was built in. A build that has a client
  // can't show this failure, hence the skip.
  oauth_test::ClientEnv env(std::nullopt, std::nullopt);
  if (!auth::client().id.empty()) GTEST_SKIP() << "this build has an OAuth client built in";
  // Covers unset, empty and half-set variables: an id without a secret counts as no client. The
  // first entry spells out its type because the bare braces after it have none to deduce from.
  for (auto [id, secret] : {std::pair<const char*, const char*>{nullptr, nullptr},
                            {"", ""},
                            {oauth_test::kClientId, ""}}) {
    oauth_test::ClientEnv::put("GOOGLE_CLIENT_ID",
                               id ? std::optional<std::string>(id) : std::nullopt);
    oauth_test::ClientEnv::put("GOOGLE_CLIENT_SECRET",
                               secret ? std::optional<std::string>(secret) : std::nullopt);
    FakeBrowser browser([](FakeBrowser&) {});
    base::HttpClient http{base::HttpClient::Options{}};
    try {
      auth::sign_in(http, gmail::Endpoints{}, browser);
      FAIL() << "signed in without a client";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.text(),
                "No OAuth client is configured: set GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET, or "
                "build with ZARVO_GOOGLE_CLIENT_ID and ZARVO_GOOGLE_CLIENT_SECRET");
    }
    // The check has to come before the browser is opened, or the user would see a consent page
    // that can't work.
    EXPECT_FALSE(browser.opened());
  }
}

TEST(SignInClient, EnvironmentOverridesTheBuiltInValuesUnlessEmptyOrNotUtf8) {
  oauth_test::ClientEnv unset(std::nullopt, std::nullopt);
  // Read while both variables are unset, so it holds the fallback values, which may be empty.
  const auth::Client built_in = auth::client();
  {
    oauth_test::ClientEnv env("env-id", "env-secret");
    EXPECT_EQ(auth::client().id, "env-id");
    EXPECT_EQ(auth::client().secret, "env-secret");
  }
  // The bytes ff and fe never occur in UTF-8, so the second value can't be read as text and is
  // passed over like an empty one.
  for (const char* ignored : {"", "\xff\xfe"}) {
    oauth_test::ClientEnv env(ignored, ignored);
    EXPECT_EQ(auth::client().id, built_in.id);
    EXPECT_EQ(auth::client().secret, built_in.secret);
  }
}

TEST(Pkce, ChallengeIsTheUnpaddedUrlSafeSha256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(auth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string a = auth::random_token(), b = auth::random_token();
  EXPECT_EQ(a.size(), 43u);
  // These are the characters that standard base64 has and the unpadded URL-safe form lacks; in a
  // query they would need escaping.
  EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
