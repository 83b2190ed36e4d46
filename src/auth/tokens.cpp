/*
 * Hands out access tokens for an account, from memory while they last and through the
 * refresh-token grant once they expire. access_token asks the cache, whose callback reads the
 * refresh token from the keychain, posts the grant and turns the answer into a token with an
 * expiry. The cache keeps its mutex locked during that callback, so threads sharing a cache wait
 * for one refresh instead of each starting their own.
 */
#include <iostream>

#include "auth/auth.h"
#include "auth/token_endpoint.h"
#include "base/error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "gmail/text.h"

namespace auth {

namespace {

// The refresh-token grant; throws the messages of a refused refresh.
gmail::TokenResponse refresh(const TokenSource& source, const Client& client,
                             const std::string& refresh_token, const std::string& address) {
  base::HttpResponse answer = post_token_form(source.http, source.endpoints.token,
                                              {{"client_id", client.id},
                                               {"client_secret", client.secret},
                                               {"refresh_token", refresh_token},
                                               {"grant_type", "refresh_token"}});
  if (answer.status >= 200 && answer.status <= 299) return read_token_answer(answer.body);
  std::string text = base::utf8_lossy(answer.body);
  // The body is searched as text rather than parsed, so the code is found whatever shape the
  // refusal has.
  if (text.find("invalid_grant") != std::string::npos) {
    throw base::Error(address +
                      "'s sign-in has expired or was revoked: sign in again in Settings → "
                      "Accounts → Add account");
  }
  std::string_view reason = base::reason_phrase(answer.status);
  throw base::Error("token refresh failed (" + std::to_string(answer.status) + " " +
                    std::string(reason.empty() ? "<unknown status code>" : reason) +
                    "): " + std::string(base::first_chars(text, 300)));
}

}  // namespace

// Reads and writes both build their entry here; a changed prefix or case rule would leave stored
// tokens unfound.
platform::KeychainEntry keychain(std::string_view service, std::string_view address) {
  return {std::string(service), "google-refresh-token:" + gmail::lower_case(address)};
}

void store_refresh(platform::Keychain& keychain, std::string_view service, std::string_view address,
                   const std::string& refresh_token) {
  // The parameter hides the function of the same name, hence the auth:: qualifier.
  keychain.write(auth::keychain(service, address), refresh_token);
}

std::string TokenCache::get(const std::function<CachedToken()>& refresh) {
  std::lock_guard lock(mutex_);
  // When refresh() throws, token_ is left as it was and the next call tries again. The callback
  // must not use this cache, as mutex_ is already held.
  if (!token_ || std::chrono::system_clock::now() >= token_->expiry) token_ = refresh();
  return token_->access_token;
}

void TokenCache::set(CachedToken token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void TokenCache::drop() {
  std::lock_guard lock(mutex_);
  token_.reset();
}

// Returns a copy without checking the expiry, so the token may be out of date.
std::optional<CachedToken> TokenCache::peek() const {
  std::lock_guard lock(mutex_);
  return token_;
}

std::string access_token(const TokenSource& source, TokenCache& cache, std::string_view address) {
  return cache.get([&] {
    const std::string email(address);
    Client client = configured_client();
    platform::KeychainEntry entry = keychain(source.keychain_service, email);
    std::string refresh_token;
    try {
      refresh_token = source.keychain.read(entry);
    } catch (const base::Error& e) {
      throw base::Error(email + " is signed out; sign in again", e);
    }
    gmail::TokenResponse answer = refresh(source, client, refresh_token, email);
    // The clock is read after the answer is in: an expires_in of 3600 makes the token count as
    // expired 3540 seconds from here.
    CachedToken token{answer.access_token,
                      expiry_after(std::chrono::system_clock::now(), answer.expires_in)};
    // Google may rotate the refresh token; the old one can stop working, so the new one is kept.
    if (answer.refresh_token && !answer.refresh_token->empty() &&
        *answer.refresh_token != refresh_token) {
      // A failed write is only logged, because the access token just received is still good for
      // the caller.
      try {
        source.keychain.write(entry, *answer.refresh_token);
      } catch (const base::Error& e) {
        std::cerr << "couldn't store the new refresh token of " << email << ": " << e.text()
                  << "\n";
      }
    }
    return token;
  });
}

}  // namespace auth
