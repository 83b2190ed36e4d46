/*
 * Implements the desktop file operations over GIO, D-Bus and extended attributes. Opening and the
 * fallback of revealing share one launch helper, which takes a path, makes it a URI and throws
 * base::Error on failure. The mark lives on the file itself, so no state is kept here between
 * calls.
 */
#include "platform/linux/desktop_files.h"

#include <gio/gio.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <memory>

#include "base/error.h"
#include "base/file.h"

namespace platform {
namespace {

// The error text of a GIO failure, freeing it.
std::string take_message(GError* error, const char* fallback) {
  if (!error) return fallback;
  // Copied first, since freeing the error frees its message too.
  std::string text = error->message;
  g_error_free(error);
  return text;
}

std::string file_uri(const std::filesystem::path& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                         g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  return uri.get();
}

void launch_default(const std::filesystem::path& path) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(file_uri(path).c_str(), nullptr, &error)) return;
  throw base::Error("couldn't open " + path.string(),
                    base::Error(take_message(error, "no application handles it")));
}

}  // namespace

std::filesystem::path DesktopFiles::downloads() {
  // Read afresh: the user may have moved the folder since the last attachment.
  g_reload_user_special_dirs_cache();
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = g_get_home_dir();
  // A relative home is refused, as the folder would then depend on the working directory.
  if (!home || !*home || home[0] != '/') throw base::Error("unknown path");
  std::filesystem::path folder = std::filesystem::path(home) / "Downloads";
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    // With `ec`, a folder that does not exist yet compares as different instead of throwing; it is
    // then accepted and created below.
    std::error_code ec;
    // xdg-user-dirs names the home folder itself for a folder the user turned off.
    if (xdg[0] == '/' && !std::filesystem::equivalent(xdg, home, ec)) folder = xdg;
  }
  if (!std::filesystem::is_directory(folder)) base::make_private_dir(folder);
  return folder;
}

bool DesktopFiles::mark(const std::filesystem::path& file, const std::string& value) {
  // Flags of 0 create the attribute or replace an earlier one.
  return ::setxattr(file.c_str(), QUARANTINE_ATTRIBUTE, value.data(), value.size(), 0) == 0;
}

bool DesktopFiles::marked(const std::filesystem::path& file) {
  // A size of 0 asks only for the value's length, so an empty value still counts as marked; a
  // missing attribute gives -1.
  return ::getxattr(file.c_str(), QUARANTINE_ATTRIBUTE, nullptr, 0) >= 0;
}

void DesktopFiles::open(const std::filesystem::path& file) { launch_default(file); }

void DesktopFiles::reveal(const std::filesystem::path& file) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), g_object_unref);
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(file).c_str());
    // g_variant_new consumes the builder and the call takes the floating result, so neither is
    // freed here. The call blocks for up to 5000 ms.
    GVariant* answer = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (answer) {
      g_variant_unref(answer);
      return;
    }
  }
  // Set by either the connection or the call, never both, because the call is made only once
  // connected.
  if (error) g_error_free(error);
  launch_default(file.parent_path());
}

}  // namespace platform
