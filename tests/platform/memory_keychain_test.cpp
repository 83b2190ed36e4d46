/*
 * Runs the shared keychain checks against a newly constructed platform::MemoryKeychain.
 */
#include "platform/memory_keychain.h"

#include <gtest/gtest.h>

#include "support/keychain_contract.h"

TEST(MemoryKeychain, KeepsTheKeychainContract) {
  platform::MemoryKeychain keychain;
  testing_support::expect_keychain_contract(keychain, "app.zarvo.test");
}
