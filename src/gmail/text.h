// Unicode lower-casing of valid UTF-8 text (answers are decoded lossily before they get here).
#pragma once

#include <string>
#include <string_view>

namespace gmail {

// Full Unicode lower-casing, the same in every locale.
std::string lower_case(std::string_view text);

}  // namespace gmail
