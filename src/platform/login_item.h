// Starting the program at login: an XDG autostart entry, "<identifier>.desktop" in the autostart
// folder, that runs the executable with its arguments. The entry counts as enabled exactly when
// the file exists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LoginItem {
  std::string app_name;                // the entry's Name
  std::string program;                 // the executable's path, bytes as the system gave them
  std::vector<std::string> arguments;  // after the program
  std::string identifier;              // the bundle identifier: the file's name, and in its text
};

// <autostart folder>/<identifier>.desktop; throws base::Error when there is no home folder.
std::filesystem::path login_item_path(const LoginItem& item);

// The entry's text. Throws base::Error when the program path or an argument is not valid UTF-8
// (an entry with a mangled path would start nothing).
std::string login_item_text(const LoginItem& item);

// One argument of an Exec line: always in double quotes, with freedesktop.org's desktop-entry
// quoting ("\"", "`", "$" and "\\" escaped, "%" doubled), then the string escapes of a
// key-file value (a backslash doubled; newline, tab and carriage return as \n, \t, \r).
std::string exec_argument(std::string_view argument);

// Creates the autostart folder when missing and writes the entry, replacing an existing one.
void enable_login_item(const LoginItem& item);
// Deletes the entry; nothing when there is none.
void disable_login_item(const LoginItem& item);
bool login_item_enabled(const LoginItem& item);

}  // namespace platform
