// Character-level helpers for valid UTF-8 text (answers are decoded lossily before they get here).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gmail {

// The first `count` characters (Unicode scalar values), never cutting inside one.
std::string_view first_chars(std::string_view text, size_t count);

// The text with every Unicode White_Space character removed.
std::string without_white_space(std::string_view text);

// True when the text holds nothing but Unicode White_Space.
bool is_blank(std::string_view text);

// Full Unicode lower-casing, the same in every locale.
std::string lower_case(std::string_view text);

}  // namespace gmail
