// The autostart entry as the desktop reads it: GLib's key-file reader, then the Exec line's
// quoting and field codes as GIO's desktop launcher handles them.
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/login_item.h"

namespace {

std::vector<std::string> exec_argv(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error));
  char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  EXPECT_NE(exec, nullptr);
  int argc = 0;
  char** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, &error)) << (error ? error->message : "");
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    std::string arg;
    for (const char* p = argv[i]; *p; ++p) {
      arg += *p;
      if (p[0] == '%' && p[1] == '%') ++p;  // "%%" is a literal "%"
    }
    out.push_back(arg);
  }
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
  if (error) g_error_free(error);
  return out;
}

TEST(LoginItemEntry, TheProgramPathRoundTrips) {
  for (const char* path :
       {"/usr/bin/zarvo", "/opt/My Apps/zarvo", "/opt/100% sure/%u/zarvo",
        "/opt/\"quoted\" and 'single'/zarvo", "/opt/$HOME/`x`/zarvo", "/opt/back\\slash/zarvo",
        "/opt/new\nline/zarvo", "/opt/caf\u00e9/zarvo"}) {
    platform::LoginItem item{"Zarvo", path, {"--hidden"}, "app.zarvo.mail"};
    EXPECT_EQ(exec_argv(platform::login_item_text(item)),
              (std::vector<std::string>{path, "--hidden"}))
        << path;
  }
}

}  // namespace
