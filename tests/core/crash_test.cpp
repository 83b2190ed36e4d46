// Crashes at every network step of the changing commands and of the replay, the notmuch way: a
// child process runs the operation on the account's files against the fake Gmail, which holds
// each request (Gmail has applied it, the child has not heard back); at step k the child is killed
// with SIGKILL. A restart on the same files and one synchronisation must leave the store and the
// server agreeing, with nothing lost and nothing applied twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>

#include "app/dispatch.h"
#include "auth/auth.h"
#include "db/db.h"
#include "support/process.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::TestApp;

constexpr const char* kMe = "me@example.com";
constexpr const char* kGate = "step";
const std::vector<std::string> kThreads = {"t1", "t2", "t3", "t4"};

struct Operation {
  const char* name;
  // What the account holds before: the server's threads are stored and in step with the history.
  std::function<void(TestApp&)> before;
  // The command the child runs (empty: one synchronisation of the account, the replay first).
  std::string command;
  base::Json args;
  // What the server must show once the operation's effect is complete.
  std::function<void(TestApp&)> expect;
};

void record(TestApp& t, std::vector<std::string> ids, std::vector<std::string> add,
            std::vector<std::string> remove, bool trash) {
  auto conn = t.account().db();
  db::record_change(*conn, ids, add, remove, trash, true);
}

std::vector<std::string> labels(TestApp& t, const std::string& id) {
  return t.mailbox().labels_of(id);
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

base::Json modify_args(std::vector<std::string> ids, std::vector<std::string> add,
                       std::vector<std::string> remove, bool trash) {
  return {{"account", kMe}, {"ids", ids}, {"add", add}, {"remove", remove}, {"trash", trash}};
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"push of modify",
       [](TestApp&) {},
       "modify",
       {{"account", kMe},
        {"id", "t1"},
        {"add", {"STARRED"}},
        {"remove", {"INBOX"}},
        {"trash", false}},
       [](TestApp& t) {
         EXPECT_EQ(labels(t, "t1"), (std::vector<std::string>{"STARRED", "UNREAD"}));
       }},
      {"modify_many in one batch", [](TestApp&) {}, "modify_many",
       modify_args({"t1", "t2", "t3"}, {"STARRED"}, {"UNREAD"}, false),
       [](TestApp& t) {
         for (const char* id : {"t1", "t2", "t3"}) {
           EXPECT_EQ(labels(t, id), (std::vector<std::string>{"INBOX", "STARRED"})) << id;
         }
       }},
      {"modify_many thread by thread", [](TestApp&) {}, "modify_many",
       modify_args({"t1", "t2"}, {"TRASH"}, {"INBOX"}, true),
       [](TestApp& t) {
         EXPECT_TRUE(has(labels(t, "t1"), "TRASH"));
         EXPECT_TRUE(has(labels(t, "t2"), "TRASH"));
       }},
      {"mark_all_read",
       [](TestApp&) {},
       "mark_all_read",
       {{"label", "INBOX"}},
       [](TestApp& t) {
         for (const char* id : {"t1", "t2", "t3"}) EXPECT_FALSE(has(labels(t, id), "UNREAD")) << id;
       }},
      {"empty_mailbox",
       [](TestApp& t) { record(t, {"t1"}, {"STARRED"}, {}, false); },
       "empty_mailbox",
       {{"label", "TRASH"}},
       [](TestApp& t) {
         EXPECT_FALSE(t.mailbox().thread("t4"));
         EXPECT_TRUE(has(labels(t, "t1"), "STARRED"));
       }},
      {"replay",
       [](TestApp& t) {
         // Order matters: the star must not come back after it was taken off.
         record(t, {"t1"}, {"STARRED"}, {}, false);
         record(t, {"t1"}, {"IMPORTANT"}, {"STARRED"}, false);
         record(t, {"t2"}, {"TRASH"}, {"INBOX"}, true);
       },
       "", nullptr,
       [](TestApp& t) {
         EXPECT_EQ(labels(t, "t1"), (std::vector<std::string>{"IMPORTANT", "INBOX", "UNREAD"}));
         EXPECT_TRUE(has(labels(t, "t2"), "TRASH"));
       }},
  };
  return ops;
}

// t1..t3 unread in the Inbox, t4 in the Trash; stored, and the history in step.
void prepare(TestApp& t, const Operation& op) {
  int64_t date = 1'000;
  for (const auto& id : kThreads) {
    std::vector<std::string> where = id == "t4" ? std::vector<std::string>{"TRASH"}
                                                : std::vector<std::string>{"INBOX", "UNREAD"};
    t.mailbox().add_thread(fakes::one_message_thread(id, where, ++date));
    t.store(0, id, false);
  }
  t.set_meta(0, "history_id", t.mailbox().history_id());
  t.set_meta(0, "notified_at", "0");
  op.before(t);
}

