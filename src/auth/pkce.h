// Proof Key for Code Exchange (RFC 7636, method S256) and the sign-in's state value.
#pragma once

#include <string>
#include <string_view>

namespace auth {

// 32 bytes from the system's secure random source, URL-safe Base64 without padding (43
// characters): a code verifier or a state.
std::string random_token();

// base64url(SHA-256(verifier)) without padding.
std::string code_challenge(std::string_view verifier);

}  // namespace auth
