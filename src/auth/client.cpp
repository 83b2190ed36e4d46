#include <array>
#include <cstdlib>

#include "auth/auth.h"
#include "auth/token_endpoint.h"
#include "base/error.h"
#include "base/utf8.h"

// ZARVO_GOOGLE_CLIENT_ID and ZARVO_GOOGLE_CLIENT_SECRET are build settings (src/CMakeLists.txt).

namespace auth {

namespace {

// The built-in secret is stored masked, so the binary holds no plain copy of it; it is unmasked
// in memory when asked for.
template <size_t N>
class Masked {
 public:
  consteval explicit Masked(const char (&text)[N]) {
    for (size_t i = 0; i < N; ++i) bytes_[i] = static_cast<char>(text[i] ^ mask(i));
  }
  std::string reveal() const {
    std::string out(N - 1, '\0');
    for (size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<char>(bytes_[i] ^ mask(i));
    return out;
  }

 private:
  static constexpr char mask(size_t i) { return static_cast<char>(0x5a ^ (i * 37 % 251)); }
  std::array<char, N> bytes_{};
};

constexpr Masked kBuiltInSecret(ZARVO_GOOGLE_CLIENT_SECRET);

// The variable's value when it is set, valid UTF-8 and not empty.
std::string from_environment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  if (value && *value && base::is_valid_utf8(value)) return value;
  return fallback;
}

}  // namespace

Client client() {
  return {from_environment("GOOGLE_CLIENT_ID", ZARVO_GOOGLE_CLIENT_ID),
          from_environment("GOOGLE_CLIENT_SECRET", kBuiltInSecret.reveal())};
}

Client configured_client() {
  Client c = client();
  if (c.id.empty() || c.secret.empty()) {
    throw base::Error(
        "No OAuth client is configured: set GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET, or build "
        "with ZARVO_GOOGLE_CLIENT_ID and ZARVO_GOOGLE_CLIENT_SECRET");
  }
  return c;
}

}  // namespace auth
