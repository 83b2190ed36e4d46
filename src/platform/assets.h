// Serving the page from the asset table of the application context.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"

namespace platform {

// The entry for a request path ("/" is "/index.html"), or nullptr.
const Asset* find_asset(const Context& context, std::string_view path);

// The entry's bytes, inflated from brotli. Throws base::Error when they do not inflate to the
// recorded size (a corrupt build).
std::string inflate(const Asset& asset);

}  // namespace platform
