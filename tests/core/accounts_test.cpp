/*
 * Exercises the life of per-account mail databases on real SQLite files in a temporary folder:
 * finding them, opening their stores, setting damaged ones aside, and moving a single older
 * `mail.sqlite3` in among them. Loading has two steps. load_accounts first lists accounts by the
 * address stored in each database, then open_stores or finish_opening makes the store ready, and
 * db() can hand out a connection after that. The tests check both the returned lists and what is
 * left on disk, since journal files and set-aside names are part of the behaviour.
 */
#include "core/accounts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "auth/auth.h"
#include "base/file.h"
#include "db/db.h"
#include "platform/memory_keychain.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_text;

class LoadAccounts : public ::testing::Test {
 protected:
  // load_accounts throws when this folder is missing, so even the test of an empty folder needs it
  // made first.
  LoadAccounts() { base::make_private_dir(dir / "accounts"); }

  // Call order fixes the expected load order, because accounts come back oldest file first.
  // Passing nullopt gives a valid database that names no address.
  fs::path account_file(const std::string& name, std::optional<std::string> email) {
    auto path = dir / "accounts" / name;
    auto conn = db::open(path.string());
    if (email) db::set_meta(*conn, "email", *email);
    // Distinct creation times even on coarse clocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return path;
  }

  // Reads the addresses in load order, so comparing the result checks order as well as content.
  static std::vector<std::string> emails(const LoadedAccounts& l) {
    std::vector<std::string> out;
    for (auto& a : l.accounts) out.push_back(a->email());
    return out;
  }

  TempDir dir;
};

TEST_F(LoadAccounts, EmptyFolderLoadsNothing) {
  auto loaded = load_accounts(dir.path());
  EXPECT_TRUE(loaded.accounts.empty());
  EXPECT_TRUE(loaded.broken.empty());
}

TEST_F(LoadAccounts, OldestFileFirstAndOnlyDatabasesThatNameTheirAddress) {
  // Zed is made first, so creation order and alphabetical order disagree. The capital Z exists
  // only inside the database, which shows that the address comes from there and not from the file
  // name.
  account_file("zed@x.org.sqlite3", "Zed@x.org");
  account_file("amy@x.org.sqlite3", "amy@x.org");
  account_file("nobody.sqlite3", std::nullopt);
  // Names that are not loaded, and never listed as broken.
  write_text(dir / "accounts" / "upper.SQLITE3", "junk");
  write_text(dir / "accounts" / ".sqlite3", "junk");
  // This is the form a damaged file takes once set aside; if it counted as a database, it would be
  // reported again at every start.
  write_text(dir / "accounts" / "old.sqlite3.broken-12", "junk");
  write_text(dir / "accounts" / "notes.txt", "junk");
  auto loaded = load_accounts(dir.path());
  EXPECT_EQ(emails(loaded), (std::vector<std::string>{"Zed@x.org", "amy@x.org"}));
  EXPECT_TRUE(loaded.broken.empty());
  // The companions of the loaded files were never taken for databases.
  EXPECT_TRUE(fs::exists(dir / "accounts" / "zed@x.org.sqlite3-wal"));
}

