/*
 * Builds an App whose surroundings are fakes and lets a test look at what it did. The constructor
 * fills accounts, keychain and fake mailboxes first, then the State, then the Services that point
 * at the fakes, and the App last, since each takes the ones before. Events and retries arrive
 * through callbacks into EventLog and RetryLog, which lock because worker threads may call them.
 * The other methods reach an account's database directly, while call goes through the command
 * handler as the page's commands do.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app/dispatch.h"
#include "auth/auth.h"
#include "base/file.h"

namespace testing_support {

Emit EventLog::emitter() {
  // The callback holds a pointer to this log, so the log must outlive whatever keeps the Emit.
  return [this](const std::string& name, const base::Json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
  };
}

size_t EventLog::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& e : events_) n += e.first == name;
  return n;
}

// Returns a copy made under the lock, so the caller can walk through it while more events come in.
std::vector<std::pair<std::string, base::Json>> EventLog::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// The hooks point back to this log, which must outlive them. With no jitter, the recorded pauses
// are the same on each run and can be compared exactly.
gmail::RetryHooks RetryLog::hooks() {
  gmail::RetryHooks hooks;
  hooks.sleep = [this](std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(pause);
  };
  hooks.jitter = [] { return std::chrono::milliseconds(0); };
  hooks.log = [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  };
  return hooks;
}

std::vector<std::chrono::milliseconds> RetryLog::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::vector<std::string> RetryLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

TestApp::TestApp(TestAppOptions options) {
  // The last argument, 1, replaces a value already in the environment, so a developer's own
  // registration is not used.
  setenv("GOOGLE_CLIENT_ID", "test-client.apps.googleusercontent.com", 1);
  setenv("GOOGLE_CLIENT_SECRET", "test-client-secret", 1);
  if (options.on_disk) base::make_private_dir(dir / "accounts");
  for (const auto& email : options.accounts) {
    // Each ":memory:" database is separate and goes with its connection; on disk, the file lies
    // under the data folder, whose accounts directory was made above.
    auto conn = db::open(options.on_disk ? db_path(dir.path(), email).string() : ":memory:");
    db::set_meta(*conn, "email", email);
    accounts_.push_back(Account::create(email, std::move(conn)));
    auth::store_refresh(keychain, kService, email, gmail.refresh_token(email));
    gmail.mailbox(email);
  }
  auto client = std::make_shared<base::HttpClient>(base::HttpClient::Options{});
  state = std::make_shared<State>(dir.path(), std::vector<std::string>{}, client, client, accounts_,
                                  options.demo);
  Services services{gmail.endpoints(), &keychain, kService, retries.hooks()};
  services.browser = &browser;
  services.notifier = &notifier;
  services.files = &files;
  // Read at each call, so a test can move the window to the front or back after the App is built.
  services.window_active = [this] { return window_active.load(); };
  const auto ai_host = ai.base_url();
  // Each provider's entry gets the same host, so one FakeAi receives all the requests.
  services.ai = {ai_host, ai_host, ai_host, ai_host, ai_host, ai_host};
  app = std::make_unique<App>(state, runtime, events.emitter(), std::move(services));
}

// Detached command tasks still use the App: they finish before it goes.
TestApp::~TestApp() { runtime.shutdown(); }

fakes::FakeGmail::Mailbox TestApp::mailbox(size_t i) { return gmail.mailbox(account(i).email()); }

void TestApp::store(size_t i, const std::string& thread_id, bool full) {
  base::Json json = mailbox(i).thread_json(thread_id, full);
  // A failed assertion returns from this function only: nothing is stored, and the calling test
  // goes on, marked as failed.
  ASSERT_FALSE(json.is_null()) << "the fake has no thread " << thread_id;
  auto conn = account(i).db();
  db::upsert_thread(*conn, gmail::read_value<gmail::Thread>(json), full);
}

std::string TestApp::stored_labels(size_t i, const std::string& thread_id) {
  // Reads the table itself, without going through the App. The sorting makes the text comparable:
  // labels UNREAD and INBOX give "INBOX UNREAD".
  auto conn = account(i).db();
  auto stmt =
      conn->prepare("SELECT label_id FROM thread_labels WHERE thread_id = ?1 ORDER BY label_id");
  stmt.bind(thread_id);
  std::string out;
  while (stmt.step()) out += (out.empty() ? "" : " ") + stmt.text(0);
  return out;
}

std::vector<db::PendingOp> TestApp::pending(size_t i) {
  auto conn = account(i).db();
  auto stmt = conn->prepare(db::kPendingOpsQuery);
  std::vector<db::PendingOp> out;
  while (stmt.step()) out.push_back(db::pending_op_row(stmt));
  return out;
}

std::optional<std::string> TestApp::meta(size_t i, const std::string& key) {
  auto conn = account(i).db();
  return db::get_meta(*conn, key);
}

void TestApp::set_meta(size_t i, const std::string& key, const std::string& value) {
  auto conn = account(i).db();
  db::set_meta(*conn, key, value);
}

CommandAnswer TestApp::call(const std::string& name, const base::Json& args) {
  // Shared with the answer callback, so that an answer coming after the time-out below still finds
  // a live promise. A second answer would make set_value throw.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  bool handled = command_handler(*app, Call{name, args, [promise](bool ok, std::string text) {
                                              promise->set_value({ok, std::move(text)});
                                            }});
  if (!handled) {
    ADD_FAILURE() << "command_handler did not take " << name;
    // Not taken means no answer will come, so it returns at once instead of waiting out the 10 s.
    return {false, "not handled"};
  }
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return {false, "no answer"};
  }
  return future.get();
}

}  // namespace testing_support
