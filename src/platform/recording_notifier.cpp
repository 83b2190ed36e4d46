/*
 * Records notifications in place of showing them. While a failure text is set, show throws it and
 * records nothing; fail_with(nullopt) ends that.
 */
#include "base/error.h"
#include "platform/notifier.h"

namespace platform {

void RecordingNotifier::show(const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (failure_) throw base::Error(*failure_);
  shown_.push_back(notification);
}

std::vector<Notification> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void RecordingNotifier::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void RecordingNotifier::tap(const std::map<std::string, std::string>& extras) const {
  // Copied under the lock but called after its release, so the handler may call show or shown
  // without deadlock.
  TapHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = tap_;
  }
  if (handler) handler(extras);
}

}  // namespace platform
