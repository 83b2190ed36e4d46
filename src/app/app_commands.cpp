// The commands that act on the application: restarting, AI provider keys, the test notification.
#include <unistd.h>

#include "app/bodies.h"
#include "app/restart.h"
#include "base/error.h"
#include "base/text.h"
#include "settings/settings.h"
#include "sync/sync.h"

namespace {

// Whether the text holds a control character (C0, DEL or C1) or a Unicode line or paragraph
// separator.
bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    if (c == 0xe2 && next == 0x80 && i + 2 < text.size() &&
        (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      return true;
    }
  }
  return false;
}

}  // namespace

base::Json cmd_restart_app(App& app, Args&) {
  const Services& services = app.services();
  if (services.executable.empty()) {
    throw base::Error("Couldn't restart: the program's path is unknown");
  }
  spawn_detached(restart_command(getpid(), services.executable));
  if (services.shell) services.shell->exit(0);
  return nullptr;
}

base::Json cmd_set_ai_key(App& app, Args& args) {
  std::string provider = args.string("provider");
  const std::string given = args.string("key");
  std::string_view key = base::trim_white_space(given);
  if (key.empty()) throw base::Error("API key is empty");
  // A key goes into a request header, where a line break would start another header.
  if (has_control(key)) throw base::Error("An API key can't contain line breaks");
  auto entry = settings::ai_entry(app.services().identifier, provider);
  app.keychain().write(entry, std::string(key));
  return nullptr;
}

base::Json cmd_has_ai_key(App& app, Args& args) {
  std::string provider = args.string("provider");
  try {
    app.keychain().read(settings::ai_entry(app.services().identifier, provider));
    return true;
  } catch (const base::Error&) {
    return false;
  }
}

base::Json cmd_delete_ai_key(App& app, Args& args) {
  auto entry = settings::ai_entry(app.services().identifier, args.string("provider"));
  try {
    app.keychain().remove(entry);
  } catch (const base::Error&) {
    // Nothing stored is as good as deleted.
  }
  return nullptr;
}

base::Json cmd_test_notification(App& app, Args&) {
  auto prefs = settings::notifications(app.state().data_dir);
  platform::Notification n;
  n.title = "Zarvo";
  n.body = "Notifications are working. New mail will look like this.";
  if (prefs.sound) n.sound = "default";
  if (!app.services().notifier) throw base::Error("Notifications aren't available");
  PRESENT_NEXT = true;
  // Asked like every notification, so a window in front uses the flag up on this one.
  if (may_present(app)) app.services().notifier->show(n);
  return nullptr;
}
