/*
 * Runs the application's start-up against a fake window shell and checks what the core asks of it.
 * The fixture's `start` builds a shell and an Application and runs the set-up on the test's
 * thread. After that a test plays the user through the handlers stored in the shell, and the page
 * through `call`. What the core does to the window is kept as lines of text that several threads
 * may add to, so tests wait for a line that may come late. Files, variables and `emit_hook` must
 * be in place before `start`.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>

#include "db/db.h"
#include "platform/memory_keychain.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Records what the core asks of the window.
class FakeShell : public platform::Shell {
 public:
  explicit FakeShell(std::vector<std::string> args) : args_(std::move(args)) {}

  void set_command_handler(platform::CommandHandler h) override { command = std::move(h); }
  void set_exit_request_handler(std::function<bool()> h) override { exit_request = std::move(h); }
  void set_reopen_handler(std::function<void()> h) override { reopen = std::move(h); }
  void set_menu_handler(std::function<void(const std::string&)> h) override { menu = std::move(h); }
  // There is no event loop: the set-up runs on the caller's thread and `run` returns at once, so a
  // test goes on as soon as set-up is done.
  int run(std::function<void()> setup) override {
    setup();
    return 0;
  }
  const std::vector<std::string>& arguments() const override { return args_; }
  void insert_app_menu_item(size_t position, platform::MenuItem item) override {
    note("menu " + std::to_string(position) + " " + item.id + " " + item.text + " " +
         item.accelerator);
  }
  void show_window() override { note("show"); }
  void hide_window() override { note("hide"); }
  void unminimize_window() override { note("unminimize"); }
  void focus_window() override { note("focus"); }
  bool window_visible() const override { return true; }
  bool window_active() const override { return false; }
  void emit(const std::string& name, const base::Json& payload) override {
    // The hook runs before the line is noted and without the mutex held. A hook that blocks
    // therefore stops the emitting thread and keeps its event out of the list, while other threads
    // can still note and read calls.
    if (on_emit) on_emit(name);
    note("event " + name + " " + base::dump_json(payload));
  }
  // Runs the function at once on the posting thread, so notes can come from threads other than the
  // test's; hence the mutex around the list.
  void post(std::function<void()> fn) override { fn(); }
  void exit(int code) override { note("exit " + std::to_string(code)); }
  void request_exit() override {}

  std::vector<std::string> calls() const {
    // Returns a copy, so a test can search it while other threads go on adding lines.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_for(const std::string& call,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // Looks through everything noted so far before it sleeps, so a call made earlier counts at
    // once. The text must match a whole line; false means the time ran out.
    return cv_.wait_for(lock, timeout, [&] {
      return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    });
  }
  size_t count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
  }

  platform::CommandHandler command;
  std::function<void(const std::string&)> on_emit;  // runs on the emitting thread, first
  std::function<bool()> exit_request;
  std::function<void()> reopen;
  std::function<void(const std::string&)> menu;

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }
  std::vector<std::string> args_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

class Startup : public ::testing::Test {
 protected:
  Application* start(std::vector<std::string> args, bool demo,
                     std::chrono::milliseconds quit_wait = std::chrono::seconds(5)) {
    // The flag is global and would otherwise stay true from an earlier quit, letting the next exit
    // request pass unheld.
    QUIT_READY = false;
    // Earlier shells and applications are kept until the fixture ends, so a test may start several
    // times; `shell` points at the newest.
    shells.push_back(std::make_unique<FakeShell>(std::move(args)));
    shell = shells.back().get();
    // Copied before the set-up runs, so events sent during set-up reach the hook too. Changing
    // `emit_hook` afterwards has no effect on this shell.
    shell->on_emit = emit_hook;
    StartupOptions options{"app.zarvo.test", dir / "share" / "app.zarvo.test",
                           dir / "share" / "app.zarvo.earlier", demo, quit_wait};
    apps.push_back(std::make_unique<Application>(*shell, runtime, keychain, notifier, options));
    Application* application = apps.back().get();
    shell->run([&] { application->setup(); });
    return application;
  }

  std::string call(const std::string& name, const base::Json& args = base::Json::object()) {
    // The answer may come from another thread, so this blocks until it does, which also keeps
    // `answer` alive for the callback. The success flag is dropped: an error's text is returned
    // like a result.
    std::promise<std::string> answer;
    EXPECT_TRUE(
        shell->command(name, args, [&](bool, std::string text) { answer.set_value(text); }));
    return answer.get_future().get();
  }

  // Declared so that the run time stops (and its tasks end) before anything they use goes.
  TempDir dir;
  std::vector<std::unique_ptr<Application>> apps;
  std::vector<std::unique_ptr<FakeShell>> shells;
  FakeShell* shell = nullptr;
  std::function<void(const std::string&)> emit_hook;
  platform::MemoryKeychain keychain;
  platform::RecordingNotifier notifier;
  base::Runtime runtime;
};

TEST_F(Startup, DemoModeShowsTheWindowWithTheMenuAndTheSampleAccounts) {
  start({"zarvo"}, true);
  auto calls = shell->calls();
  // Guards the three indexes below. More lines may follow, since background work can already have
  // sent events.
  ASSERT_GE(calls.size(), 3u);
  // The line ends in a space because `note` puts one before the accelerator, and this item has
  // none.
  EXPECT_EQ(calls[0], "menu 1 check-updates Check for Updates… ");
  EXPECT_EQ(calls[1], "menu 2 open-settings Settings… CmdOrCtrl+,");
  EXPECT_EQ(calls[2], "show");
  EXPECT_EQ(
      call("status"),
      R"({"accounts":["sam@example.com","sam@lumina.example.com"],"broken":[],"updating":[]})");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "share" / "app.zarvo.test").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir / "share" / "app.zarvo.test" / "accounts"));
  EXPECT_TRUE(shell->wait_for("event syncing false"));
}

TEST_F(Startup, HiddenKeepsTheWindowHiddenAndReopenBringsItForward) {
  start({"zarvo", "--hidden"}, true);
  // Counted right after `start`, which is enough because the set-up has already run to its end.
  EXPECT_EQ(shell->count("show"), 0u);
  shell->reopen();
  auto calls = shell->calls();
  auto at = std::find(calls.begin(), calls.end(), "unminimize");
  ASSERT_NE(at, calls.end());
  EXPECT_EQ(*(at + 1), "show");
  EXPECT_EQ(*(at + 2), "focus");
}

TEST_F(Startup, TheEarlierReleasesFolderMovesIntoPlaceOnlyWhenThereIsNoDataFolder) {
  struct Case {
    const char* name;
    bool data_exists;
    bool earlier_is_dir;
    bool moved;
  };
  const Case cases[] = {
      {"only the earlier folder", false, true, true},
      {"both folders", true, true, false},
      {"the earlier path is a file", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty share folder, as the case before has left a data folder
    // behind.
    fs::remove_all(dir / "share");
    fs::create_directories(dir / "share");
    if (c.data_exists) fs::create_directories(dir / "share" / "app.zarvo.test");
    if (c.earlier_is_dir) {
      fs::create_directories(dir / "share" / "app.zarvo.earlier");
      testing_support::write_text(dir / "share" / "app.zarvo.earlier" / "settings.json", "{}");
    } else {
      testing_support::write_text(dir / "share" / "app.zarvo.earlier", "a file");
    }
    start({"zarvo"}, false);
    // The test puts settings.json in the earlier folder alone, so finding it under the data folder
    // proves the move. With both folders present it must stay where it was.
    EXPECT_EQ(fs::exists(dir / "share" / "app.zarvo.test" / "settings.json"), c.moved);
    EXPECT_TRUE(fs::is_directory(dir / "share" / "app.zarvo.test" / "accounts"));
  }
}

TEST_F(Startup, AHeldQuitEndsWhenThePageAnswers) {
  start({"zarvo"}, true);
  // False means the quit is held: the page is told with `before-quit` and the program stays up
  // until `quit_now` or the end of the wait.
  EXPECT_FALSE(shell->exit_request());
  EXPECT_TRUE(shell->wait_for("event before-quit null"));
  EXPECT_EQ(call("quit_now"), "null");
  EXPECT_EQ(shell->count("exit 0"), 1u);
  EXPECT_TRUE(shell->exit_request());  // once ready, requests pass
}

TEST_F(Startup, AHeldQuitEndsAfterTheWaitWhenThePageNeverAnswers) {
  // A wait of 50 ms lets the time-out run its course; the default is 5 seconds.
  start({"zarvo"}, true, std::chrono::milliseconds(50));
  EXPECT_FALSE(shell->exit_request());
  EXPECT_FALSE(shell->exit_request());  // a second request asks the page again
  EXPECT_EQ(shell->count("event before-quit null"), 2u);
  // No `quit_now` is sent here, so this exit can come from the time-out alone.
  EXPECT_TRUE(shell->wait_for("exit 0"));
  EXPECT_TRUE(QUIT_READY);
}

TEST_F(Startup, MenuItemsAndNotificationTaps) {
  start({"zarvo"}, true);
  shell->menu("open-settings");
  shell->menu("check-updates");
  shell->menu("something-else");
  notifier.tap({{"account", "sam@example.com"}, {"thread", "t02"}});
  // A tap without an account or thread still reaches the page, with null for both.
  notifier.tap({});
  auto calls = shell->calls();
  auto has = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  };
  EXPECT_TRUE(has("event open-settings null"));
  EXPECT_TRUE(has(R"(event app-toast "Updates only work in release builds")"));
  EXPECT_TRUE(has(R"(event open-from-notification {"account":"sam@example.com","thread":"t02"})"));
  EXPECT_TRUE(has(R"(event open-from-notification {"account":null,"thread":null})"));
}

// An entry an earlier release wrote (without this identifier) is written anew for this program.
TEST_F(Startup, RepairsTheLaunchAtLoginEntry) {
  // Must be set before `start`, because the repair happens during set-up.
  testing_support::Env config("XDG_CONFIG_HOME", (dir / "config").c_str());
  fs::path entry = dir / "config" / "autostart" / "app.zarvo.test.desktop";
  fs::create_directories(entry.parent_path());
  testing_support::write_text(entry, "[Desktop Entry]\nExec=/old/zarvo --hidden\n");
  start({"zarvo"}, true);
  std::string text = testing_support::read_text(entry);
  EXPECT_NE(text.find("X-Zarvo-Identifier=app.zarvo.test\n"), std::string::npos) << text;
  // Checks just the end of the Exec line: a quoted path followed by the quoted flag. The path
  // itself isn't chosen by this test.
  EXPECT_NE(text.find("\" \"--hidden\"\n"), std::string::npos) << text;
}

TEST_F(Startup, TheMenuChecksForUpdatesOutsideDemoMode) {
  start({"zarvo"}, false);
  shell->menu("check-updates");
  // This build's start-up was given no feed.
  EXPECT_TRUE(shell->wait_for(
      R"(event app-toast "Couldn't check for updates: This build has no updater")"));
}

// The first start after an upgrade: the store of a file an older release had is rebuilt off the
// set-up's thread. Meanwhile the page finds it in `status` with how far it got, and its commands
// wait; then they answer, and the page hears that the store is ready.
TEST_F(Startup, AStoreRebuiltAfterAnUpgradeOpensAfterSetUpWhileThePageWaits) {
  fs::path accounts = dir / "share" / "app.zarvo.test" / "accounts";
  fs::create_directories(accounts);
  {
    // The connection ends with this block, so the file is closed before the application opens it.
    auto conn = db::open((accounts / "ann@x.org.sqlite3").string());
    db::set_meta(*conn, "email", "ann@x.org");
    gmail::Message m;
    m.id = "m1";
    m.labelIds = {"INBOX"};
    m.internalDate = "1000";
    m.payload = gmail::Part{"text/plain", "", {{"From", "Bo <bo@x.org>"}, {"Subject", "Hi"}}};
    db::upsert_thread(*conn, gmail::Thread{"t1", {m}}, true);
    // Marks the finished file with an older schema number, which is what makes the start rebuild
    // it.
    conn->execute_batch("PRAGMA user_version = 2");
  }
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // Holds the first `store-updating` event until the test releases it. The name is tested before
  // the exchange, so other events don't use up `first`; later steps pass straight through, as a
  // second set_value would throw. The wait ends after 20 seconds even without a release.
  emit_hook = [&](const std::string& name) {
    if (name != "store-updating" || !first.exchange(false)) return;
    reached.set_value();
    released.wait_for(std::chrono::seconds(20));
  };
  start({"zarvo"}, false);
  // Set-up has returned; the rebuild is held at its first step.
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A second launch meanwhile brings the window forward at once.
  shell->reopen();
  EXPECT_EQ(shell->count("focus"), 1u);
  // The held step isn't in the shell's list yet, but `status` already reports the store at 0 of
  // 1000.
  EXPECT_EQ(call("status"), R"({"accounts":["ann@x.org"],"broken":[],)"
                            R"("updating":[{"account":"ann@x.org","done":0,"total":1000}]})");
  // Runs on its own thread because `call` blocks until the store is open.
  auto threads = std::async(std::launch::async, [&] {
    return call("threads", {{"label", "INBOX"}, {"accounts", nullptr}});
  });
  // A time-out is the wanted result: the command is still waiting rather than failing or answering
  // with no threads.
  EXPECT_EQ(threads.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_NE(threads.get().find(R"("id":"t1")"), std::string::npos);
  EXPECT_TRUE(shell->wait_for(R"(event store-updating {"account":"ann@x.org","ready":true})"));
  EXPECT_TRUE(shell->wait_for("event mail-changed null"));
  // Copied after the ready event was seen, so the steps sent before it are in the list.
  auto calls = shell->calls();
  auto last_step = std::find(calls.begin(), calls.end(),
                             R"(event store-updating {"account":"ann@x.org","done":1000,)"
                             R"("total":1000,"ready":false})");
  EXPECT_NE(last_step, calls.end()) << testing::PrintToString(calls);
  EXPECT_EQ(call("status"), R"({"accounts":["ann@x.org"],"broken":[],"updating":[]})");
}

}  // namespace
