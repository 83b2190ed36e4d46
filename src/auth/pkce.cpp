/*
 * Makes the sign-in's URL-safe strings, either from 32 fresh random bytes or from the SHA-256
 * digest of a verifier.
 */
#include "auth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "base/base64.h"
#include "base/error.h"

namespace auth {

std::string random_token() {
  unsigned char bytes[32];
  // Only 1 means success; after any other result the buffer may hold no random bytes, so nothing
  // is encoded.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw base::Error("the system's secure random source failed");
  }
  return base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace auth
