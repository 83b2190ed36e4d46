// The keychain over the freedesktop Secret Service (libsecret): items of our own schema with the
// attributes service and account. Only the D-Bus service is used; when none can be reached every
// call fails, and no secret is ever kept anywhere else.
#pragma once

#include "platform/keychain.h"

namespace platform {

class SecretKeychain final : public Keychain {
 public:
  std::string read(const KeychainEntry& entry) override;
  void write(const KeychainEntry& entry, const std::string& secret) override;
  void remove(const KeychainEntry& entry) override;
};

}  // namespace platform
