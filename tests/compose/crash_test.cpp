// The program killed while a scheduled mail is in flight at Gmail, then started again on the same
// data: the mail goes out exactly once.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <thread>

#include "base/file.h"
#include "core/state.h"
#include "db/db.h"
#include "fakes/fake_gmail.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;

constexpr const char* kMe = "me@example.com";

int64_t scheduled_rows(const std::string& db_file) {
  // Read-only, so that this look does not release the running program's claim. A program just
  // started after a kill may hold the file while it recovers the log: wait as its own
  // connections do.
  auto conn = db::Connection::open(db_file, SQLITE_OPEN_READONLY);
  sqlite3_busy_timeout(conn->raw(), 5000);
  auto stmt = conn->prepare("SELECT count(*) FROM scheduled");
  return stmt.step() ? stmt.int64(0) : -1;
}

TEST(ScheduledCrash, AMailInFlightWhenTheProgramDiesIsSentExactlyOnce) {
  struct Case {
    const char* name;
    const char* draft_id;
  } cases[] = {{"a server draft", "r1"}, {"no server draft yet", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeGmail gmail;
    auto box = gmail.mailbox(kMe);
    if (*c.draft_id) box.add_draft({"r1", "rm1", "", "old"});
    testing_support::TempDir dir;
    base::make_private_dir(dir / "accounts");
    const std::string db_file = db_path(dir.path(), kMe).string();
    {
      auto conn = db::open(db_file);
      db::set_meta(*conn, "email", kMe);
      db::insert_scheduled(*conn, std::string(c.draft_id), 0,
                           R"({"to":"ann@x.org","subject":"Hello","body":"Hi"})", "null");
    }
    auto start = [&] {
      return std::make_unique<Process>(
          std::vector<std::string>{ZARVO_HARNESS, "--data-dir", dir.path().string(), "--gmail",
                                   gmail.server().base_url(), "--refresh-token",
                                   std::string(kMe) + "=" + gmail.refresh_token(kMe)},
          std::map<std::string, std::optional<std::string>>{
              {"GOOGLE_CLIENT_ID", "test-client.apps.googleusercontent.com"},
              {"GOOGLE_CLIENT_SECRET", "test-client-secret"},
              {"ZARVO_DEMO", std::nullopt}});
    };

    // Gmail takes the mail, but its answer never reaches the program: it dies first.
    gmail.hold("POST", "/drafts/send", "send");
    auto first = start();
    ASSERT_TRUE(gmail.server().wait_held("send", 1, 20s));
    first->signal(SIGKILL);
    EXPECT_TRUE(first->wait(10s));
    gmail.server().release_all("send");
    ASSERT_EQ(box.sent().size(), 1u);
    EXPECT_EQ(scheduled_rows(db_file), 1);

    // The next start's first pass tries it again and finds it sent.
    auto second = start();
    for (int i = 0; i < 2000 && scheduled_rows(db_file) != 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(scheduled_rows(db_file), 0);
    second->signal(SIGTERM);
    EXPECT_TRUE(second->wait(10s));
    EXPECT_EQ(box.sent().size(), 1u);
    EXPECT_EQ(gmail.count("POST", "/drafts/send"), 2u);
    EXPECT_EQ(gmail.count("POST", "/messages/send"), 0u);
  }
}

}  // namespace
