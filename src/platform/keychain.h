// The keychain credential store: one secret per (service, account name).
#pragma once

#include <string>

namespace platform {

// An item's address in the store. Making one touches nothing.
struct KeychainEntry {
  std::string service;  // the application's bundle identifier
  std::string account;  // the item's account name
};

// Every failure throws base::Error. Error texts name the entry's account, never a secret.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The stored secret; a missing item is an error.
  virtual std::string read(const KeychainEntry& entry) = 0;
  // Stores the secret, replacing any earlier one.
  virtual void write(const KeychainEntry& entry, const std::string& secret) = 0;
  // Deletes the item; a missing item is an error.
  virtual void remove(const KeychainEntry& entry) = 0;
};

}  // namespace platform
