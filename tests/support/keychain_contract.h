// What every keychain must do, checked against one implementation: items keyed by service and
// account name, read, written over, deleted, and a missing item is an error on read and delete.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "platform/keychain.h"

namespace testing_support {

// The error text of reading the entry, or "" when the read succeeded.
inline std::string read_failure(platform::Keychain& keychain, const platform::KeychainEntry& e) {
  try {
    keychain.read(e);
  } catch (const base::Error& error) {
    return error.text();
  }
  return "";
}

inline void expect_keychain_contract(platform::Keychain& keychain, const std::string& service) {
  const platform::KeychainEntry alice{service, "google-refresh-token:alice@example.com"};
  const platform::KeychainEntry bob{service, "google-refresh-token:bob@example.com"};
  const platform::KeychainEntry elsewhere{service + ".other", alice.account};

  EXPECT_NE(read_failure(keychain, alice), "") << "missing item read as a secret";

  keychain.write(alice, "first secret");
  EXPECT_EQ(keychain.read(alice), "first secret");
  keychain.write(alice, "second secret → ünïcode");
  EXPECT_EQ(keychain.read(alice), "second secret → ünïcode");

  // Both attributes name the item.
  EXPECT_NE(read_failure(keychain, bob), "");
  EXPECT_NE(read_failure(keychain, elsewhere), "");
  keychain.write(elsewhere, "other service");
  EXPECT_EQ(keychain.read(alice), "second secret → ünïcode");
  EXPECT_EQ(keychain.read(elsewhere), "other service");

  keychain.remove(alice);
  std::string missing = read_failure(keychain, alice);
  EXPECT_NE(missing, "");
  EXPECT_NE(missing.find(alice.account), std::string::npos) << missing;
  EXPECT_EQ(missing.find("second secret"), std::string::npos)
      << "a secret in the error: " << missing;
  EXPECT_THROW(keychain.remove(alice), base::Error);
  EXPECT_EQ(keychain.read(elsewhere), "other service");
  keychain.remove(elsewhere);
}

}  // namespace testing_support
