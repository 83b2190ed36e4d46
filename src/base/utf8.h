// UTF-8 validation and lossy decoding as the WHATWG Encoding Standard's UTF-8 decoder does it:
// every maximal ill-formed subsequence becomes one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD (EF BF BD).
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

}  // namespace base
