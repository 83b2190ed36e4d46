// Signing in to Google with OAuth 2.0 (authorisation code with PKCE and a loopback redirect), the
// access tokens of signed-in accounts, and the keychain items that hold their refresh tokens.
//
// Every failure throws base::Error. No token, refresh token, client secret, code or verifier ever
// appears in an error or on standard error.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "gmail/endpoints.h"
#include "platform/keychain.h"
#include "platform/url_opener.h"

namespace auth {

// The OAuth client registration.
struct Client {
  std::string id;
  std::string secret;
};

// Each value from its environment variable (GOOGLE_CLIENT_ID, GOOGLE_CLIENT_SECRET) when that is
// set, valid UTF-8 and not empty, else the value built in (empty when the build has none).
// Never fails.
Client client();

// How long one sign-in waits: for the browser's redirect, counted from the browser's opening, and
// for each request's line, counted from its connection.
struct SignInLimits {
  std::chrono::milliseconds wait{300'000};
  std::chrono::milliseconds request{5'000};
};

struct SignInResult {
  std::string access_token;
  std::chrono::system_clock::time_point expiry;  // answer's arrival + expires_in - 60 s
  std::string refresh_token;
};

// Runs one sign-in: listens on 127.0.0.1 with a port the system picks, opens the consent page with
// `browser`, waits for the redirect that carries this sign-in's state, and exchanges its code at
// the token endpoint. The browser's tab is told "Signed in." only once the exchange succeeded.
// Fails at once when no OAuth client is configured. Takes no lock; the port is closed on return.
SignInResult sign_in(base::HttpClient& http, const gmail::Endpoints& endpoints,
                     platform::UrlOpener& browser, const SignInLimits& limits = {});

// The keychain item of an account's refresh token: in `service` (the bundle identifier), account
// name "google-refresh-token:" and the address fully lower-cased. Touches no item.
platform::KeychainEntry keychain(std::string_view service, std::string_view address);

// Stores the refresh token as the secret of the address's item, replacing any earlier one.
void store_refresh(platform::Keychain& keychain, std::string_view service, std::string_view address,
                   const std::string& refresh_token);

// What access tokens are made from: the general HTTP client, the identity provider's addresses and
// the keychain with the application's service name.
struct TokenSource {
  base::HttpClient& http;
  const gmail::Endpoints& endpoints;
  platform::Keychain& keychain;
  std::string keychain_service;
};

// An access token and the wall-clock time it stops being valid.
struct CachedToken {
  std::string access_token;
  std::chrono::system_clock::time_point expiry;
};

// One account's cached access token and the lock it is read and refreshed under. The account
// owns it and hands it to access_token().
class TokenCache {
 public:
  // The cached token while it is valid, else the one `refresh` makes, kept; both under the lock,
  // so concurrent callers share one refresh. What `refresh` throws passes through.
  std::string get(const std::function<CachedToken()>& refresh);
  // Replaces the cached token.
  void set(CachedToken token);
  // Forgets the cached token, so the next get() refreshes.
  void drop();
  // A copy of the cached token, valid or not.
  std::optional<CachedToken> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<CachedToken> token_;
};

// The access token of `address`: the cache's while it is valid, else a refresh-token grant with
// the refresh token from the keychain, kept in the cache. A refresh answer carrying a new refresh
// token replaces the keychain's.
std::string access_token(const TokenSource& source, TokenCache& cache, std::string_view address);

}  // namespace auth
