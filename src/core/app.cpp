/*
 * Supplies the keychain and builds Gmail clients, getting the account's token before the client
 * exists.
 */
#include "core/app.h"

#include "auth/auth.h"

platform::Keychain& App::keychain() const {
  if (!services_.keychain) throw base::Error("The keychain isn't available");
  return *services_.keychain;
}

gmail::Gmail App::gmail(Account& account) const {
  // A missing keychain throws here, before the account is asked for a token.
  auth::TokenSource source{*state_->client, services_.endpoints, keychain(), services_.identifier};
  std::string token = account.access_token(source);
  return gmail::Gmail(*state_->client, std::move(token), services_.endpoints, services_.retry);
}
