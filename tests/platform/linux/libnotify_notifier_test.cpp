// The libnotify notifier against a fake notification service of our own on the private session
// bus that scripts/test starts (dbus-run-session).
#include "platform/linux/libnotify_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/session_bus.h"

namespace {

using Extras = std::map<std::string, std::string>;
using namespace std::chrono_literals;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct NotifyCall {
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;          // identifier, label, identifier, label...
  std::map<std::string, std::string> hints;  // string hints as text, others printed
  guint32 id = 0;
};

// Owns the service name on a connection of its own, answering on a thread of its own so that the
// notifier's synchronous calls from the test thread get their replies.
class FakeNotificationService {
 public:
  FakeNotificationService()
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<std::string> started;
    thread_ = std::thread([this, &started] { run(started); });
    std::string failure = started.get_future().get();
    if (!failure.empty()) {
      stop();
      throw std::runtime_error(failure);
    }
  }

  ~FakeNotificationService() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<NotifyCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void emit(const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName, signal, parameters,
                                       &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
  }

  // Leaves the bus as a daemon that quits would: the name and the connection go.
  void stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  const std::string& unique_name() const { return unique_name_; }

 private:
  void run(std::promise<std::string>& started) {
    g_main_context_push_thread_default(context_);
    std::string failure = connect();
    started.set_value(failure);
    if (failure.empty()) g_main_loop_run(loop_);
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
  }

  std::string connect() {
    GError* error = nullptr;
    auto failed = [&error](const std::string& what) {
      std::string message = what + ": " + (error ? error->message : "no reason");
      if (error) g_error_free(error);
      return message;
    };
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) return failed("couldn't connect to the session bus");
    unique_name_ = g_dbus_connection_get_unique_name(connection_);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
    if (!node) return failed("bad interface description");
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationService::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return failed("couldn't export the service");

    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return failed("couldn't own the service name");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
      return "another process already owns " + std::string(kName);
    }
    return "";
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeNotificationService*>(self)->answer(method, parameters, invocation);
  }

  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "GetCapabilities") {
      const char* caps[] = {"actions", "body", "sound"};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(caps, G_N_ELEMENTS(caps))));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "zarvo tests", "1.0", "1.2"));
    } else if (method == "Notify") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", record(parameters)));
    } else if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  guint32 record(GVariant* parameters) {
    NotifyCall call;
    const char *app_name, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions;
    GVariantIter* hints;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    call.app_name = app_name;
    call.summary = summary;
    call.body = body;
    const char* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const char* key;
    GVariant* value;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        call.hints[key] = g_variant_get_string(value, nullptr);
      } else {
        gchar* printed = g_variant_print(value, TRUE);
        call.hints[key] = printed;
        g_free(printed);
      }
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    std::lock_guard lock(mutex_);
    call.id = static_cast<guint32>(calls_.size() + 1);
    calls_.push_back(call);
    return call.id;
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::string unique_name_;
  mutable std::mutex mutex_;
  std::vector<NotifyCall> calls_;
};

// Runs the default main context, where libnotify delivers the service's signals, until `done`
// holds or two seconds have passed.
bool run_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool has_default_action(const NotifyCall& call) {
  for (size_t i = 0; i + 1 < call.actions.size(); i += 2) {
    if (call.actions[i] == "default") return true;
  }
  return false;
}

TEST(LibnotifyNotifier, ShowsThroughTheServiceAndHandsBackEachNotificationsExtrasOnClick) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no session bus: run inside dbus-run-session (scripts/test does)";
  }
  FakeNotificationService service;

  platform::LibnotifyNotifier notifier;
  std::vector<Extras> taps;
  std::vector<std::thread::id> tap_threads;
  notifier.on_tap([&](const Extras& extras) {
    taps.push_back(extras);
    tap_threads.push_back(std::this_thread::get_id());
  });

  const Extras one = {{"account", "ann@example.com"}, {"thread", "t-1"}};
  const Extras several = {{"account", "bob@example.com"}};
  notifier.show({.title = "Ann", .body = "Lunch?", .sound = "default", .extras = one});
  notifier.show({.title = "3 new emails", .body = "Ann, Bob", .extras = several});

  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].app_name, "Zarvo");
  EXPECT_EQ(calls[0].summary, "Ann");
  EXPECT_EQ(calls[0].body, "Lunch?");
  EXPECT_TRUE(has_default_action(calls[0]));
  EXPECT_EQ(calls[0].hints["sound-name"], "default");
  EXPECT_EQ(calls[1].summary, "3 new emails");
  EXPECT_EQ(calls[1].body, "Ann, Bob");
  EXPECT_TRUE(has_default_action(calls[1]));
  EXPECT_EQ(calls[1].hints.count("sound-name"), 0u);

  // Clicks on the second, on an id nobody showed, then on the first: each brings its own extras.
  service.emit("ActionInvoked", g_variant_new("(us)", calls[1].id, "default"));
  service.emit("ActionInvoked", g_variant_new("(us)", 999u, "default"));
  service.emit("ActionInvoked", g_variant_new("(us)", calls[0].id, "default"));
  ASSERT_TRUE(run_until([&] { return taps.size() >= 2; }));
  EXPECT_EQ(taps, (std::vector<Extras>{several, one}));
  for (auto id : tap_threads) EXPECT_EQ(id, std::this_thread::get_id());

  // A closed notification is let go: a late click on it does nothing, the other still answers.
  service.emit("NotificationClosed", g_variant_new("(uu)", calls[0].id, 2u));
  service.emit("ActionInvoked", g_variant_new("(us)", calls[0].id, "default"));
  service.emit("ActionInvoked", g_variant_new("(us)", calls[1].id, "default"));
  ASSERT_TRUE(run_until([&] { return taps.size() >= 3; }));
  EXPECT_EQ(taps, (std::vector<Extras>{several, one, several}));

  std::string unique = service.unique_name();
  service.stop();
  ASSERT_TRUE(run_until([&] {
    using testing_support::name_has_owner;
    return !name_has_owner(kName) && !name_has_owner(unique.c_str());
  }));
  try {
    notifier.show({.title = "Ann", .body = "Lunch?", .extras = one});
    FAIL() << "a notification was shown with no service on the bus";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "Couldn't show the notification");
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_FALSE(e.chain()[1].message.empty());
  }
}

}  // namespace
