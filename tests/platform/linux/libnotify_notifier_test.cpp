// The libnotify notifier against a fake notification service of our own on the private session
// bus that scripts/test starts (dbus-run-session).
#include "platform/linux/libnotify_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/fake_notifications.h"
#include "support/session_bus.h"

namespace {

using Extras = std::map<std::string, std::string>;
using namespace std::chrono_literals;

using testing_support::FakeNotificationService;
using testing_support::kName;
using testing_support::NotifyCall;

// Runs the default main context, where libnotify delivers the service's signals, until `done`
// holds or two seconds have passed.
bool run_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool has_default_action(const NotifyCall& call) {
  for (size_t i = 0; i + 1 < call.actions.size(); i += 2) {
    if (call.actions[i] == "default") return true;
  }
  return false;
}

TEST(LibnotifyNotifier, ShowsThroughTheServiceAndHandsBackEachNotificationsExtrasOnClick) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no session bus: run inside dbus-run-session (scripts/test does)";
  }
  FakeNotificationService service;

  platform::LibnotifyNotifier notifier;
  std::vector<Extras> taps;
  std::vector<std::thread::id> tap_threads;
  notifier.on_tap([&](const Extras& extras) {
    taps.push_back(extras);
    tap_threads.push_back(std::this_thread::get_id());
  });

  const Extras one = {{"account", "ann@example.com"}, {"thread", "t-1"}};
  const Extras several = {{"account", "bob@example.com"}};
  notifier.show({.title = "Ann", .body = "Lunch?", .sound = "default", .extras = one});
  notifier.show({.title = "3 new emails", .body = "Ann, Bob", .extras = several});

  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].app_name, "Zarvo");
  EXPECT_EQ(calls[0].summary, "Ann");
  EXPECT_EQ(calls[0].body, "Lunch?");
  EXPECT_TRUE(has_default_action(calls[0]));
  EXPECT_EQ(calls[0].hints["sound-name"], "default");
  EXPECT_EQ(calls[1].summary, "3 new emails");
  EXPECT_EQ(calls[1].body, "Ann, Bob");
  EXPECT_TRUE(has_default_action(calls[1]));
  EXPECT_EQ(calls[1].hints.count("sound-name"), 0u);

  // Clicks on the second, on an id nobody showed, then on the first: each brings its own extras.
  service.emit("ActionInvoked", g_variant_new("(us)", calls[1].id, "default"));
  service.emit("ActionInvoked", g_variant_new("(us)", 999u, "default"));
  service.emit("ActionInvoked", g_variant_new("(us)", calls[0].id, "default"));
  ASSERT_TRUE(run_until([&] { return taps.size() >= 2; }));
  EXPECT_EQ(taps, (std::vector<Extras>{several, one}));
  for (auto id : tap_threads) EXPECT_EQ(id, std::this_thread::get_id());

  // A closed notification is let go: a late click on it does nothing, the other still answers.
  service.emit("NotificationClosed", g_variant_new("(uu)", calls[0].id, 2u));
  service.emit("ActionInvoked", g_variant_new("(us)", calls[0].id, "default"));
  service.emit("ActionInvoked", g_variant_new("(us)", calls[1].id, "default"));
  ASSERT_TRUE(run_until([&] { return taps.size() >= 3; }));
  EXPECT_EQ(taps, (std::vector<Extras>{several, one, several}));

  std::string unique = service.unique_name();
  service.stop();
  ASSERT_TRUE(run_until([&] {
    using testing_support::name_has_owner;
    return !name_has_owner(kName) && !name_has_owner(unique.c_str());
  }));
  try {
    notifier.show({.title = "Ann", .body = "Lunch?", .extras = one});
    FAIL() << "a notification was shown with no service on the bus";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "Couldn't show the notification");
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_FALSE(e.chain()[1].message.empty());
  }
}

}  // namespace
