// An App for a test: a temporary data folder, a State with signed-in accounts whose refresh
// tokens sit in an in-memory keychain, every service pointed at a FakeGmail and the AI providers
// at a FakeAi, retries that record their pauses instead of sleeping, a log of the events sent to
// the page, a notifier that records what it shows, and a window that is in front while
// `window_active` is set (clear at start).
//
//   testing_support::TestApp t({.accounts = {"a@x.org", "b@x.org"}});
//   t.mailbox(0).add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
//   t.store(0, "t1", false);                       // as a metadata fetch would store it
//   auto answer = t.call("thread", {{"account", "a@x.org"}, {"id", "t1"}});
//   EXPECT_TRUE(answer.ok);
//   EXPECT_EQ(t.events.count("mail-changed"), 0u);
//
// It sets GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET for the process, so that token refreshes
// have a client registration and reach the fake's token endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "core/app.h"
#include "core/state.h"
#include "db/db.h"
#include "fakes/fake_ai.h"
#include "fakes/fake_gmail.h"
#include "gmail/gmail.h"
#include "platform/files.h"
#include "platform/memory_keychain.h"
#include "platform/notifier.h"
#include "support/fake_browser.h"
#include "support/temp_dir.h"

namespace testing_support {

// The events an App sent, in order; safe from any thread.
class EventLog {
 public:
  Emit emitter();
  size_t count(std::string_view name) const;
  std::vector<std::pair<std::string, base::Json>> all() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, base::Json>> events_;
};

// Retry hooks that record each pause and line and return at once; jitter is 0.
class RetryLog {
 public:
  gmail::RetryHooks hooks();
  std::vector<std::chrono::milliseconds> sleeps() const;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> lines_;
};

struct TestAppOptions {
  std::vector<std::string> accounts = {"me@example.com"};
  bool on_disk = false;  // account databases as files in the data folder, else ":memory:"
  bool demo = false;
};

// What a command answered.
struct CommandAnswer {
  bool ok = false;
  std::string text;  // compact JSON of the result, or the error text
  base::Json json() const { return base::parse_json(text); }
};

class TestApp {
 public:
  // The keychain service the refresh tokens are stored under.
  static constexpr const char* kService = "org.zarvo.test";

  explicit TestApp(TestAppOptions options = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  Account& account(size_t i = 0) const { return *accounts_.at(i); }
  // The mailbox of account i on the fake.
  fakes::FakeGmail::Mailbox mailbox(size_t i = 0);
  // Stores the fake's current copy of the thread in account i's store (as a fetch would).
  void store(size_t i, const std::string& thread_id, bool full);
  // The label ids of the stored thread, sorted, separated by one space ("" when none or not
  // stored), and account i's queue of changes in order.
  std::string stored_labels(size_t i, const std::string& thread_id);
  std::vector<db::PendingOp> pending(size_t i = 0);
  // Account i's meta value of that key, and writing one.
  std::optional<std::string> meta(size_t i, const std::string& key);
  void set_meta(size_t i, const std::string& key, const std::string& value);
  // Runs a command through command_handler and waits for its one answer (failing the test after
  // 10 s without one).
  CommandAnswer call(const std::string& name, const base::Json& args = base::Json::object());

  TempDir dir;
  fakes::FakeGmail gmail;
  fakes::FakeAi ai;  // every AI provider's host
  platform::MemoryKeychain keychain;
  FakeBrowser browser;
  EventLog events;
  RetryLog retries;
  platform::RecordingNotifier notifier;
  platform::RecordingFiles files{dir / "Downloads"};
  std::atomic<bool> window_active{false};
  base::Runtime runtime;
  std::shared_ptr<State> state;
  std::unique_ptr<App> app;

 private:
  std::vector<AccountRef> accounts_;
};

}  // namespace testing_support
