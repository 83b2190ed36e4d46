// The colour scheme of what GTK draws itself (the window's controls, the menu, dialogs),
// following the page's theme: light, dark, or the desktop's colour-scheme setting (the
// settings portal's org.freedesktop.appearance color-scheme, else GNOME's own setting). The
// web view's prefers-color-scheme follows GTK's, so the page's "system" theme follows it too.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace platform {

class GtkTheme {
 public:
  // After GTK is initialised; watches the desktop's setting.
  GtkTheme();
  ~GtkTheme();
  GtkTheme(const GtkTheme&) = delete;
  GtkTheme& operator=(const GtkTheme&) = delete;

  // The page's theme: "light", "dark", or anything else for the desktop's.
  void follow(std::string_view theme);

 private:
  static void on_portal_read(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_portal_changed(GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant* parameters, gpointer self);
  static void on_gnome_changed(GSettings*, const char*, gpointer self);
  void desktop_scheme(guint32 scheme);
  void apply();

  std::string theme_;
  bool desktop_dark_ = false;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GSettings* gnome_ = nullptr;
  GCancellable* cancel_ = nullptr;
};

}  // namespace platform
