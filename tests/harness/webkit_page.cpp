// zarvo-webkit-page URL: a plain WebKitGTK browser window on URL, such as zarvo-harness's page,
// driven through the program's test hook (ZARVO_TEST_HOOK, see platform/linux/test_hook.h), so
// a test sees what WebKitGTK makes of the harness's page beside what it makes of the window's.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

#include "platform/linux/test_hook/test_hook.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarvo-webkit-page URL\n");
    return 2;
  }
  gtk_init();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session",
                                            webkit_network_session_new_ephemeral(), nullptr));
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  auto hook =
      platform::TestHook::from_environment({GTK_WINDOW(window), view, [](const std::string&) {},
                                            [] {}, [loop] { g_main_loop_quit(loop); }});
  if (!hook) {
    std::fprintf(stderr, "zarvo-webkit-page: ZARVO_TEST_HOOK names no folder\n");
    return 2;
  }
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, argv[1]);
  g_main_loop_run(loop);
  hook.reset();
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