TEST_F(LoadAccounts, DamagedFilesAreSetAsideWithTheirCompanionsAndListed) {
  account_file("amy@x.org.sqlite3", "amy@x.org");
  write_text(dir / "accounts" / "z.sqlite3", "plain text, not a database");
  write_text(dir / "accounts" / "z.sqlite3-shm", "stale");
  testing::internal::CaptureStderr();
  auto loaded = load_accounts(dir.path());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(emails(loaded), std::vector<std::string>{"amy@x.org"});
  EXPECT_EQ(loaded.broken, std::vector<std::string>{"z"});
  EXPECT_NE(err.find("Couldn't open " + (dir / "accounts" / "z.sqlite3").string() +
                     ": file is not a database"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(dir / "accounts" / "z.sqlite3"));
  int set_aside = 0;
  std::string stamp;
  for (auto& e : fs::directory_iterator(dir / "accounts")) {
    auto name = e.path().filename().string();
    // The prefix matches the database but not its companion, whose name goes on with "-shm" before
    // ".broken-". For "z.sqlite3.broken-12" the stamp would be "12", and the companion must carry
    // the same one so that the pair stays recognisable.
    if (name.rfind("z.sqlite3.broken-", 0) == 0) {
      ++set_aside;
      stamp = name.substr(std::string("z.sqlite3.broken-").size());
    }
  }
  EXPECT_EQ(set_aside, 1);
  EXPECT_TRUE(fs::exists(dir / "accounts" / ("z.sqlite3-shm.broken-" + stamp)));
  // The next start finds nothing left to report.
  EXPECT_TRUE(load_accounts(dir.path()).broken.empty());
}

TEST_F(LoadAccounts, AFolderThatCannotBeListedFailsTheLoad) {
  // A missing folder is an error, unlike an empty one, which loads as no accounts.
  fs::remove_all(dir / "accounts");
  EXPECT_THROW(load_accounts(dir.path()), base::Error);
}

// Connecting finds the accounts without migrating anything; a store that then fails to open
// leaves the account list, is listed as broken and tells the page why; the others open.
TEST_F(LoadAccounts, StoresOpenLaterAndOneThatFailsLeavesTheList) {
  account_file("amy@x.org.sqlite3", "amy@x.org");
  {
    // Built by hand, with just enough in `meta` for the address to be found, so that the failure
    // comes only when the store is opened later.
    auto c = db::Connection::open((dir / "accounts" / "bad@x.org.sqlite3").string(),
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A view where the migration adds a column to a table.
    c->execute_batch(
        "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
        "INSERT INTO meta VALUES ('email', 'bad@x.org');"
        "CREATE VIEW scheduled AS SELECT 1 AS id;");
  }
  auto loaded = load_accounts(dir.path());
  ASSERT_EQ(emails(loaded), (std::vector<std::string>{"amy@x.org", "bad@x.org"}));
  ASSERT_EQ(loaded.opening.size(), 2u);
  EXPECT_TRUE(loaded.broken.empty());
  {
    // The absent `threads` table shows that listing the account left its schema alone.
    auto c = db::connect((dir / "accounts" / "bad@x.org.sqlite3").string());
    EXPECT_FALSE(c->prepare("SELECT 1 FROM sqlite_master WHERE name = 'threads'").step());
  }

  // The event callback may run on another thread, so the list is guarded. These three are declared
  // before the runtime and the app, and are therefore destroyed after them.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  auto state =
      std::make_shared<State>(dir.path(), loaded.broken, nullptr, nullptr, loaded.accounts, false);
  base::Runtime runtime;
  App app(state, runtime, [&](const std::string& name, const base::Json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(name + " " + base::dump_json(payload));
    cv.notify_all();
  });
  // The second account is the bad one because its file was created last.
  AccountRef bad = loaded.accounts[1];
  testing::internal::CaptureStderr();
  open_stores(app, loaded.opening);
  {
    std::unique_lock lock(mutex);
    // `mail-changed` is the last event expected, so waiting for it means the `store-updating`
    // event is already in the list.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(events.begin(), events.end(), "mail-changed null") != events.end();
    }));
  }
  std::string err = testing::internal::GetCapturedStderr();
  const std::string why = "The mail store of bad@x.org couldn't be opened: ";
  EXPECT_NE(
      err.find("Couldn't open " + (dir / "accounts" / "bad@x.org.sqlite3").string() + ": " + why),
      std::string::npos)
      << err;
  // One event for the failed store and one for the changed list: the store that opened adds none
  // of its own.
  ASSERT_EQ(events.size(), 2u);
  // Only the start is compared, since the text after `why` is the database's own error message.
  EXPECT_EQ(
      events[0].rfind(R"(store-updating {"account":"bad@x.org","ready":true,"error":")" + why, 0),
      0u)
      << events[0];
  EXPECT_EQ(state->all(), std::vector<AccountRef>{loaded.accounts[0]});
  EXPECT_EQ(state->broken(), std::vector<std::string>{"bad@x.org"});
  try {
    bad->db();
    ADD_FAILURE() << "a store that failed to open has no connection to hand out";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text().rfind(why, 0), 0u) << e.text();
  }
  // Not damaged, so not set aside; the store that opened answers.
  EXPECT_TRUE(fs::exists(dir / "accounts" / "bad@x.org.sqlite3"));
  EXPECT_EQ(db::get_meta(*loaded.accounts[0]->db(), "email"), "amy@x.org");
}

TEST(MoveDatabase, ReplacesTheOlderFileAndDropsItsStaleJournal) {
  TempDir dir;
  auto from = dir / "mail.sqlite3";
  auto to = dir / "a@x.org.sqlite3";
  {
    auto old = db::open(to.string());
    db::set_meta(*old, "email", "old");
    // Keep the older database's journal and shared-memory files on disk.
    old->execute_batch("PRAGMA wal_autocheckpoint = 0; INSERT INTO meta VALUES ('k', 'old')");
    // Copied while the connection is open, because SQLite normally removes these files when the
    // last connection closes. They are put back afterwards to imitate a journal left behind.
    fs::copy_file(fs::path(to.string() + "-wal"), dir / "keep-wal");
    fs::copy_file(fs::path(to.string() + "-shm"), dir / "keep-shm");
  }
  fs::copy_file(dir / "keep-wal", fs::path(to.string() + "-wal"),
                fs::copy_options::overwrite_existing);
  fs::copy_file(dir / "keep-shm", fs::path(to.string() + "-shm"),
                fs::copy_options::overwrite_existing);
  {
    auto fresh = db::open(from.string());
    db::set_meta(*fresh, "email", "a@x.org");
    // Folds the log into the main file and leaves WAL mode, so that the database to be moved is
    // one file with no companions.
    fresh->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;");
  }
  ASSERT_FALSE(fs::exists(fs::path(from.string() + "-wal")));
  move_database(from, to);
  EXPECT_FALSE(fs::exists(from));
  // A leftover log beside the new file could be replayed into it by SQLite; the missing `k` row
  // below confirms that nothing of the old content came back.
  EXPECT_FALSE(fs::exists(fs::path(to.string() + "-wal")));
  auto conn = db::open(to.string());
  EXPECT_EQ(db::get_meta(*conn, "email"), "a@x.org");
  EXPECT_EQ(db::get_meta(*conn, "k"), std::nullopt);
}

}  // namespace

