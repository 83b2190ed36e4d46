// A keychain held in memory, for tests.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain.h"

namespace platform {

class MemoryKeychain final : public Keychain {
 public:
  std::string read(const KeychainEntry& entry) override;
  void write(const KeychainEntry& entry, const std::string& secret) override;
  void remove(const KeychainEntry& entry) override;

 private:
  // Guards items_. It is not recursive, so an override must not call another while holding it.
  std::mutex mutex_;
  // Keyed by service, then account, so equal accounts under different services stay apart.
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace platform
