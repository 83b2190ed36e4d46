// Adding and removing accounts through the page's commands, against the fake Gmail and OAuth
// server, an in-memory keychain and a temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include "auth/auth.h"
#include "base/file.h"
#include "db/db.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using fakes::FakeGmail;
using testing_support::TestApp;
using testing_support::TestAppOptions;

// Keeps the order of the state, so comparisons with this list also check that a new account goes
// to the end.
std::vector<std::string> listed(const TestApp& t) {
  std::vector<std::string> out;
  for (const auto& a : t.state->all()) out.push_back(a->email());
  return out;
}

// Turns the keychain's error for an absent item into an empty optional, which lets a test compare
// "nothing stored" like a value. Any other base::Error from the read looks the same here.
std::optional<std::string> secret(TestApp& t, const std::string& address) {
  try {
    return t.keychain.read(auth::keychain(TestApp::kService, address));
  } catch (const base::Error&) {
    return std::nullopt;
  }
}

// The cases fix the order of the steps: browser, Gmail profile, keychain, database. A failure in
// the first two leaves no refresh token, while a failure at the database comes after the token was
// stored and leaves it there.
TEST(AddAccount, SignsInStoresAndSynchronises) {
  struct Case {
    const char* name;
    std::string address;  // the account the browser signs in as
    std::function<void(TestApp&)> prepare;
    std::string answer;  // the JSON answer, or the error text
    bool ok;
    std::vector<std::string> accounts_after;
    // Separate from ok, because the two database cases fail and still keep the token.
    bool refresh_stored;
  };
  const std::string kNew = "New.Person@Example.com";
  const Case cases[] = {
      {"a new account is appended",
       kNew,
       nullptr,
       "\"" + kNew + "\"",
       true,
       {"me@example.com", kNew},
       true},
      {"an account already loaded is kept, in any letter case",
       "ME@example.com",
       nullptr,
       "\"me@example.com\"",  // the address as Gmail's profile gives it
       true,
       {"me@example.com"},
       true},
      {"a cancelled sign-in stores nothing",
       kNew,
       [](TestApp& t) { t.browser.answer_with("error=access_denied"); },
       "sign-in cancelled: access_denied",
       false,
       {"me@example.com"},
       false},
      {"a failing profile request stores nothing",
       kNew,
       [](TestApp& t) {
         t.gmail.fail("GET", "/profile", FakeGmail::error(404, "Requested entity was not found."));
       },
       "Gmail API 404: ",
       false,
       {"me@example.com"},
       false},
      {"a profile without an address stores nothing",
       kNew,
       [](TestApp& t) {
         t.gmail.fail("GET", "/profile", fakes::Answer::json(R"({"historyId":"1001"})"));
       },
       "Gmail didn't tell which address this account has",
       false,
       {"me@example.com"},
       false},
      {"a file that holds another address's mail is left alone",
       "a+b@example.com",
       [](TestApp& t) {
         auto conn = db::open(db_path(t.dir.path(), "a+b@example.com").string());
         db::set_meta(*conn, "email", "a_b@example.com");
       },
       "The database file for a+b@example.com already holds the mail of a_b@example.com; sign "
       "that account out first",
       false,
       {"me@example.com"},
       true},
      {"a database that can't be opened keeps the refresh token",
       kNew,
       [](TestApp& t) { fs::remove_all(t.dir / "accounts"); },
       "unable to open",
       false,
       {"me@example.com"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t({.accounts = {"me@example.com"}, .on_disk = true});
    // One stored thread in the existing account shows that adding another account, or failing to,
    // leaves its mail as it was.
    t.mailbox(0).add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
    t.store(0, "t1", false);
    // Without this the row that signs in to the loaded account would find a token even if the
    // command had stored none.
    t.keychain.remove(auth::keychain(TestApp::kService, "me@example.com"));
    t.browser.answer_with(base::form_encode({{"code", FakeGmail::sign_in_code(c.address)}}));
    // Runs after the browser's normal answer is set, so that the cancelled case can replace that
    // answer.
    if (c.prepare) c.prepare(t);

    auto answer = t.call("add_account");
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    // A success is compared whole. An error is only searched for the expected part, since texts
    // such as "unable to open" are just a piece of the full message.
    if (c.ok) {
      EXPECT_EQ(answer.text, c.answer);
    } else {
      EXPECT_NE(answer.text.find(c.answer), std::string::npos) << answer.text;
    }
    EXPECT_EQ(listed(t), c.accounts_after);
    EXPECT_EQ(t.stored_labels(0, "t1"), "INBOX");
    EXPECT_EQ(secret(t, c.address),
              c.refresh_stored ? std::optional(t.gmail.refresh_token(c.address)) : std::nullopt);
    if (!c.ok) continue;

    AccountRef account = t.state->account(c.address);
    auto token = account->cached_token();
    ASSERT_TRUE(token.has_value());
    // A result of 0 from rfind with start position 0 means that the token begins with the prefix.
    EXPECT_EQ(token->access_token.rfind("access-", 0), 0u);
    EXPECT_GT(token->expiry, std::chrono::system_clock::now());
    auto file = db_path(t.dir.path(), c.address);
    EXPECT_EQ(file.filename(), account_key(c.address) + ".sqlite3");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(db::get_meta(*account->db(), "email"), account->email());
    // A pass was started: it reads the new account's mailbox with the cached token.
    t.runtime.shutdown();
    EXPECT_GE(t.events.count("syncing"), 1u);
  }
}

// Both calls run at once and both have to answer with the address, yet only one account may be
// listed.
TEST(AddAccount, ASecondSignInOfTheSameAddressReusesTheFirstAccount) {
  TestApp t({.accounts = {}, .on_disk = true});
  t.browser.answer_with("code=" + FakeGmail::sign_in_code("new@example.com"));
  // Holds both profile requests until the two sign-ins have got that far. Neither can have added
  // the account before the other asks for its profile, so the duplicate has to be noticed after
  // the profile is known.
  t.gmail.hold("GET", "/profile", "profile", 2);
  auto first = std::async(std::launch::async, [&] { return t.call("add_account"); });
  auto second = std::async(std::launch::async, [&] { return t.call("add_account"); });
  ASSERT_TRUE(t.gmail.server().wait_held("profile", 2));
  t.gmail.server().release_all("profile");
  EXPECT_EQ(first.get().text, "\"new@example.com\"");
  EXPECT_EQ(second.get().text, "\"new@example.com\"");
  EXPECT_EQ(listed(t), std::vector<std::string>{"new@example.com"});
}

// Two accounts on disk, the first with one stored thread. Tests sign out the first and use the
// second to see that nothing else is affected.
class SignOut : public ::testing::Test {
 protected:
  void SetUp() override {
    t.mailbox(0).add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
    t.store(0, "t1", true);
  }
  fs::path file() const { return db_path(t.dir.path(), "me@example.com"); }
  // Counts through the account's own connection, so it also works after the account has left the
  // state, as long as the caller holds a reference. The table name is pasted into the SQL because
  // SQLite can't bind names as parameters; pass only literals.
  size_t rows(Account& account, const char* table) {
    auto conn = account.db();
    auto stmt = conn->prepare(std::string("SELECT count(*) FROM ") + table);
    stmt.step();
    return static_cast<size_t>(stmt.int64(0));
  }

  TestApp t{{.accounts = {"me@example.com", "other@example.com"}, .on_disk = true}};
};

// Has its own suite name because GoogleTest doesn't allow TEST and TEST_F in the same suite, and
// each case needs a fresh application anyway.
TEST(SignOutCases, RevokesForgetsAndDeletesTheAccount) {
  struct Case {
    const char* name;
    std::function<void(TestApp&)> prepare;
    size_t revocations;
  };
  // Revocation is a best effort: with no token there is nothing to send, and a refusal by the
  // server still ends in a full sign-out.
  const Case cases[] = {
      {"revoked", nullptr, 1},
      {"no keychain item: nothing to revoke",
       [](TestApp& t) { t.keychain.remove(auth::keychain(TestApp::kService, "me@example.com")); },
       0},
      {"revocation refused",
       [](TestApp& t) {
         t.gmail.fail("POST", "/revoke", fakes::Answer::json(R"({"error":"invalid_token"})", 400));
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t({.accounts = {"me@example.com", "other@example.com"}, .on_disk = true});
    if (c.prepare) c.prepare(t);
    fs::path file = db_path(t.dir.path(), "me@example.com");

    auto answer = t.call("sign_out", {{"account", "Me@Example.com"}});
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(listed(t), std::vector<std::string>{"other@example.com"});
    EXPECT_EQ(secret(t, "me@example.com"), std::nullopt);
    EXPECT_TRUE(secret(t, "other@example.com").has_value());
    auto revocations = t.gmail.requests("POST", "/revoke");
    // An assertion, not an expectation, since the lines below index the first request.
    ASSERT_EQ(revocations.size(), c.revocations);
    if (c.revocations) {
      EXPECT_EQ(revocations[0].header("content-type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(revocations[0].body,
                base::form_encode({{"token", t.gmail.refresh_token("me@example.com")}}));
    }
    // SQLite in WAL mode keeps recent writes in the -wal file and its index in -shm, so mail could
    // remain on disk if only the main file went.
    for (const char* companion : {"", "-wal", "-shm"}) {
      EXPECT_FALSE(fs::exists(file.string() + companion)) << companion;
    }
    EXPECT_TRUE(fs::exists(db_path(t.dir.path(), "other@example.com")));
  }
}

TEST_F(SignOut, AnAddressNotSignedInChangesNothing) {
  auto answer = t.call("sign_out", {{"account", "Nobody@example.com"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Nobody@example.com isn't signed in");
  EXPECT_EQ(listed(t), (std::vector<std::string>{"me@example.com", "other@example.com"}));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(t.gmail.count("POST", "/revoke"), 0u);
}

// The wipe is all or nothing: a failure part-way leaves the stored mail whole.
TEST_F(SignOut, AFailingWipeLeavesTheStoreWhole) {
  // Taken before the sign-out, because the state no longer lists the account afterwards while the
  // test still has to read its store.
  AccountRef account = t.state->account("me@example.com");
  {
    auto conn = account->db();
    // The trigger fires once for each deleted row, so it needs a label to exist. RAISE(ABORT)
    // undoes only the statement that failed; deletes made earlier come back only if the wipe runs
    // in one transaction that is rolled back.
    conn->execute_batch(
        "INSERT INTO labels (id, name, kind) VALUES ('Label_1', 'Work', 'user');"
        "CREATE TRIGGER keep_labels BEFORE DELETE ON labels BEGIN "
        "SELECT RAISE(ABORT, 'labels are kept'); END;");
  }
  // Counted beforehand, as the test doesn't fix how many entries this table has.
  size_t meta = rows(*account, "meta");
  auto answer = t.call("sign_out", {{"account", "me@example.com"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("labels are kept"), std::string::npos) << answer.text;
  // The account and its token are gone even though the wipe failed; only the stored mail and its
  // file remain.
  EXPECT_EQ(listed(t), std::vector<std::string>{"other@example.com"});
  EXPECT_EQ(secret(t, "me@example.com"), std::nullopt);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(rows(*account, "messages"), 1u);
  EXPECT_EQ(rows(*account, "threads"), 1u);
  EXPECT_EQ(rows(*account, "meta"), meta);
}

TEST(SignOutDemo, EmptiesTheStoreAndTouchesNoServerOrFile) {
  TestApp t({.accounts = {"me@example.com"}, .demo = true});
  t.mailbox(0).add_thread(fakes::one_message_thread("t1", {"INBOX"}, 1000));
  t.store(0, "t1", true);
  base::make_private_dir(t.dir / "accounts");
  fs::path file = db_path(t.dir.path(), "me@example.com");
  // A file at the path a real account would use. Its survival shows that a demo sign-out empties
  // the open store without deleting by path.
  testing_support::write_text(file, "not ours to delete");
  AccountRef account = t.state->account("me@example.com");
  // Compared again after the call, so any request, a revocation included, would show up as a
  // difference.
  size_t requests = t.gmail.server().request_count();

  auto answer = t.call("sign_out", {{"account", "me@example.com"}});
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(t.state->all().empty());
  EXPECT_EQ(t.gmail.server().request_count(), requests);
  EXPECT_EQ(secret(t, "me@example.com"), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  auto conn = account->db();
  for (const char* table : {"messages", "threads", "thread_labels", "meta"}) {
    auto stmt = conn->prepare(std::string("SELECT count(*) FROM ") + table);
    stmt.step();
    EXPECT_EQ(stmt.int64(0), 0) << table;
  }
}

}  // namespace
