/*
 * Brings the application up and then reacts to the shell's events. setup runs in a fixed order:
 * menu and window, data directory, Services, State, App, the shell's handlers and last the
 * background work, with later steps using what earlier ones made. The handlers capture this and
 * reach the App through app_, so the Application must outlive their use by the shell. A quit is
 * held until QUIT_READY is set, either by the page's quit_now command or by a timer.
 */
#include "app/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "app/dispatch.h"
#include "app/login.h"
#include "app/update.h"
#include "base/file.h"
#include "core/accounts.h"
#include "db/db.h"
#include "demo/demo.h"
#include "platform/paths.h"
#include "sync/sync.h"

namespace fs = std::filesystem;

Application::Application(platform::Shell& shell, base::Runtime& runtime,
                         platform::Keychain& keychain, platform::Notifier& notifier,
                         StartupOptions options)
    : shell_(shell),
      runtime_(runtime),
      keychain_(keychain),
      notifier_(notifier),
      options_(std::move(options)) {}

std::vector<AccountRef> demo_accounts() {
  // Each SQLite connection to ":memory:" has a database of its own, so the two demo accounts share
  // no data and leave no file behind.
  auto personal = db::open(":memory:");
  demo::seed(*personal);
  auto work = db::open(":memory:");
  demo::seed_work(*work);
  return {Account::create(std::string(demo::kPersonalAddress), std::move(personal)),
          Account::create(std::string(demo::kWorkAddress), std::move(work))};
}

std::shared_ptr<State> build_state(const fs::path& data_dir, bool demo,
                                   platform::Keychain& keychain, const std::string& service,
                                   std::vector<StoreFile>& opening) {
  std::vector<AccountRef> accounts;
  std::vector<std::string> broken;
  if (demo) {
    accounts = demo_accounts();
  } else {
    base::make_private_dir(data_dir / "accounts");
    // A failed migration is only logged, so load_accounts still runs and the accounts already in
    // the folder can be used.
    try {
      migrate_single_account(data_dir, keychain, service);
    } catch (const base::Error& e) {
      std::fprintf(stderr, "Couldn't move the old single-account database: %s\n", e.text().c_str());
    }
    auto loaded = load_accounts(data_dir);
    accounts = std::move(loaded.accounts);
    broken = std::move(loaded.broken);
    opening = std::move(loaded.opening);
  }
  auto client = std::make_shared<base::HttpClient>(
      base::HttpClient::Options{std::chrono::seconds(10), std::chrono::seconds(60)});
  auto ai_client = std::make_shared<base::HttpClient>(
      base::HttpClient::Options{std::chrono::seconds(10), std::chrono::seconds(300)});
  return std::make_shared<State>(data_dir, std::move(broken), std::move(client),
                                 std::move(ai_client), std::move(accounts), demo);
}

void Application::setup() {
  shell_.insert_app_menu_item(1, {"check-updates", "Check for Updates…", ""});
  shell_.insert_app_menu_item(2, {"open-settings", "Settings…", "CmdOrCtrl+,"});
  const auto& args = shell_.arguments();
  // The login entry starts the program with "--hidden". The window then stays out of sight here,
  // and bring_forward shows it on a reopen or a notification tap.
  if (std::find(args.begin(), args.end(), "--hidden") == args.end()) shell_.show_window();

  std::error_code ec;
  // Has to come before make_private_dir: once data_dir exists, the earlier folder is no longer
  // moved. With neither folder present there is nothing to move and start-up goes on.
  if (!fs::exists(options_.data_dir, ec) && fs::is_directory(options_.earlier_data_dir, ec)) {
    fs::rename(options_.earlier_data_dir, options_.data_dir, ec);
    if (ec) throw base::Error(ec.message());
  }
  base::make_private_dir(options_.data_dir);

  Services services;
  services.keychain = &keychain_;
  services.identifier = options_.identifier;
  services.notifier = &notifier_;
  services.shell = &shell_;
  services.window_active = [this] { return shell_.window_active(); };
  services.browser = options_.browser;
  services.files = options_.files;
  services.executable = platform::running_executable();
  services.updater = options_.updater;
  // Needs the executable and identifier set above, and must run before services is moved into the
  // App.
  repair_login_item(services);

  std::vector<StoreFile> opening;
  auto state =
      build_state(options_.data_dir, options_.demo, keychain_, options_.identifier, opening);

  // Set before the handlers below are registered, because they dereference app_ as soon as the
  // shell calls them.
  app_ = std::make_unique<App>(
      state, runtime_,
      [this](const std::string& name, const base::Json& payload) { shell_.emit(name, payload); },
      std::move(services));

  shell_.set_command_handler([this](std::string name, base::Json args, platform::Reply reply) {
    return command_handler(*app_, Call{std::move(name), std::move(args), std::move(reply)});
  });
  shell_.set_exit_request_handler([this] { return on_exit_request(); });
  shell_.set_menu_handler([this](const std::string& id) { on_menu(id); });
  shell_.set_reopen_handler([this] { on_reopen(); });

  // The stores open off the main thread: a rebuild after an upgrade must not hold up the window.
  open_stores(*app_, std::move(opening));
  start_sync_loop(*app_);
  spawn_update_checks(*app_);
  notifier_.on_tap(
      [this](const std::map<std::string, std::string>& extras) { on_notification_tap(extras); });
}

// Called when the shell is asked to quit. While QUIT_READY is false it refuses, sends
// "before-quit" to the page and starts the timer. The page answers with quit_now, which sets the
// flag and exits; if it doesn't, the timer does the same after quit_wait, 5000 ms by default.
bool Application::on_exit_request() {
  if (QUIT_READY) return true;
  app_->emit("before-quit");
  // The timer's lambda captures the shell and not this, so it doesn't depend on the Application
  // still existing when it fires.
  platform::Shell& shell = shell_;
  runtime_.timers().after(options_.quit_wait, [&shell] {
    QUIT_READY = true;
    shell.exit(0);
  });
  return false;
}

void Application::on_menu(const std::string& id) {
  if (id == "open-settings") {
    app_->emit("open-settings");
  } else if (id == "check-updates" && app_->state().demo) {
    app_->emit("app-toast", "Updates only work in release builds");
  } else if (id == "check-updates") {
    App& app = *app_;
    // The check may download a whole update, so it runs on the pool and doesn't block the thread
    // that delivered the menu event.
    runtime_.pool().post([&app] { check_for_updates_now(app); });
  }
}

void Application::bring_forward() {
  shell_.unminimize_window();
  shell_.show_window();
  shell_.focus_window();
}

void Application::on_reopen() { bring_forward(); }

void Application::on_notification_tap(const std::map<std::string, std::string>& extras) {
  bring_forward();
  base::Json payload = base::Json::object();
  auto value = [&](const char* key) -> base::Json {
    auto it = extras.find(key);
    // A missing extra becomes JSON null, so the payload has both keys whatever the notification
    // carried.
    return it == extras.end() ? base::Json() : base::Json(it->second);
  };
  payload["account"] = value("account");
  payload["thread"] = value("thread");
  app_->emit("open-from-notification", payload);
}
