/*
 * Checks the database path derived from an address, how State looks up, scopes and removes
 * accounts, and how an Account's locks and connections behave between threads. The fixture builds
 * a State over a temporary directory, with accounts in memory unless a test needs a real file.
 * Accounts are shared references, so a test can hold one while State lets go of it. The scope test
 * rewrites settings.json between calls on one State, and each call must reflect the file as it
 * then stands.
 */
#include "core/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/error.h"
#include "db/db.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_text;

// The address is lower-cased first and then cleaned, with one "_" for each replaced character, not
// for each byte. That order is why the KELVIN SIGN ends up as a plain k, while é, two bytes long,
// gives a single "_".
TEST(DbPath, AccountKeyLowerCasesAndReplacesEverythingElse) {
  struct Case {
    std::string address, file;
  };
  const Case cases[] = {
      {"Ann.O'Neil+news@Example.com", "ann.o_neil_news@example.com.sqlite3"},
      {"jos\xC3\xA9@example.com", "jos_@example.com.sqlite3"},  // é: one "_"
      {"J\xC3\x89RA@x.org", "j_ra@x.org.sqlite3"},              // É lower-cases, still one "_"
      {"a_b-c.d@e-f.g", "a_b-c.d@e-f.g.sqlite3"},
      {"\xE2\x84\xAA"
       "elvin@x.org",
       "kelvin@x.org.sqlite3"},  // KELVIN SIGN lower-cases to k
      {"\xC4\xB0"
       "nci@x.org",
       "i_nci@x.org.sqlite3"},  // İ becomes i + combining dot
      {"a b/c\\d@x", "a_b_c_d@x.sqlite3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_path("/data", c.address), std::filesystem::path("/data/accounts") / c.file)
        << c.address;
  }
}

class StateTest : public ::testing::Test {
 protected:
  // SQLite gives every ":memory:" connection a database of its own, so accounts made here share no
  // data.
  AccountRef make(const std::string& email) { return Account::create(email, db::open(":memory:")); }

  // The two null arguments stand where the HTTP clients go; these tests make no requests.
  std::unique_ptr<State> state(std::vector<AccountRef> accounts) {
    return std::make_unique<State>(dir.path(), std::vector<std::string>{}, nullptr, nullptr,
                                   std::move(accounts), false);
  }

  static std::vector<std::string> emails(const std::vector<AccountRef>& list) {
    std::vector<std::string> out;
    for (auto& a : list) out.push_back(a->email());
    return out;
  }

  TempDir dir;
};

TEST_F(StateTest, AccountMatchesIgnoringAsciiCaseOnly) {
  auto s =
      state({make("ann@example.com"), make("\xC3\xA9lise@example.com"), make("ANN@example.com")});
  EXPECT_EQ(s->account("Ann@Example.COM")->email(), "ann@example.com");  // the first of two
  // Only the ASCII letters LISE are folded; the bytes of é must match exactly.
  EXPECT_EQ(s->account("\xC3\xA9LISE@example.com")->email(), "\xC3\xA9lise@example.com");
  try {
    s->account("\xC3\x89lise@example.com");  // É is not folded
    FAIL();
  } catch (const base::Error& e) {
    // The message repeats the address as the caller wrote it.
    EXPECT_EQ(e.text(), "\xC3\x89lise@example.com isn't signed in");
  }
}

TEST_F(StateTest, ScopeResolvesListsAndTheUnifiedView) {
  auto s = state({make("a@x.org"), make("b@x.org"), make("c@x.org")});
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(emails(s->scope(List{{"C@x.org", "a@x.org", "c@x.org"}})),
            (std::vector<std::string>{"c@x.org", "a@x.org", "c@x.org"}));
  try {
    s->scope(List{{"a@x.org", "zed@x.org"}});
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "zed@x.org isn't signed in");
  }

  struct Case {
    const char* settings;  // nullptr: no file
    std::vector<std::string> unified;
  };
  // Only a JSON false under the exactly spelled address takes an account out of the unified view.
  // The string "false", 0, null, a key in other case, a list in place of the object and a file
  // that doesn't parse all leave it in.
  const Case cases[] = {
      {nullptr, {"a@x.org", "b@x.org", "c@x.org"}},
      {R"({"accounts":{"b@x.org":{"unified":false}}})", {"a@x.org", "c@x.org"}},
      {R"({"accounts":{"b@x.org":{"unified":"false"},"c@x.org":{"unified":true}}})",
       {"a@x.org", "b@x.org", "c@x.org"}},
      {R"({"accounts":{"B@x.org":{"unified":false}}})", {"a@x.org", "b@x.org", "c@x.org"}},
      {R"({"accounts":{"a@x.org":{},"b@x.org":null,"c@x.org":{"unified":0}}})",
       {"a@x.org", "b@x.org", "c@x.org"}},
      {R"({"accounts":[1]})", {"a@x.org", "b@x.org", "c@x.org"}},
      {"{ not json", {"a@x.org", "b@x.org", "c@x.org"}},
  };
  for (const auto& c : cases) {
    // Clears what the previous row wrote; remove doesn't throw when there is no file, as in the
    // first row.
    std::filesystem::remove(dir / "settings.json");
    if (c.settings) write_text(dir / "settings.json", c.settings);
    EXPECT_EQ(emails(s->scope(std::nullopt)), c.unified) << (c.settings ? c.settings : "no file");
    // An empty list means the unified view, just as no list does.
    EXPECT_EQ(emails(s->scope(List{std::vector<std::string>{}})), c.unified);
  }
}