std::string joined(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : " ") + s;
  return out;
}

void expect_agreement(TestApp& t, const Operation& op) {
  EXPECT_TRUE(t.pending().empty());
  EXPECT_FALSE(t.meta(0, "emptying"));
  for (const auto& id : kThreads) {
    bool on_server = t.mailbox().thread(id).has_value();
    bool stored;
    {
      auto conn = t.account().db();
      stored = db::has_thread(*conn, id);
    }
    EXPECT_EQ(stored, on_server) << id;
    if (on_server && stored) {
      EXPECT_EQ(t.stored_labels(0, id), joined(labels(t, id))) << id;
    }
  }
  op.expect(t);
}

// Runs the operation in a child on t's files; kills it while its request number `kill_at` + 1 is
// held (none: lets it finish). Answers how many requests it made.
size_t run_child(TestApp& t, size_t index, std::optional<size_t> kill_at) {
  const size_t before = t.gmail.server().request_count();
  if (kill_at) {
    t.gmail.hold("*", "*", kGate, fakes::FakeGmail::kEvery);
    t.gmail.server().release(kGate, *kill_at);  // the first ones pass, the next is held
  }
  const auto endpoints = t.gmail.endpoints();
  Process child({"/proc/self/exe", "--gtest_filter=CrashChild.RunsTheOperation"},
                {{"ZARVO_CRASH_OP", std::to_string(index)},
                 {"ZARVO_CRASH_DIR", t.dir.path().string()},
                 {"ZARVO_CRASH_GMAIL", endpoints.gmail_base},
                 {"ZARVO_CRASH_TOKEN", endpoints.token},
                 {"ZARVO_CRASH_REFRESH", t.gmail.refresh_token(kMe)}});
  if (kill_at) {
    EXPECT_TRUE(t.gmail.server().wait_held(kGate, 1, 10s));
    child.signal(SIGKILL);
  }
  EXPECT_TRUE(child.wait(30s));
  t.gmail.clear_script();
  t.gmail.server().release_all(kGate);
  return t.gmail.server().request_count() - before;
}

TEST(Crash, AtEveryNetworkStepTheRestartAndOneSyncLeaveStoreAndServerAgreeing) {
  for (size_t index = 0; index < operations().size(); ++index) {
    const Operation& op = operations()[index];
    SCOPED_TRACE(op.name);
    size_t steps;
    {
      TestApp t({.on_disk = true});
      prepare(t, op);
      steps = run_child(t, index, std::nullopt);
      sync_account(*t.app, t.account());
      expect_agreement(t, op);
    }
    ASSERT_GT(steps, 0u);
    for (size_t step = 0; step < steps; ++step) {
      SCOPED_TRACE("killed at request " + std::to_string(step + 1) + " of " +
                   std::to_string(steps));
      TestApp t({.on_disk = true});
      prepare(t, op);
      run_child(t, index, step);
      // The restart: the same files, a fresh account, one synchronisation.
      sync_account(*t.app, t.account());
      expect_agreement(t, op);
    }
  }
}

// The child's side: only when started by the test above.
TEST(CrashChild, RunsTheOperation) {
  const char* index = std::getenv("ZARVO_CRASH_OP");
  if (!index) GTEST_SKIP() << "run by Crash.AtEveryNetworkStep...";
  const Operation& op = operations().at(std::stoul(index));
  const std::filesystem::path dir = std::getenv("ZARVO_CRASH_DIR");

  platform::MemoryKeychain keychain;
  auth::store_refresh(keychain, TestApp::kService, kMe, std::getenv("ZARVO_CRASH_REFRESH"));
  auto account = Account::create(kMe, db::open(db_path(dir, kMe).string()));
  auto client = std::make_shared<base::HttpClient>(base::HttpClient::Options{});
  auto state = std::make_shared<State>(dir, std::vector<std::string>{}, client, client,
                                       std::vector<AccountRef>{account}, false);
  testing_support::RetryLog retries;
  gmail::Endpoints endpoints;
  endpoints.gmail_base = std::getenv("ZARVO_CRASH_GMAIL");
  endpoints.token = std::getenv("ZARVO_CRASH_TOKEN");
  base::Runtime runtime;
  App app(state, runtime, nullptr,
          Services{endpoints, &keychain, TestApp::kService, retries.hooks()});

  if (op.command.empty()) {
    sync_account(app, *account);
  } else {
    std::promise<void> answered;
    command_handler(app,
                    Call{op.command, op.args, [&](bool, std::string) { answered.set_value(); }});
    answered.get_future().wait();
  }
  runtime.shutdown();
}

}  // namespace
