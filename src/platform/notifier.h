// Desktop notifications with a tap action.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> sound;           // a sound name such as "default"
  std::map<std::string, std::string> extras;  // come back with the tap action
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Shows the notification; throws base::Error when the service fails.
  virtual void show(const Notification& notification) = 0;

  // Called with the notification's extras when the user taps it (on the main thread).
  using TapHandler = std::function<void(const std::map<std::string, std::string>& extras)>;
  virtual void on_tap(TapHandler handler) = 0;
};

// Remembers what was shown, for tests.
class RecordingNotifier : public Notifier {
 public:
  void show(const Notification& notification) override;
  void on_tap(TapHandler handler) override { tap_ = std::move(handler); }

  std::vector<Notification> shown() const;
  // Makes the next shows fail with this text.
  void fail_with(std::optional<std::string> text);
  // Acts as if the user tapped a notification with these extras.
  void tap(const std::map<std::string, std::string>& extras) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  std::optional<std::string> failure_;
  TapHandler tap_;
};

}  // namespace platform
