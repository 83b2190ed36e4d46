/*
 * Finds per-user folders by trying an XDG variable first and HOME second, then appending the last
 * component. The folders' paths are only computed: nothing here creates a folder or checks that it
 * exists.
 */
#include "platform/paths.h"

#include <cstdlib>

#include "base/error.h"

namespace platform {

namespace {

std::filesystem::path xdg_dir(const char* variable, const char* home_relative,
                              std::string_view identifier) {
  const char* xdg = std::getenv(variable);
  // An unset, empty or relative value falls through to HOME. With XDG_CACHE_HOME=cache and
  // HOME=/home/u, the cache directory lies under /home/u/.cache.
  if (xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (home && std::filesystem::path(home).is_absolute())
    return std::filesystem::path(home) / home_relative / identifier;
  throw base::Error(std::string("can't find the home folder: neither ") + variable +
                    " nor HOME is set");
}

}  // namespace

std::filesystem::path app_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

std::filesystem::path autostart_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config", "autostart"); }

std::filesystem::path running_executable() {
  std::error_code ec;
  // The error_code overload reports a failed read through ec, not by throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path app_cache_dir(std::string_view identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

}  // namespace platform
