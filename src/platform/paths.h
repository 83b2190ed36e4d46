// Where the program keeps its files on this desktop.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The application data directory: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
// (HOME from the environment). Throws base::Error when neither variable gives an absolute path.
std::filesystem::path app_data_dir(std::string_view identifier);

// The cache directory: $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
std::filesystem::path app_cache_dir(std::string_view identifier);

}  // namespace platform
