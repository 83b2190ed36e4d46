/*
 * Checks how an access token is obtained for a stored account: from the cache while it is valid,
 * otherwise by sending the refresh token from the keychain to a local fake token endpoint. The
 * fixture stores a refresh token before each test and ties the HTTP client, endpoints and keychain
 * together in one TokenSource. Tests then steer by the answers they register and by what they put
 * into the cache or the keychain. The server's request count tells a refresh from a cached answer.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/auth.h"
#include "base/error.h"
#include "fakes/fake_server.h"
#include "oauth_fixture.h"
#include "platform/memory_keychain.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kService = "app.zarvo.test";
constexpr const char* kRefresh = "1//stored-refresh-token";

// Joins the JSON from plain text without escaping, so the arguments must not contain quotes or
// backslashes. The refresh_token member is left out when refresh is empty, which is how a server
// that doesn't rotate the token answers.
std::string token_answer(const std::string& access, int expires_in,
                         const std::string& refresh = "") {
  std::string body = R"({"access_token":")" + access + R"(","expires_in":)" +
                     std::to_string(expires_in) + R"(,"token_type":"Bearer")";
  if (!refresh.empty()) body += R"(,"refresh_token":")" + refresh + "\"";
  return body + "}";
}

class AccessToken : public ::testing::Test {
 protected:
  // Signs the account in by storing its refresh token; without this item access_token fails before
  // it asks the server.
  void SetUp() override { auth::store_refresh(keychain, kService, "a@example.com", kRefresh); }

  std::string token() { return auth::access_token(source, cache, "a@example.com"); }
  // Returns a marker when nothing was thrown, so a comparison with an expected error fails with a
  // readable message.
  std::string failure() {
    try {
      token();
    } catch (const base::Error& e) {
      return e.text();
    }
    return "<no failure>";
  }
  // Counts requests of every kind; in these tests the only ones that reach this server are
  // refreshes.
  size_t refreshes() const { return google.request_count(); }

  oauth_test::ClientEnv env;
  fakes::FakeServer google;
  base::HttpClient http{base::HttpClient::Options{}};
  gmail::Endpoints endpoints = oauth_test::endpoints_at(google.base_url());
  platform::MemoryKeychain keychain;
  // Uses the fields declared above it, so it has to come after them. SetUp fills the keychain
  // later, and the source sees that.
  auth::TokenSource source{http, endpoints, keychain, kService};
  auth::TokenCache cache;
};

TEST_F(AccessToken, RefreshesWithTheStoredTokenAndCachesTheAnswer) {
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.one", 3599)));
  auto before = std::chrono::system_clock::now();
  EXPECT_EQ(token(), "ya29.one");
  auto after = std::chrono::system_clock::now();

  ASSERT_EQ(refreshes(), 1u);
  const fakes::Request request = google.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  oauth_test::Pairs form = base::form_decode(request.body);
  // Compares the complete form in order, so an additional or missing field fails too.
  EXPECT_EQ(form, (oauth_test::Pairs{{"client_id", oauth_test::kClientId},
                                     {"client_secret", oauth_test::kClientSecret},
                                     {"refresh_token", kRefresh},
                                     {"grant_type", "refresh_token"}}));

  auto cached = cache.peek();
  ASSERT_TRUE(cached);
  // As the answer gives 3599 seconds, 3539 means that a margin of 60 has been taken off.
  EXPECT_GE(cached->expiry, before + 3539s);
  EXPECT_LE(cached->expiry, after + 3539s);

  // Answered from memory while valid.
  EXPECT_EQ(token(), "ya29.one");
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(AccessToken, RefreshesOnlyOnceTheCachedTokenHasExpired) {
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.fresh", 3599)));
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point expiry;
    const char* expected;
  };
  // The middle case takes the current time as its expiry. By the time token() compares, the clock
  // has reached it, so a token counts as valid only while its expiry is still ahead.
  for (const Case& c : {Case{"valid for an hour", now + 1h, "ya29.cached"},
                        Case{"expiring now", std::chrono::system_clock::now(), "ya29.fresh"},
                        Case{"expired", now - 1s, "ya29.fresh"}}) {
    SCOPED_TRACE(c.name);
    size_t before = refreshes();
    cache.set({"ya29.cached", c.expiry});
    EXPECT_EQ(token(), c.expected);
    // The expected token also tells how many requests are due: "ya29.fresh" can come only from the
    // server, "ya29.cached" only from memory.
    EXPECT_EQ(refreshes() - before, std::string(c.expected) == "ya29.fresh" ? 1u : 0u);
  }
}

TEST_F(AccessToken, ALifetimeOfAMinuteOrLessIsUsedOnceAndRefreshedNextTime) {
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.short", 60)));
  // Two answers for the same path are served in the order they were registered.
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.shorter", 5)));
  auto before = std::chrono::system_clock::now();
  EXPECT_EQ(token(), "ya29.short");
  ASSERT_TRUE(cache.peek());
  // 60 seconds less the margin of 60 leaves nothing, so the expiry is the moment of the answer:
  // not before the call and not after now. The caller that fetched the token still gets it, but
  // the next call has to refresh.
  EXPECT_LE(cache.peek()->expiry, std::chrono::system_clock::now());
  EXPECT_GE(cache.peek()->expiry, before);
  EXPECT_EQ(token(), "ya29.shorter");
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(AccessToken, ConcurrentCallersShareOneRefresh) {
  fakes::Answer held = fakes::Answer::json(token_answer("ya29.shared", 3599));
  // The gate holds back the answer until release_all, which keeps the first refresh in flight
  // while the second caller starts.
  held.gate = "token";
  google.on("POST", "/token", held);
  std::string first, second;
  std::thread a([&] { first = token(); });
  // Once one request is held, the first caller is known to be the one refreshing; starting b
  // sooner would leave that to chance.
  ASSERT_TRUE(google.wait_held("token", 1));
  std::thread b([&] { second = token(); });
  // Give the second caller time to reach the token lock before the refresh is answered.
  std::this_thread::sleep_for(100ms);
  google.release_all("token");
  a.join();
  b.join();
  EXPECT_EQ(first, "ya29.shared");
  EXPECT_EQ(second, "ya29.shared");
  // The second caller has to look at the cache again after waiting for the first. Had it decided
  // on a refresh before the wait, there would be two requests.
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(AccessToken, KeepsARotatedRefreshTokenAndTheOldOneOtherwise) {
  // A lifetime of 0 makes the cached token expire at once, so each token() call in this test goes
  // to the server.
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.a", 0)));
  token();
  EXPECT_EQ(keychain.read(auth::keychain(kService, "a@example.com")), kRefresh);

  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.b", 0, "1//rotated")));
  EXPECT_EQ(token(), "ya29.b");
  EXPECT_EQ(keychain.read(auth::keychain(kService, "a@example.com")), "1//rotated");
  // Called for its request alone, which must now carry the rotated token; the answer registered
  // last is served again.
  token();
  EXPECT_EQ(oauth_test::value_of(base::form_decode(google.requests().back().body), "refresh_token"),
            "1//rotated");
}

TEST_F(AccessToken, ARotatedTokenThatCannotBeStoredStillYieldsTheAccessToken) {
  // Every write through the interface fails, while reads and removals go to the inner keychain.
  // The test fills that one directly, which gets the first refresh token past the failing write.
  struct WriteOnceKeychain final : platform::Keychain {
    platform::MemoryKeychain items;
    std::string read(const platform::KeychainEntry& e) override { return items.read(e); }
    void write(const platform::KeychainEntry&, const std::string&) override {
      throw base::Error("keychain locked");
    }
    void remove(const platform::KeychainEntry& e) override { items.remove(e); }
  } locked;
  locked.items.write(auth::keychain(kService, "a@example.com"), kRefresh);
  auth::TokenSource locked_source{http, endpoints, locked, kService};
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.c", 3599, "1//rotated")));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(auth::access_token(locked_source, cache, "a@example.com"), "ya29.c");
  // A failed store is only reported on stderr and doesn't cost the caller a valid access token.
  // The line names the account and the cause but not the token.
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "couldn't store the new refresh token of a@example.com: keychain locked\n");
}

// Failures leave the cache as it was (here an expired token) and the keychain untouched, and name
// no secret.
TEST_F(AccessToken, FailuresKeepTheCacheAndTheKeychain) {
  const std::string kilo(1'000, 'e');
  std::string accented;
  // Each é takes two bytes in UTF-8, so 400 of them are 800 bytes.
  for (int i = 0; i < 400; ++i) accented += "é";
  struct Case {
    const char* name;
    fakes::Answer answer;
    std::string error;
  };
  // An error quotes at most 300 characters of the body: 300 of the 1,000 one-byte letters, but 600
  // bytes of the accented text, so the cut can't split a character. The last answer is no token
  // response because it lacks expires_in.
  const Case cases[] = {
      {"invalid_grant",
       fakes::Answer::json(
           R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
           400),
       "a@example.com's sign-in has expired or was revoked: sign in again in Settings → Accounts → "
       "Add account"},
      {"long error body", fakes::Answer::text(kilo, 500),
       "token refresh failed (500 Internal Server Error): " + kilo.substr(0, 300)},
      {"characters, not bytes", fakes::Answer::text(accented, 503),
       "token refresh failed (503 Service Unavailable): " + accented.substr(0, 600)},
      {"empty body", fakes::Answer::text("", 500),
       "token refresh failed (500 Internal Server Error): "},
      {"status without a reason phrase", fakes::Answer::text("odd", 599),
       "token refresh failed (599 <unknown status code>): odd"},
      {"2xx that is no token response", fakes::Answer::json(R"({"access_token":"ya29.x"})"),
       "the token endpoint's answer isn't a valid token response"},
  };
  const auto stale = std::chrono::system_clock::now() - 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    google.on("POST", "/token", c.answer);
    // Set again in each round, so that a refresh is always due and no case depends on the one
    // before.
    cache.set({"ya29.stale", stale});
    std::string error = failure();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find(kRefresh), std::string::npos);
    EXPECT_EQ(error.find(oauth_test::kClientSecret), std::string::npos);
    auto cached = cache.peek();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->access_token, "ya29.stale");
    EXPECT_EQ(cached->expiry, stale);
    EXPECT_EQ(keychain.read(auth::keychain(kService, "a@example.com")), kRefresh);
  }
}

TEST_F(AccessToken, AMissingKeychainItemMeansSignedOutUntilSignedInAgain) {
  keychain.remove(auth::keychain(kService, "a@example.com"));
  // The second attempt shows that the failure repeats with the same text and that the first one
  // left nothing in the cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(failure(),
              "a@example.com is signed out; sign in again: no keychain item for "
              "google-refresh-token:a@example.com");
  }
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_FALSE(cache.peek());

  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.back", 3599)));
  // A new keychain item is all it takes to recover; the same source and cache go on working.
  auth::store_refresh(keychain, kService, "a@example.com", "1//new");
  EXPECT_EQ(token(), "ya29.back");
}

TEST_F(AccessToken, TheKeychainItemIsNamedByTheLowerCaseAddress) {
  // Lower-casing reaches beyond ASCII: Ü becomes ü, so one address can't end up with two items
  // that differ only in case.
  EXPECT_EQ(auth::keychain(kService, "Ünïcode.User@Example.COM").account,
            "google-refresh-token:ünïcode.user@example.com");
  EXPECT_EQ(auth::keychain(kService, "a@example.com").service, kService);

  auth::store_refresh(keychain, kService, "Mixed.Case@Example.com", "1//mixed");
  EXPECT_EQ(keychain.read({kService, "google-refresh-token:mixed.case@example.com"}), "1//mixed");

  auth::TokenCache upper;
  google.on("POST", "/token", fakes::Answer::json(token_answer("ya29.upper", 3599)));
  EXPECT_EQ(auth::access_token(source, upper, "A@EXAMPLE.COM"), "ya29.upper");
  EXPECT_EQ(oauth_test::value_of(base::form_decode(google.requests().back().body), "refresh_token"),
            kRefresh);
}

TEST_F(AccessToken, FailsAtOnceWhenNoOAuthClientIsConfigured) {
  // Takes away the client that the fixture's env provides, for this test only.
  oauth_test::ClientEnv unset(std::nullopt, std::nullopt);
  if (!auth::client().id.empty()) GTEST_SKIP() << "this build has an OAuth client built in";
  EXPECT_EQ(failure().rfind("No OAuth client is configured", 0), 0u);
  EXPECT_EQ(refreshes(), 0u);
}

}  // namespace
