#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <utility>

#include "base/error.h"

namespace platform {

struct LibnotifyNotifier::TapSlot {
  std::mutex mutex;
  TapHandler handler;
};

namespace {

// libnotify keeps a plain list of live notifications, changed when one is created and when it is
// finalised; shows come from worker threads and closings from the main thread, so both hold this.
std::mutex& lifetime_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Its lazily made bus proxy isn't guarded either: one show at a time.
std::mutex& show_mutex() {
  static std::mutex mutex;
  return mutex;
}

void release(NotifyNotification* notification) {
  std::lock_guard lock(lifetime_mutex());
  g_object_unref(notification);
}

struct TapData {
  std::shared_ptr<LibnotifyNotifier::TapSlot> slot;
  std::map<std::string, std::string> extras;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* tap = static_cast<TapData*>(data);
  Notifier::TapHandler handler;
  {
    std::lock_guard lock(tap->slot->mutex);
    handler = tap->slot->handler;
  }
  if (handler) handler(tap->extras);
}

// libnotify emits "closed" while it still holds the notification; the last reference goes in an
// idle callback so that finalising happens under the lifetime lock.
void on_closed(NotifyNotification* notification, gpointer) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        release(static_cast<NotifyNotification*>(data));
        return G_SOURCE_REMOVE;
      },
      notification);
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier() : tap_(std::make_shared<TapSlot>()) {
  // Once per process; it only records the name (it can't fail for a non-empty one).
  [[maybe_unused]] static const bool initialised = notify_init("Zarvo");
}

void LibnotifyNotifier::on_tap(TapHandler handler) {
  std::lock_guard lock(tap_->mutex);
  tap_->handler = std::move(handler);
}

void LibnotifyNotifier::show(const Notification& notification) {
  std::lock_guard show_lock(show_mutex());
  NotifyNotification* shown;
  {
    std::lock_guard lock(lifetime_mutex());
    shown = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
  }
  if (notification.sound) {
    notify_notification_set_hint(shown, "sound-name",
                                 g_variant_new_string(notification.sound->c_str()));
  }
  notify_notification_add_action(shown, "default", "Open", on_default_action,
                                 new TapData{tap_, notification.extras},
                                 [](gpointer data) { delete static_cast<TapData*>(data); });

  // The reference "closed" gives back keeps the notification, and so its action, alive while it
  // is on screen.
  g_object_ref(shown);
  gulong closed = g_signal_connect(shown, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(shown, &error)) {
    g_signal_handler_disconnect(shown, closed);
    g_object_unref(shown);
    release(shown);
    std::string reason = error ? error->message : "no answer from the notification service";
    if (error) g_error_free(error);
    throw base::Error("Couldn't show the notification", base::Error(reason));
  }
  release(shown);
}

}  // namespace platform
