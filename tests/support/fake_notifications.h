// A fake desktop notification service (org.freedesktop.Notifications) on a session bus: it
// records each Notify call and can send the service's signals.
#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Serves both as the bus name to own and as the interface name of emitted signals.
inline constexpr const char* kName = "org.freedesktop.Notifications";
inline constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against these signatures before on_call runs, so answer and record
// can unpack their parameters without testing the types.
inline constexpr const char* kInterface = R"(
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

// Holds copies of the strings, so it stays valid after the D-Bus message is freed.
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
  // On the bus at `address`, by default the session bus of the environment.
  explicit FakeNotificationService(std::string address = "")
      : address_(address.empty() ? env_or_empty("DBUS_SESSION_BUS_ADDRESS") : std::move(address)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    // Waits until the thread has either taken the name or given up, so a test can send a
    // notification as soon as the constructor returns. An empty text means success.
    std::promise<std::string> started;
    thread_ = std::thread([this, &started] { run(started); });
    std::string failure = started.get_future().get();
    if (!failure.empty()) {
      // A throwing constructor doesn't run the destructor, and destroying a joinable std::thread
      // ends the process, so the thread is joined here.
      stop();
      throw std::runtime_error(failure);
    }
  }

  ~FakeNotificationService() {
    // Must come before the two releases, because run uses the loop and the context until the
    // thread ends.
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy made under the lock, since the service thread may be appending meanwhile.
  std::vector<NotifyCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Broadcasts to all subscribers, as no destination is given, and takes over a floating
  // parameters value. The service must still be running, since run clears connection_ on its way
  // out. A test can act out a click with "ActionInvoked" and g_variant_new("(us)", id, "default").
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
    // Lets the destructor follow an explicit stop: the second call finds nothing to join.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Set before the constructor returns and still readable after stop.
  const std::string& unique_name() const { return unique_name_; }

 private:
  void run(std::promise<std::string>& started) {
    // GDBus delivers an object's calls to the context that is thread-default at registration, so
    // this has to precede connect. Otherwise they would wait in the global context, which this
    // loop doesn't run.
    g_main_context_push_thread_default(context_);
    std::string failure = connect();
    started.set_value(failure);
    if (failure.empty()) g_main_loop_run(loop_);
    // Also reached when connect failed halfway, hence the separate checks for the connection and
    // the registration. Closing the connection makes the bus drop the name.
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
    // Joins the step with GLib's reason and frees the error.
    auto failed = [&error](const std::string& what) {
      std::string message = what + ": " + (error ? error->message : "no reason");
      if (error) g_error_free(error);
      return message;
    };
    // A private connection, not the shared one from g_bus_get_sync, so closing it leaves other
    // users of the bus in this process alone. The message bus flag performs the greeting that
    // yields the unique name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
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
    // Released before the check, so that success and failure both free it.
    g_dbus_node_info_unref(node);
    if (!registration_) return failed("couldn't export the service");

    // The name is requested last, so that whoever sees it on the bus finds the object already
    // exported.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return failed("couldn't own the service name");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // The call succeeds even when the name is taken, so the reply's code has to be checked
    // separately from the error.
    if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
      return "another process already owns " + std::string(kName);
    }
    return "";
  }

  // A plain function for the C callback table; self is the this pointer given at registration.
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
      // record runs before the reply is sent, so once the client has its id, calls() already
      // contains the call.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", record(parameters)));
    } else if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      // Sent ahead of the empty reply, so the client's connection receives the signal first.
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
    // The & formats lend strings that live inside parameters and must not be freed, while the two
    // iterators are allocated and are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    call.app_name = app_name;
    call.summary = summary;
    call.body = body;
    const char* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const char* key;
    GVariant* value;
    // The key is borrowed, but value is a new reference, released at the end of each round.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        call.hints[key] = g_variant_get_string(value, nullptr);
      } else {
        // TRUE adds type prefixes where needed, so a byte of 1 is stored as "byte 0x01".
        gchar* printed = g_variant_print(value, TRUE);
        call.hints[key] = printed;
        g_free(printed);
      }
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    std::lock_guard lock(mutex_);
    // Ids count from 1, and a call that replaces an earlier notification is recorded as another
    // call with the next id. The lock keeps size and append together.
    call.id = static_cast<guint32>(calls_.size() + 1);
    calls_.push_back(call);
    return call.id;
  }

  static std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
  }

  std::string address_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::string unique_name_;
  // Guards calls_, which the service thread extends while tests copy it.
  mutable std::mutex mutex_;
  std::vector<NotifyCall> calls_;
};

}  // namespace testing_support