namespace {

class MigrateSingleAccount : public ::testing::Test {
 protected:
  MigrateSingleAccount() { base::make_private_dir(dir / "accounts"); }

  // Without `keep_journal` everything ends up in the main file; with it the journal mode stays as
  // db::open left it.
  void old_database(std::optional<std::string> email, bool keep_journal) {
    auto conn = db::open((dir / "mail.sqlite3").string());
    if (email) db::set_meta(*conn, "email", *email);
    db::set_meta(*conn, "k", "moved");
    if (!keep_journal)
      conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;");
  }

  TempDir dir;
  platform::MemoryKeychain keychain;
  // The old entry is not tied to an address, whereas the entries made by auth::keychain are.
  const platform::KeychainEntry single{"app.zarvo.test", "google-refresh-token"};
};

TEST_F(MigrateSingleAccount, NothingToDoWithoutTheOldDatabase) {
  migrate_single_account(dir.path(), keychain, "app.zarvo.test");
  EXPECT_TRUE(fs::is_empty(dir / "accounts"));
}

TEST_F(MigrateSingleAccount, MovesTheDatabaseItsCompanionsAndTheRefreshToken) {
  for (bool companions : {false, true}) {
    SCOPED_TRACE(companions ? "with companions" : "without companions");
    // Clears the account file moved in by the previous round, so both rounds start alike.
    fs::remove_all(dir / "accounts");
    base::make_private_dir(dir / "accounts");
    // An older per-account file of the same address is replaced.
    {
      auto older = db::open((dir / "accounts" / "ann@x.org.sqlite3").string());
      db::set_meta(*older, "email", "ann@x.org");
      db::set_meta(*older, "k", "older");
    }
    old_database("Ann@X.org", companions);
    keychain.write(single, "refresh-1");
    migrate_single_account(dir.path(), keychain, "app.zarvo.test");

    EXPECT_FALSE(fs::exists(dir / "mail.sqlite3"));
    EXPECT_FALSE(fs::exists(dir / "mail.sqlite3-wal"));
    auto loaded = load_accounts(dir.path());
    // The stored address has capitals but the older file's name is lower case. A single account
    // here means the move used the lower-case name and replaced that file.
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0]->email(), "Ann@X.org");
    // load_accounts leaves the store unopened, so this has to run before db() is asked for a
    // connection.
    loaded.accounts[0]->finish_opening([](db::Connection& c) { db::migrate(c); });
    auto conn = loaded.accounts[0]->db();
    EXPECT_EQ(db::get_meta(*conn, "k"), "moved");
    EXPECT_EQ(keychain.read(auth::keychain("app.zarvo.test", "Ann@X.org")), "refresh-1");
    // The token is moved, not copied: reading the old entry now fails.
    EXPECT_THROW(keychain.read(single), base::Error);
  }
}

TEST_F(MigrateSingleAccount, ADatabaseWithoutAnAddressIsDeleted) {
  old_database(std::nullopt, false);
  keychain.write(single, "refresh-1");
  migrate_single_account(dir.path(), keychain, "app.zarvo.test");
  EXPECT_FALSE(fs::exists(dir / "mail.sqlite3"));
  EXPECT_TRUE(fs::is_empty(dir / "accounts"));
  // With no address there is no entry to move the token to, so it stays where it was.
  EXPECT_EQ(keychain.read(single), "refresh-1");
}

TEST_F(MigrateSingleAccount, AMissingTokenStillMovesTheDatabase) {
  old_database("ann@x.org", false);
  // A missing token does not stop the migration, and no empty entry is written for the address.
  migrate_single_account(dir.path(), keychain, "app.zarvo.test");
  EXPECT_TRUE(fs::exists(dir / "accounts" / "ann@x.org.sqlite3"));
  EXPECT_THROW(keychain.read(auth::keychain("app.zarvo.test", "ann@x.org")), base::Error);
}

TEST_F(MigrateSingleAccount, AnUnreadableOldDatabaseStaysWhereItIs) {
  testing_support::write_text(dir / "mail.sqlite3", "not a database");
  // A file that can't be read is kept and reported, while one that reads but has no address is
  // deleted.
  EXPECT_THROW(migrate_single_account(dir.path(), keychain, "app.zarvo.test"), base::Error);
  EXPECT_TRUE(fs::exists(dir / "mail.sqlite3"));
}

}  // namespace
