/*
 * Keeps GTK's dark preference equal to one decision made from two inputs, the page's theme and the
 * desktop's scheme. When either input arrives its value is stored and apply() runs, which alone
 * sets the GTK property. The desktop's value comes through callbacks: the portal's read and its
 * change signal, or GNOME's settings once that read has failed. These callbacks hold a bare
 * pointer to the object, so the destructor cuts them off before it lets go of the bus.
 */
#include "platform/linux/gtk_theme.h"

#include <gtk/gtk.h>

namespace platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

// The portal's scheme: 0 no preference, 1 prefers dark, 2 prefers light.
constexpr guint32 kPrefersDark = 1;

// Settings.Read answers the value wrapped once or twice, by the portal's version.
guint32 unwrap_scheme(GVariant* value) {
  // The loop holds one reference of its own at each turn, so the caller still has to release the
  // value it passed. A uint32 1 wrapped twice takes two turns and gives 1; a value of another type
  // counts as 0, no preference.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  guint32 scheme = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
  g_variant_unref(v);
  return scheme;
}

}  // namespace

GtkTheme::GtkTheme() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus nothing is watched and desktop_dark_ stays false.
  if (!bus_) return;
  cancel_ = g_cancellable_new();
  // Subscribed before the read is sent, so a change made while the answer is on its way isn't
  // missed.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_changed, this, nullptr);
  // No auto-start: a desktop without the portal falls back at once instead of waiting for one.
  g_dbus_connection_call(bus_, kPortal, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancel_, on_portal_read, this);
}

GtkTheme::~GtkTheme() {
  if (cancel_) {
    // A read still pending calls back after this with the cancelled error, and on_portal_read then
    // returns before it touches the deleted object.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (gnome_) {
    g_signal_handlers_disconnect_by_data(gnome_, this);
    g_object_unref(gnome_);
  }
  if (bus_) g_object_unref(bus_);
}

void GtkTheme::follow(std::string_view theme) {
  theme_ = theme;
  apply();
}

void GtkTheme::on_portal_read(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!answer && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<GtkTheme*>(data);
  if (answer) {
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    self->desktop_scheme(unwrap_scheme(value));
    g_variant_unref(value);
    g_variant_unref(answer);
    return;
  }
  g_error_free(error);
  // No portal: GNOME's own setting, where its schema is installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // g_settings_new aborts the process when the schema isn't installed, and reading a missing key
  // does too, so both are looked up first.
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
             : nullptr;
  if (!schema) return;
  bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  self->gnome_ = g_settings_new("org.gnome.desktop.interface");
  g_signal_connect(self->gnome_, "changed::color-scheme", G_CALLBACK(on_gnome_changed), self);
  // The signal tells only of later changes; this call takes the present value.
  on_gnome_changed(self->gnome_, "color-scheme", self);
}

void GtkTheme::on_portal_changed(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant* parameters, gpointer data) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  // The subscription already filters on the namespace, so the key alone is checked. ns and key
  // point into parameters, while value is a reference to release.
  if (g_strcmp0(key, "color-scheme") == 0)
    static_cast<GtkTheme*>(data)->desktop_scheme(unwrap_scheme(value));
  g_variant_unref(value);
}

void GtkTheme::on_gnome_changed(GSettings* settings, const char*, gpointer data) {
  char* scheme = g_settings_get_string(settings, "color-scheme");
  static_cast<GtkTheme*>(data)->desktop_scheme(g_strcmp0(scheme, "prefer-dark") == 0 ? kPrefersDark
                                                                                     : 0);
  g_free(scheme);
}

void GtkTheme::desktop_scheme(guint32 scheme) {
  desktop_dark_ = scheme == kPrefersDark;
  apply();
}

void GtkTheme::apply() {
  // With a dark desktop, "light" gives false and "system" gives true. The empty theme before the
  // first follow() also takes the desktop's.
  bool dark = theme_ == "dark" || (theme_ != "light" && desktop_dark_);
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Every set reloads the theme's style, so only a change is set.
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (static_cast<bool>(current) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace platform
