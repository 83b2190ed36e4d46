// Small text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The bytes as lower-case hexadecimal, two digits a byte.
std::string hex(std::string_view bytes);

// n bytes from the system's random source; throws when it fails.
std::string random_bytes(size_t n);

// A decimal signed 64-bit integer: an optional "+" or "-", then one or more ASCII digits, nothing
// else, within range. Anything else gives none.
std::optional<int64_t> parse_int64(std::string_view text);

// The character with an ASCII capital letter folded to lower case; every other byte as it is.
char ascii_lower(char c);
// The text with every ASCII capital letter folded to lower case; every other byte as it is.
std::string ascii_lower(std::string_view s);

// True when the texts are equal once ASCII letters are folded to lower case (other bytes must be
// equal).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without any of the bytes of `chars` at either end.
std::string_view trim_chars(std::string_view s, std::string_view chars);

// The first `count` characters of valid UTF-8 text, never cutting inside one.
std::string_view first_chars(std::string_view text, size_t count);

// Whether the code point has Unicode's White_Space property.
bool is_white_space(char32_t c);

// Length in bytes of the white space character at `i`, 0 when none stands there. Bytes that are
// not well-formed UTF-8 count as part of a word.
size_t white_space_at(std::string_view s, size_t i);

// The text without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// The pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view s);

// The text with every Unicode white space character removed.
std::string without_white_space(std::string_view s);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view s);

}  // namespace base
