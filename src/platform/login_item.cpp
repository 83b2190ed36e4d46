/*
 * Turns a login item into a desktop-entry file whose presence is the whole state: enabling builds
 * the text, makes the folder and replaces the file, disabling removes it, and the query only tests
 * for it. All three find the file through login_item_path, so a later call reaches the same entry
 * only with the same identifier.
 */
#include "platform/login_item.h"

#include "base/error.h"
#include "base/file.h"
#include "base/utf8.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace platform {

fs::path login_item_path(const LoginItem& item) {
  return autostart_dir() / (item.identifier + ".desktop");
}

std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass must follow the first, since a reader undoes the key-file escapes before the
  // Exec quoting. A dollar sign becomes \$ in the first pass and \\$ here; a single backslash ends
  // up as four.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string login_item_text(const LoginItem& item) {
  if (!base::is_valid_utf8(item.program)) {
    throw base::Error("Zarvo's location isn't valid UTF-8, so it can't be started at login: " +
                      base::utf8_lossy(item.program));
  }
  std::string exec = exec_argument(item.program);
  for (const auto& argument : item.arguments) {
    if (!base::is_valid_utf8(argument)) throw base::Error("a login argument isn't valid UTF-8");
    exec.append(" ").append(exec_argument(argument));
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + item.app_name + "\n";
  text += "Exec=" + exec + "\n";
  text += "X-Zarvo-Identifier=" + item.identifier + "\n";
  return text;
}

void enable_login_item(const LoginItem& item) {
  // Built first, so an invalid path or argument throws before the folder or file is touched.
  std::string text = login_item_text(item);
  fs::path path = login_item_path(item);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    throw base::Error("couldn't create " + path.parent_path().string(), base::Error(ec.message()));
  base::replace_file(path, path.string() + ".tmp", text);
}

void disable_login_item(const LoginItem& item) {
  fs::path path = login_item_path(item);
  std::error_code ec;
  // A missing file makes remove return false without setting ec, so disabling twice is no error.
  fs::remove(path, ec);
  if (ec) throw base::Error("couldn't delete " + path.string(), base::Error(ec.message()));
}

bool login_item_enabled(const LoginItem& item) {
  std::error_code ec;
  bool exists = fs::exists(login_item_path(item), ec);
  if (ec) throw base::Error(ec.message());
  return exists;
}

}  // namespace platform
