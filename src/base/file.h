// File helpers with the permissions and durability the core promises: private files are 0600,
// private folders 0700, and a replaced file is either wholly old or wholly new.
#pragma once

#include <filesystem>
#include <string_view>

namespace base {

// Writes `bytes` to `temp`, flushes it to disk, renames it over `target` and flushes the folder.
// The new file has mode 0600. Throws base::Error with the system's text; on failure `target` is
// untouched.
void replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                  std::string_view bytes);

// Creates the folder (and its parents) when missing and sets its mode to 0700.
void make_private_dir(const std::filesystem::path& dir);

// The whole file, or throws base::Error.
std::string read_file(const std::filesystem::path& path);

}  // namespace base
