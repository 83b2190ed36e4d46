// What the sign-in and token tests share: a configured OAuth client, Google's endpoints on a
// loopback fake, and form decoding for what the fake receives.
#pragma once

#include <openssl/sha.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/http.h"
#include "gmail/endpoints.h"

namespace oauth_test {

constexpr const char* kClientId = "123456789012-test.apps.googleusercontent.com";
constexpr const char* kClientSecret = "GOCSPX-test-client-secret";

// Sets the client's environment variables for a test (or clears them with nullopt) and puts back
// what was there before.
class ClientEnv {
 public:
  ClientEnv(std::optional<std::string> id, std::optional<std::string> secret)
      : saved_id_(get("GOOGLE_CLIENT_ID")), saved_secret_(get("GOOGLE_CLIENT_SECRET")) {
    put("GOOGLE_CLIENT_ID", id);
    put("GOOGLE_CLIENT_SECRET", secret);
  }
  ClientEnv() : ClientEnv(kClientId, kClientSecret) {}
  ~ClientEnv() {
    put("GOOGLE_CLIENT_ID", saved_id_);
    put("GOOGLE_CLIENT_SECRET", saved_secret_);
  }

  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::optional<std::string> saved_id_;
  std::optional<std::string> saved_secret_;
};

inline gmail::Endpoints endpoints_at(const std::string& base) {
  return {base, base + "/o/oauth2/v2/auth", base + "/token", base + "/revoke"};
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::string value_of(const Pairs& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return "<absent>";
}

inline std::vector<std::string> keys_of(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& p : pairs) keys.push_back(p.first);
  return keys;
}

inline std::string sha256_base64url(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base::base64url_encode(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

}  // namespace oauth_test
