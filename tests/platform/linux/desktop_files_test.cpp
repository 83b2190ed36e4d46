/*
 * Exercises the folder choice for downloads, the mark on a file and the request to show a file,
 * with temporary folders, real extended attributes and the session bus. FakeFileManager runs a
 * GLib loop on its own thread, asks for the file manager's bus name and collects the URIs it is
 * sent; its constructor waits until that set-up has ended, and a mutex guards the list the test
 * thread reads. Where the file system keeps no such attributes, or the bus name can't be had, the
 * test skips.
 */
#include "platform/linux/desktop_files.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::Env;
using testing_support::TempDir;

namespace {

// The zeroed stat makes a path that can't be read come out as mode 0, which no check here accepts.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(DesktopFiles, DownloadsIsTheXdgFolderElseHomeDownloadsCreatedPrivate) {
  TempDir home;
  Env set_home("HOME", home.path().c_str());
  Env set_config("XDG_CONFIG_HOME", (home / "config").c_str());
  platform::DesktopFiles files;

  // No user-dirs.dirs exists yet, so this is the fallback; the call must also create the folder,
  // whose mode is read next.
  fs::path fallback = files.downloads();
  EXPECT_EQ(fallback, home / "Downloads");
  EXPECT_EQ(mode_of(fallback), 0700u);

  fs::create_directories(home / "config");
  testing_support::write_text(home / "config/user-dirs.dirs",
                              "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // The same object is asked again, so the answer has to follow the file and not the first call.
  EXPECT_EQ(files.downloads(), home / "Fetched");
  EXPECT_TRUE(fs::is_directory(home / "Fetched"));

  // A folder the user turned off names the home folder itself.
  testing_support::write_text(home / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(files.downloads(), home / "Downloads");

  // A relative home gives nothing to build a folder on: the call must throw, not create one under
  // the working directory.
  Env no_home("HOME", "relative/path");
  EXPECT_THROW(files.downloads(), base::Error);
}

TEST(DesktopFiles, TheMarkIsAUserExtendedAttribute) {
  TempDir dir;
  fs::path file = dir / "a.pdf";
  testing_support::write_text(file, "x");
  platform::DesktopFiles files;
  EXPECT_FALSE(files.marked(file));
  // The check relies on mark() leaving errno as the failing call set it; an errno other than "not
  // supported" fails the test.
  if (!files.mark(file, "0081;6553f100;Zarvo;")) {
    ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
    GTEST_SKIP() << "this file system keeps no user extended attributes";
  }
  EXPECT_TRUE(files.marked(file));
  char value[64] = {};
  // getxattr gives a length and no terminator, so the string is cut to n; a failure (-1) gives an
  // empty string, which doesn't match.
  ssize_t n = ::getxattr(file.c_str(), "user.zarvo.quarantine", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), "0081;6553f100;Zarvo;");
  ::removexattr(file.c_str(), "user.zarvo.quarantine");
  EXPECT_FALSE(files.marked(file));
  EXPECT_FALSE(files.marked(dir / "missing"));
}

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    context_ = g_main_context_new();
    thread_ = std::thread([this] { serve(); });
    // Waiting here means loop_ and owned_ are set before other methods read them without the lock.
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // serve() uses the context until it returns, so the join comes before the unref.
    thread_.join();
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve() {
    // GDBus delivers calls to the context that is the thread's default at registration, so this
    // comes first.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      static const char* xml =
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>"
          "</node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* call, gpointer self) {
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            // "as" allocates an iterator that is freed below; "&s" only borrows, so each string is
            // copied into shown_.
            g_variant_get(params, "(as&s)", &uris, &startup);
            const char* uri = nullptr;
            auto* me = static_cast<FakeFileManager*>(self);
            while (g_variant_iter_next(uris, "&s", &uri)) {
              std::lock_guard lock(me->mutex_);
              me->shown_.push_back(uri);
            }
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(call, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // Registered before the name is requested, so a caller that finds the name also finds the
      // object.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;
        g_variant_unref(reply);
      }
      g_dbus_node_info_unref(info);
    } else {
      g_error_free(error);
    }
    {
      std::lock_guard lock(mutex_);
      // Set without a bus too, or the constructor would wait for ever.
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> shown_;
};

TEST(DesktopFiles, RevealAsksTheFileManagerToShowTheFile) {
  FakeFileManager manager;
  if (!manager.owned()) GTEST_SKIP() << "no session bus, or a file manager already runs";
  TempDir dir;
  fs::path file = dir / "report (2).pdf";
  testing_support::write_text(file, "x");
  platform::DesktopFiles files;
  files.reveal(file);
  ASSERT_EQ(manager.shown().size(), 1u);
  // The space is escaped and the parentheses are not.
  EXPECT_EQ(manager.shown()[0], "file://" + dir.path().string() + "/report%20(2).pdf");
}

}  // namespace
