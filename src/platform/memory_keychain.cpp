/*
 * Keeps secrets in a map keyed by service and account, with each operation holding the mutex
 * throughout. Reading or removing an absent entry throws the same error, which names the account
 * but not the service.
 */
#include "platform/memory_keychain.h"

#include "base/error.h"

namespace platform {

namespace {

base::Error missing(const KeychainEntry& entry) {
  return base::Error("no keychain item for " + entry.account);
}

}  // namespace

std::string MemoryKeychain::read(const KeychainEntry& entry) {
  std::lock_guard lock(mutex_);
  auto it = items_.find({entry.service, entry.account});
  if (it == items_.end()) throw missing(entry);
  return it->second;
}

void MemoryKeychain::write(const KeychainEntry& entry, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // Adds the entry or overwrites the secret already there.
  items_[{entry.service, entry.account}] = secret;
}

void MemoryKeychain::remove(const KeychainEntry& entry) {
  std::lock_guard lock(mutex_);
  if (items_.erase({entry.service, entry.account}) == 0) throw missing(entry);
}

}  // namespace platform
