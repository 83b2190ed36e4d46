// Start-up and the window's handlers: the set-up step, the held quit, the menu, reopening and
// notification taps.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/accounts.h"
#include "core/app.h"
#include "platform/keychain.h"
#include "platform/notifier.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

struct StartupOptions {
  std::string identifier;                     // the bundle identifier
  std::filesystem::path data_dir;             // <data home>/<identifier>
  std::filesystem::path earlier_data_dir;     // the earlier single-account release's folder
  bool demo = false;                          // ZARVO_DEMO was present
  std::chrono::milliseconds quit_wait{5000};  // how long a held quit waits for the page
  platform::UrlOpener* browser = nullptr;     // opens the consent page at sign-in
  platform::Files* files = nullptr;           // saves and shows opened attachments
  UpdaterConfig updater;                      // an empty endpoint: no updater
};

class Application {
 public:
  Application(platform::Shell& shell, base::Runtime& runtime, platform::Keychain& keychain,
              platform::Notifier& notifier, StartupOptions options);

  // The set-up step, on the main thread before the page loads: menu, window, data directory,
  // accounts or demo data, State, background work, handlers. Throws base::Error.
  void setup();

  App& app() { return *app_; }

  // The shell's hooks.
  bool on_exit_request();  // false holds the request until the page is ready
  void on_menu(const std::string& id);
  void on_reopen();
  void on_notification_tap(const std::map<std::string, std::string>& extras);

 private:
  void bring_forward();

  platform::Shell& shell_;
  base::Runtime& runtime_;
  platform::Keychain& keychain_;
  platform::Notifier& notifier_;
  StartupOptions options_;
  std::unique_ptr<App> app_;
};

// The demo databases and their accounts.
std::vector<AccountRef> demo_accounts();

// The shared state as start-up builds it once the data directory exists: the demo accounts, or
// the accounts on disk (the "accounts" folder is created first and the single-account layout
// migrated), and the two HTTP clients. The stores of the accounts on disk are only connected:
// `opening` gets them, for open_stores.
std::shared_ptr<State> build_state(const std::filesystem::path& data_dir, bool demo,
                                   platform::Keychain& keychain, const std::string& service,
                                   std::vector<StoreFile>& opening);