TEST_F(StateTest, ARemovedAccountStaysUsableByWhoeverHoldsIt) {
  auto a = make("a@x.org");
  auto b = make("b@x.org");
  auto s = state({a, b});
  {
    auto conn = a->db();
    db::set_meta(*conn, "email", "a@x.org");
  }
  AccountRef held = s->account("a@x.org");
  // From here on the test's reference is held alone, so after the removal it is what keeps the
  // account and its database alive.
  a.reset();
  EXPECT_TRUE(s->remove(held));
  // Removing an account a second time answers false rather than throwing.
  EXPECT_FALSE(s->remove(held));
  EXPECT_EQ(emails(s->all()), std::vector<std::string>{"b@x.org"});
  EXPECT_THROW(s->account("a@x.org"), base::Error);
  auto conn = held->db();
  EXPECT_EQ(db::get_meta(*conn, "email"), "a@x.org");
}

TEST_F(StateTest, LocksAreIndependentAndOnlyTriedOnesSkip) {
  auto a = make("a@x.org");
  auto sync = a->try_sync();
  ASSERT_TRUE(sync.owns_lock());
  // The attempts run on a second thread because a standard mutex must not be tried by the thread
  // that already holds it. Each lock obtained here is a temporary and is released at the end of
  // its statement.
  std::thread other([&] {
    EXPECT_FALSE(a->try_sync().owns_lock());
    EXPECT_TRUE(a->try_send().owns_lock());
    EXPECT_TRUE(a->try_label().owns_lock());
    EXPECT_TRUE(a->push_guard().owns_lock());
  });
  // The join comes while sync is still in scope, so the lock is held during all the attempts.
  other.join();
  EXPECT_FALSE(a->cached_token().has_value());
}

TEST_F(StateTest, ReadersWaitNeitherForTheStoreNorForEachOtherUnlessTheStoreIsInMemory) {
  using namespace std::chrono_literals;
  auto file = Account::create("a@x.org", db::open((dir.path() / "a.sqlite3").string()));
  {
    auto conn = file->db();
    db::set_meta(*conn, "email", "a@x.org");
  }
  // launch::async forces a real thread; a deferred task would make wait_for answer deferred
  // instead of ready or timeout. The account is captured by value, so the task keeps it alive.
  auto read_email = [](const AccountRef& account) {
    return std::async(std::launch::async, [account] {
      auto conn = account->reader();
      return db::get_meta(*conn, "email");
    });
  };
  {
    // With the store's connection and one reader both held, a second reader on another thread must
    // still finish. The ten seconds are only an upper bound.
    auto store = file->db();
    auto first = file->reader();
    auto second = read_email(file);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), "a@x.org");
    EXPECT_EQ(db::get_meta(*first, "email"), "a@x.org");
  }

  auto memory = make("m@x.org");
  // Declared outside the block on purpose: a future from std::async waits for its task when
  // destroyed. Inside the block it would be destroyed before conn, and the task would wait for
  // conn forever.
  std::future<std::optional<std::string>> waiting;
  {
    auto conn = memory->db();
    db::set_meta(*conn, "email", "m@x.org");
    waiting = read_email(memory);
    // The timeout shows that the reader is blocked while conn is held; once the block ends, get
    // below can return.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  }
  EXPECT_EQ(waiting.get(), "m@x.org");
}

}  // namespace
