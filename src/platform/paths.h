// Where the program keeps its files on this desktop.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The application data directory: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
// (HOME from the environment). Throws base::Error when neither variable gives an absolute path.
std::filesystem::path app_data_dir(std::string_view identifier);

// The folder of the desktop's autostart entries: $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart.
std::filesystem::path autostart_dir();

// The running executable's path, from /proc/self/exe; empty when the system can't tell.
std::filesystem::path running_executable();

// The cache directory: $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
std::filesystem::path app_cache_dir(std::string_view identifier);

}  // namespace platform
