// The three Base64 forms the core speaks (RFC 4648):
//  - URL-safe, unpadded: PKCE values and raw messages sent to Gmail;
//  - URL-safe, padding optional: body and attachment data read from Gmail;
//  - standard, canonically padded: attachment bytes exchanged with the page.
// Decoders are strict and throw base::Error with the decoder's text on bad input.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string base64url_encode(std::string_view bytes);  // no "=" padding
std::string base64_encode(std::string_view bytes);     // padded to a multiple of four
// base64_encode's text appended to `out`, which keeps its capacity (MIME bodies are written line
// by line into one buffer).
void base64_append(std::string& out, std::string_view bytes);

// URL-safe alphabet; trailing "=" may be absent, partial or complete, never more.
std::string base64url_decode(std::string_view text);

// Standard alphabet in canonical padded form only.
std::string base64_decode(std::string_view text);

}  // namespace base
