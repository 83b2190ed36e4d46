// Desktop notifications over libnotify (the freedesktop notification service on the session bus).
// The click on a notification comes back as its "default" action, dispatched by the GLib main
// context the application runs on the main thread.
#pragma once

#include <memory>

#include "platform/notifier.h"

namespace platform {

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier();

  void show(const Notification& notification) override;
  void on_tap(TapHandler handler) override;

  // Shared with every notification still on screen, so a late click never outlives the handler.
  struct TapSlot;

 private:
  std::shared_ptr<TapSlot> tap_;
};

}  // namespace platform
