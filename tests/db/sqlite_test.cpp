/*
 * Checks the SQLite wrapper against in-memory databases: values bound and read back, the details
 * an error carries, reuse of cached statements, and what a transaction leaves behind. The tests
 * get their connection from memory(), so each one starts with an empty database and must create
 * its own table first. Failures arrive as base::Error, and the raw handle is used to count open
 * statements.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<db::Connection> memory() {
  return db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

TEST(Sqlite, BindsAndReadsEveryKind) {
  auto conn = memory();
  conn->execute_batch("CREATE TABLE t (i INTEGER, s TEXT, b BLOB, n TEXT)");
  // The explicit length 4 keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "a".
  std::string bytes("a\0b\xff", 4);
  conn->prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)")
      .bind(int64_t{-7}, std::string("x\0y", 3), db::Blob{bytes}, std::nullopt)
      .run();
  auto row = conn->prepare("SELECT i, s, b, n FROM t");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.int64(0), -7);
  EXPECT_EQ(row.text(1), std::string("x\0y", 3));
  EXPECT_EQ(row.blob(2), bytes);
  EXPECT_TRUE(row.is_null(3));
  EXPECT_EQ(row.optional_text(3), std::nullopt);
  // A NULL column reads as empty text here, so text() alone cannot tell NULL from ""; is_null() or
  // optional_text() can.
  EXPECT_EQ(row.text(3), "");
  EXPECT_FALSE(row.step());
}

TEST(Sqlite, FailuresCarryTheExtendedCode) {
  auto conn = memory();
  conn->execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY)");
  conn->prepare("INSERT INTO t VALUES ('a')").run();
  try {
    conn->prepare("INSERT INTO t VALUES ('a')").run();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "UNIQUE constraint failed: t.k");
    ASSERT_NE(e.find<base::SqliteFailure>(), nullptr);
    EXPECT_EQ(e.find<base::SqliteFailure>()->extended_code, SQLITE_CONSTRAINT_PRIMARYKEY);
  }
  EXPECT_THROW(conn->prepare("SELEC 1"), base::Error);
}

TEST(Sqlite, CachedStatementsComeBackResetAndTheCacheStaysBounded) {
  auto conn = memory();
  conn->execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  const std::string sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  {
    auto s = conn->cached(sql);
    s.bind(int64_t{2});
    ASSERT_TRUE(s.step());  // left mid-way on purpose
  }
  {
    auto s = conn->cached(sql);
    // Bindings were cleared, so ?1 is NULL and nothing matches.
    EXPECT_FALSE(s.step());
  }
  {
    // Two live handles of the same text are two statements.
    auto a = conn->cached(sql);
    auto b = conn->cached(sql);
    a.bind(int64_t{1});
    // The bounds 1 and 3 give different first rows, which one shared statement could not hold at
    // the same time.
    b.bind(int64_t{3});
    ASSERT_TRUE(a.step());
    ASSERT_TRUE(b.step());
    EXPECT_EQ(a.int64(0), 1);
    EXPECT_EQ(b.int64(0), 3);
  }
  // Forty distinct texts overfill the cache. The earlier handles are out of scope by now, so the
  // walk below counts what the cache itself keeps open.
  for (int i = 0; i < 40; ++i) conn->cached("SELECT " + std::to_string(i)).step();
  int open_statements = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn->raw(), nullptr); s;
       s = sqlite3_next_stmt(conn->raw(), s)) {
    ++open_statements;
  }
  EXPECT_EQ(open_statements, static_cast<int>(db::Connection::kStatementCacheSize));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto conn = memory();
  conn->execute_batch("CREATE TABLE t (v INTEGER)");
  {
    db::Transaction tx(*conn);
    conn->execute_batch("INSERT INTO t VALUES (1)");
  }
  {
    db::Transaction tx(*conn);
    conn->execute_batch("INSERT INTO t VALUES (2)");
    tx.commit();
  }
  {
    db::Transaction tx(*conn);
    // SQLite has already ended this transaction; the guard's rollback fails quietly.
    conn->execute_batch("ROLLBACK");
  }
  auto s = conn->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "2");
}

}  // namespace
