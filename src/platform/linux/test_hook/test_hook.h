// A hook for the smoke tests of the real program, built only with the build option
// ZARVO_TEST_HOOK (scripts/test turns it on; release builds leave it off) and switched on by the
// environment variable ZARVO_TEST_HOOK=<folder>. With it the program:
// - writes <folder>/loaded when the page has finished loading the first time, and a picture
//   of the window's first frame to <folder>/first.png;
// - when <folder>/page.js exists, runs it in the page as the body of an async function, writes
//   its result as JSON to <folder>/result.json ({"error": text} when it throws), a picture of the
//   window to <folder>/window.png when the window is mapped, "true" or "false" to
//   <folder>/mapped, and then exits with status 0;
// - offers the page's script the message handler zarvo_test, which takes "menu:<id>" and acts
//   as if the menu item <id> was chosen, "close-window", which closes the window as its close
//   button does, and "about", which opens the About dialog and answers its texts as JSON
//   {program, comments, logo} (logo: whether it shows a picture), "pick:<x>,<y>", which answers
//   what a click at that point of the page would reach ("page", else the GTK widget's type),
//   "gtk-theme", which answers "dark" or "light" as GTK draws, "view-background", which answers
//   the web view's background colour (rgb(r,g,b)), "app-menu", which answers the primary
//   menu's items as JSON [{label, accels}], "page-menu", which answers the page's menu shown
//   over the view as JSON [{label, accel, checked, enabled} or {separator}] and closes it,
//   "window-controls", which answers the window controls
//   and the primary-menu button as drawn, left to right, as JSON [{name, left, top, width,
//   height}] in the page's coordinates (name "menu", "close", "minimize", "maximize" or "icon"),
//   "decoration-layout:<layout>", which sets GTK's gtk-decoration-layout as a desktop would,
//   "pointer:<button>,<x>,<y>", which moves the X server's pointer to that point of the page and
//   presses and releases the button there (1 primary, 2 middle), as a user's hand would (with
//   ",down" or ",up" after it, only the press or the release), "press:<button>,<x>,<y>,<times>",
//   the same pressed and released `times` times (4 to 7 are scroll steps; "sent", or "" off X11),
//   "keys:<keys>", which types through the X server as a keyboard does, into the web view with
//   the focus: <keys> is a comma-separated list of key combinations, each of X key names joined
//   by "+" (as "j" or "Control_L+z"), pressed in order and released in reverse ("sent", or "" off
//   X11 or for an unknown key name), and "native-menu", which answers "shown" while a popover
//   such as the web view's own context menu is up, else "none".
// Without the variable nothing of this exists.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class TestHook {
 public:
  struct Host {
    GtkWindow* window;
    WebKitWebView* view;
    std::function<void(const std::string& menu_id)> choose_menu;
    std::function<void()> about;
    std::function<void()> done;
  };

  // None unless ZARVO_TEST_HOOK is set. Attach before the page loads.
  static std::unique_ptr<TestHook> from_environment(Host host);
  ~TestHook();

 private:
  TestHook(std::filesystem::path dir, Host host);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_script_done(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static void on_first_paint(GdkFrameClock* clock, gpointer self);
  static void on_last_paint(GdkFrameClock* clock, gpointer self);
  void finish(const std::string& result_json);
  std::string pick(double x, double y) const;
  std::string press(int button, double x, double y, int times, bool down, bool up) const;
  std::string type_keys(const std::string& keys) const;

  std::filesystem::path dir_;
  Host host_;
  bool loaded_ = false;
  int frames_ = 0;
  int retries_ = 0;
  gint64 painted_at_ = 0;
};

}  // namespace platform
