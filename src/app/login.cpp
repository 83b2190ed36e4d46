/*
 * Describes the launch-at-login entry of the running executable, and reads, writes or removes it
 * through the platform layer. The start-up repair and both commands get the description from
 * login_item, so they all act on the same entry.
 */
#include "app/login.h"

#include "app/bodies.h"
#include "base/error.h"
#include "base/file.h"

platform::LoginItem login_item(const Services& services) {
  if (services.executable.empty()) throw base::Error("couldn't find the running program's path");
  return {"Zarvo", services.executable.string(), {"--hidden"}, services.identifier};
}

void repair_login_item(const Services& services) {
  try {
    platform::LoginItem item = login_item(services);
    if (!platform::login_item_enabled(item)) return;
    std::string text;
    try {
      text = base::read_file(platform::login_item_path(item));
    } catch (const base::Error&) {
      // An unreadable entry is written anew.
    }
    // After a failed read the text is empty, so a non-empty identifier isn't found in it and the
    // entry is written again.
    if (text.find(item.identifier) == std::string::npos) platform::enable_login_item(item);
  } catch (const base::Error&) {
    // Start-up goes on without it.
  }
}

base::Json cmd_open_at_login(App& app, Args&) {
  return platform::login_item_enabled(login_item(app.services()));
}

base::Json cmd_set_open_at_login(App& app, Args& args) {
  bool enabled = args.boolean("enabled");
  platform::LoginItem item = login_item(app.services());
  if (enabled) {
    platform::enable_login_item(item);
  } else {
    platform::disable_login_item(item);
  }
  return nullptr;
}
