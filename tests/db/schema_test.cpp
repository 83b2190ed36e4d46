/*
 * Checks how db::open treats the file it is given: a new one gets the full schema, an older one is
 * migrated, one with a higher version is set back, and a damaged one gives an error that
 * is_corrupt recognises. Old files are made by hand, either through raw and make_version0 or by
 * undoing parts of a current file and setting user_version, and that connection is closed before
 * db::open runs again. dump turns a database into text, so an unchanged file is proved by
 * comparing strings. Cascades, read-only readers and add_column are covered too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "db/db.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Opens the file without db::open, so no tables are made and no migration runs; old layouts can be
// built and a file looked at in its present state.
std::unique_ptr<db::Connection> raw(const std::filesystem::path& p) {
  return db::Connection::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// -1 stands for no row, which a count can never give.
int64_t scalar(db::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  return s.step() ? s.int64(0) : -1;
}

std::string text_of(db::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  return s.step() ? s.text(0) : "<none>";
}

// Every schema object and every row, as text: two equal dumps mean an unchanged database.
std::string dump(db::Connection& c) {
  // The version is part of the dump, so a migration that changed only user_version would show.
  std::string out = "version " + std::to_string(scalar(c, "PRAGMA user_version")) + "\n";
  std::vector<std::string> tables;
  auto s = c.prepare("SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY name");
  while (s.step()) {
    out += s.text(0) + " " + s.text(1) + ": " + s.text(2) + "\n";
    if (s.text(0) == "table") tables.push_back(s.text(1));
  }
  for (const auto& t : tables) {
    // LIMIT 0 gives the column count without reading rows. It is needed because ORDER BY 1, 2 is
    // an error on a one-column table, while sorting by the first column alone could leave ties in
    // tables with a two-part key.
    bool one_column = c.prepare("SELECT * FROM " + t + " LIMIT 0").column_count() == 1;
    auto rows = c.prepare("SELECT * FROM " + t + (one_column ? " ORDER BY 1" : " ORDER BY 1, 2"));
    while (rows.step()) {
      out += t + ":";
      for (int i = 0; i < rows.column_count(); ++i) {
        out += " " + (rows.is_null(i) ? std::string("NULL") : rows.text(i));
      }
      out += "\n";
    }
  }
  return out;
}

// The earliest layout: no full, live, color, sending, reply_to, error columns.
void make_version0(db::Connection& c, bool with_attachments) {
  // user_version is not set here, and SQLite starts it at 0, which marks this layout. Of the
  // threads, t1 is only in the inbox, t2 in Trash, t3 in Spam and the inbox, and t4 in both Trash
  // and Spam.
  c.execute_batch(
      "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
      "CREATE TABLE labels (id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL);"
      "CREATE TABLE threads (id TEXT PRIMARY KEY, subject TEXT NOT NULL, sender TEXT NOT NULL,"
      " snippet TEXT NOT NULL, date INTEGER NOT NULL, count INTEGER NOT NULL);"
      "CREATE TABLE thread_labels (label_id TEXT NOT NULL, thread_id TEXT NOT NULL REFERENCES"
      " threads(id) ON DELETE CASCADE, PRIMARY KEY (label_id, thread_id)) WITHOUT ROWID;"
      "CREATE TABLE messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL REFERENCES threads(id)"
      " ON DELETE CASCADE, sender TEXT NOT NULL, recipients TEXT NOT NULL, cc TEXT NOT NULL,"
      " date INTEGER NOT NULL, subject TEXT NOT NULL, message_id TEXT NOT NULL, refs TEXT NOT NULL,"
      " html TEXT, text TEXT);"
      "CREATE TABLE scheduled (id INTEGER PRIMARY KEY, draft_id TEXT, send_at INTEGER NOT NULL,"
      " draft TEXT NOT NULL, ui TEXT NOT NULL);"
      "CREATE TABLE pending_ops (seq INTEGER PRIMARY KEY, thread_id TEXT NOT NULL,"
      " add_labels TEXT NOT NULL, remove_labels TEXT NOT NULL, trash INTEGER NOT NULL);"
      "INSERT INTO threads VALUES ('t1','a','s','',1,1), ('t2','b','s','',2,1),"
      " ('t3','c','s','',3,1), ('t4','d','s','',4,1);"
      "INSERT INTO thread_labels VALUES ('INBOX','t1'), ('TRASH','t2'), ('SPAM','t3'),"
      " ('INBOX','t3'), ('TRASH','t4'), ('SPAM','t4');");
  // Whether this table exists decides how the migration treats stored threads: if it is missing,
  // they are all marked header-only.
  if (with_attachments) {
    c.execute_batch(
        "CREATE TABLE attachments (message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE"
        " CASCADE, idx INTEGER NOT NULL, filename TEXT NOT NULL, mime TEXT NOT NULL,"
        " size INTEGER NOT NULL, attachment_id TEXT, content_id TEXT, data BLOB,"
        " PRIMARY KEY (message_id, idx)) WITHOUT ROWID;");
  }
}

TEST(Schema, NewFileGetsEveryTableAtTheCurrentVersionAndReopeningChangesNothing) {
  TempDir dir;
  auto path = dir / "a.sqlite3";
  std::string first;
  {
    auto c = db::open(path.string());
    EXPECT_EQ(scalar(*c, "PRAGMA user_version"), db::kSchemaVersion);
    // Nine tables of mail, seven that make it fast (the two trigram indexes with their own tables).
    EXPECT_EQ(scalar(*c,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT "
                     "LIKE '%\\_text\\_%' ESCAPE '\\'"),
              16);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pragma_table_info('labels') WHERE name = 'color'"),
              1);
    EXPECT_EQ(
        scalar(*c, "SELECT count(*) FROM pragma_table_info('scheduled') WHERE name = 'error'"), 1);
    EXPECT_EQ(text_of(*c, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this switch per connection and not in the file, so it has to be turned on at
    // each opening; the cascades of the next test depend on it.
    EXPECT_EQ(scalar(*c, "PRAGMA foreign_keys"), 1);
    first = dump(*c);
  }
  // The first connection is closed by now, so this is a real reopening, and equal dumps show that
  // it neither adds nor alters anything.
  auto c = db::open(path.string());
  EXPECT_EQ(dump(*c), first);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions: the owner may read and write,
  // nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Schema, MemoryDatabaseIsFreshAndCascadesWork) {
  auto c = db::open(":memory:");
  EXPECT_EQ(scalar(*c, "PRAGMA user_version"), db::kSchemaVersion);
  // One thread gets a row in each dependent table and is then deleted. The attachment goes in two
  // steps, since it hangs on the message and the message on the thread.
  c->execute_batch(
      "INSERT INTO threads (id, subject, sender, snippet, date, count) VALUES ('t','','','',0,1);"
      "INSERT INTO thread_labels VALUES ('INBOX','t');"
      "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
      "refs)"
      " VALUES ('m','t','','','',0,'','','');"
      "INSERT INTO attachments (message_id, idx, filename, mime, size) VALUES ('m',0,'f','x',1);"
      "INSERT INTO ai_labels VALUES ('t','L',5);"
      "INSERT INTO pending_ops (thread_id, add_labels, remove_labels, trash) VALUES "
      "('t','[]','[]',0);"
      "DELETE FROM threads WHERE id = 't';");
  EXPECT_EQ(scalar(*c,
                   "SELECT (SELECT count(*) FROM thread_labels) + (SELECT count(*) FROM messages)"
                   " + (SELECT count(*) FROM attachments) + (SELECT count(*) FROM ai_labels)"),
            0);
  // The queue has no cascade from threads, so a queued change outlives the row of its thread.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pending_ops"), 1);
}

TEST(Schema, AReaderSeesEachCommitButNoWriteUnderWayAndWritesNothing) {
  TempDir dir;
  auto store = db::open((dir.path() / "a.sqlite3").string());
  db::set_meta(*store, "email", "a@x.org");
  // The reader is a second connection to the same file, found through the store's own file name.
  auto reader = db::open_reader(db::file_name(*store));
  ASSERT_TRUE(reader);
  EXPECT_EQ(db::get_meta(*reader, "email"), "a@x.org");
  {
    db::Transaction tx(*store);
    // Written but not committed: only the store's own connection can see the new value until
    // commit.
    db::set_meta(*store, "email", "b@x.org");
    // Read while the store's write holds its lock: the last commit, without waiting.
    EXPECT_EQ(db::get_meta(*reader, "email"), "a@x.org");
    tx.commit();
  }
  EXPECT_EQ(db::get_meta(*reader, "email"), "b@x.org");
  // The write fails on the reader itself, and the next line shows the store's value untouched.
  EXPECT_THROW(db::set_meta(*reader, "email", "c@x.org"), base::Error);
  EXPECT_EQ(db::get_meta(*store, "email"), "b@x.org");

  auto memory = db::open(":memory:");
  // An in-memory database has no file that a second connection could open, so there is no reader
  // for it and callers must be ready for a null pointer.
  EXPECT_EQ(db::file_name(*memory), "");
  EXPECT_EQ(db::open_reader(""), nullptr);
}

TEST(Schema, Version0MarksTrashAndSpamThreadsAndQueuesThemForBackfill) {
  struct Case {
    const char* name;
    std::optional<std::string> backfill;
    std::string expected;
  };
  // The key of thread_labels is label, then thread, so the index runs SPAM t3, SPAM t4, TRASH t2,
  // TRASH t4. t4 is taken once, at its first place, which gives t3, t4, t2; ids already in the
  // list are not compared with these.
  const Case cases[] = {
      // The ids follow the query's order: the label index, SPAM before TRASH.
      {"no backfill", std::nullopt, R"(["t3","t4","t2"])"},
      {"valid backfill keeps its ids first, duplicates too", R"(["t9","t3"])",
       R"(["t9","t3","t3","t4","t2"])"},
      {"garbage backfill starts afresh", "not json", R"(["t3","t4","t2"])"},
      {"a list of numbers is garbage", "[1,2]", R"(["t3","t4","t2"])"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto path = dir / "v0.sqlite3";
    {
      auto c = raw(path);
      make_version0(*c, true);
      // The meta table has its two columns in the old layout already, so set_meta works before the
      // migration.
      if (tc.backfill) db::set_meta(*c, "backfill", *tc.backfill);
    }
    auto c = db::open(path.string());
    // t3 is marked although it is also in the inbox: one of the two labels is enough.
    EXPECT_EQ(text_of(*c,
                      "SELECT group_concat(id || '=' || live, ' ') FROM (SELECT id, live FROM "
                      "threads ORDER BY id)"),
              "t1=1 t2=0 t3=0 t4=0");
    EXPECT_EQ(db::get_meta(*c, "backfill"), tc.expected);
    // The attachments table existed, so stored threads keep their flag (0 by default here).
    EXPECT_EQ(scalar(*c, "PRAGMA user_version"), db::kSchemaVersion);
  }
}

TEST(Schema, Version0WithoutAttachmentsMarksEveryThreadHeaderOnly) {
  TempDir dir;
  auto path = dir / "v0.sqlite3";
  {
    auto c = raw(path);
    // The flag added below is 1 on all four threads, and its column is already there when the
    // migration comes to add it, which must not count as a failure.
    make_version0(*c, false);
    // An earlier step of the old layout had the flag already.
    c->execute_batch(
        "ALTER TABLE threads ADD COLUMN full INTEGER NOT NULL DEFAULT 0;"
        "UPDATE threads SET full = 1;");
  }
  auto c = db::open(path.string());
  // Without an attachments table the stored threads cannot be complete, so the flag falls from 1
  // to 0 on all of them.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM threads WHERE full = 1"), 0);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM sqlite_master WHERE name = 'attachments'"), 1);
}

TEST(Schema, Version1RefetchesThreadsWithMissingOrDamagedBodies) {
  TempDir dir;
  auto path = dir / "v1.sqlite3";
  {
    auto c = db::open(path.string());
    // Starts from a current file and turns it back to version 1. The thread ok has an html body,
    // none has a message with neither html nor text, and meta is header-only from the start. In
    // bad, one message is fine and the other holds EF BF BD, the UTF-8 form of the replacement
    // character U+FFFD.
    c->execute_batch(
        "INSERT INTO threads (id, subject, sender, snippet, date, count, full) VALUES"
        " ('ok','','','',0,1,1), ('bad','','','',0,2,1), ('none','','','',0,1,1), "
        "('meta','','','',0,1,0);"
        "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
        "refs, html, text) VALUES"
        " ('m1','ok','','','',0,'','','','<p>fine</p>',NULL),"
        " ('m2','bad','','','',0,'','','',NULL,'fine'),"
        " ('m3','bad','','','',1,'','','',NULL,'broken \xEF\xBF\xBD here'),"
        " ('m4','none','','','',0,'','','',NULL,NULL),"
        " ('m5','meta','','','',0,'','','',NULL,NULL);"
        "ALTER TABLE scheduled DROP COLUMN error;"
        "PRAGMA user_version = 1;");
  }
  // One damaged message is enough to clear the flag of its whole thread, so bad falls to 0 despite
  // its good message, and none falls for lack of any body.
  auto c = db::open(path.string());
  EXPECT_EQ(text_of(*c,
                    "SELECT group_concat(id || '=' || full, ' ') FROM (SELECT id, full FROM "
                    "threads ORDER BY id)"),
            "bad=0 meta=0 none=0 ok=1");
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM pragma_table_info('scheduled') WHERE name = 'error'"),
            1);
}

TEST(Schema, HigherVersionIsSetBackWithoutChangesAndSendingMarksAreCleared) {
  TempDir dir;
  auto path = dir / "v7.sqlite3";
  {
    auto c = db::open(path.string());
    c->execute_batch(
        "INSERT INTO threads (id, subject, sender, snippet, date, count, full) VALUES "
        "('x','','','',0,1,1);"
        "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
        "refs)"
        " VALUES ('m','x','Ann <ann@x.org>','','',0,'','','');"
        "INSERT INTO scheduled (send_at, draft, ui, sending) VALUES (5, '{}', '{}', 1);"
        // That release keeps no senders tables: made here, they are counted.
        "DROP TABLE senders; DROP TABLE sender_dates;"
        "PRAGMA user_version = 7;");
  }
  // Opening makes the dropped senders tables again and fills them from the stored messages,
  // although no migration runs for this version.
  auto c = db::open(path.string());
  EXPECT_EQ(db::senders_like(*c, "ann"), std::vector<std::string>{"Ann <ann@x.org>"});
  EXPECT_EQ(scalar(*c, "PRAGMA user_version"), db::kSchemaVersion);
  // A body-less thread would be marked at version 1; at 7 nothing is migrated.
  EXPECT_EQ(scalar(*c, "SELECT full FROM threads"), 1);
  // The sending mark is cleared at every opening, independent of the version found.
  EXPECT_EQ(scalar(*c, "SELECT sending FROM scheduled"), 0);
}

TEST(Schema, FailedMigrationLeavesTheFileAsItWas) {
  TempDir dir;
  auto path = dir / "v0.sqlite3";
  {
    auto c = raw(path);
    make_version0(*c, false);
    // A view where a table is expected makes the migration's ALTER TABLE fail.
    c->execute_batch("DROP TABLE scheduled; CREATE VIEW scheduled AS SELECT 1 AS id;");
  }
  // Taken through raw, because db::open would start the migration. The temporary connection closes
  // at the end of the statement, before the attempt below.
  std::string before = dump(*raw(path));
  try {
    db::open(path.string());
    FAIL() << "the migration should fail";
  } catch (const base::Error& e) {
    // The error must name the view, which shows that the migration failed at the planted obstacle
    // and not somewhere else.
    EXPECT_NE(e.text().find("view"), std::string::npos) << e.text();
    // A failed migration is not damage: a caller that treats corrupt files specially must not do
    // so here.
    EXPECT_FALSE(db::is_corrupt(e));
  }
  // Equal dumps mean that whatever steps ran before the failure were rolled back, the version
  // included.
  EXPECT_EQ(dump(*raw(path)), before);
}

TEST(Schema, DamagedFilesAreRecognised) {
  TempDir dir;
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(8192, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  std::string sqlite_header = "SQLite format 3";
  // The file header is 16 bytes long and ends in a zero byte. It is appended separately because
  // building a string from a literal stops at the first zero.
  sqlite_header.push_back('\0');

  // A real database cut short after its first pages.
  auto truncated = dir / "cut.sqlite3";
  {
    auto c = db::open(truncated.string());
    db::Transaction tx(*c);
    // 2000 subjects of 200 bytes make about 400,000 bytes, far more than the 12,288 that remain
    // after the cut. One transaction around the loop spares a commit per row.
    for (int i = 0; i < 2000; ++i) {
      c->prepare(
           "INSERT INTO threads (id, subject, sender, snippet, date, count) VALUES (?1, ?2, '', "
           "'', ?3, 1)")
          .bind("t" + std::to_string(i), std::string(200, 'x'), int64_t{i})
          .run();
    }
    tx.commit();
    // Moves the pages from the write-ahead log into the main file and empties the log, so the cut
    // really removes them and no copy is left to read from. It has to follow the commit, as a
    // checkpoint cannot run inside a transaction.
    c->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Three pages of 4096 bytes: the header and the start of the schema survive, most of the rows do
  // not.
  std::filesystem::resize_file(truncated, 3 * 4096);

  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"text file", "this is not a database, just some words\n"},
      {"random bytes", noise},
      {"header then noise", sqlite_header + noise},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = dir / (std::string(tc.name) + ".sqlite3");
    testing_support::write_text(p, tc.content);
    try {
      db::open(p.string());
      // FAIL returns from the test instead of throwing, so the catch below sees only errors from
      // db::open.
      FAIL();
    } catch (const base::Error& e) {
      EXPECT_TRUE(db::is_corrupt(e)) << e.text();
    }
  }
  try {
    auto c = db::open(truncated.string());
    // The sum forces SQLite to read the rows themselves; a bare count could be answered from an
    // index. Opening is inside the try as well, so the damage may surface at either step.
    c->prepare("SELECT count(*), sum(length(subject)) FROM threads").step();
    FAIL() << "reading a truncated database should fail";
  } catch (const base::Error& e) {
    EXPECT_TRUE(db::is_corrupt(e)) << e.text();
  }
  // The SQLite error is wrapped in another one and carries an extended code, and is_corrupt has to
  // see through both. A broken constraint or an error without an SQLite cause is not corruption.
  EXPECT_TRUE(db::is_corrupt(
      base::Error("Couldn't load", base::Error::sqlite(SQLITE_CORRUPT_INDEX, "bad"))));
  EXPECT_FALSE(db::is_corrupt(base::Error::sqlite(SQLITE_CONSTRAINT_UNIQUE, "dup")));
  EXPECT_FALSE(db::is_corrupt(base::Error("plain")));
}

TEST(Schema, AddColumnTellsAddedFromPresentAndPassesOtherErrors) {
  auto c = db::open(":memory:");
  EXPECT_TRUE(db::add_column(*c, "threads", "extra TEXT"));
  // A column that is already there is a normal answer, which lets a migration run over a partly
  // updated layout; a missing table still throws.
  EXPECT_FALSE(db::add_column(*c, "threads", "extra TEXT"));
  EXPECT_THROW(db::add_column(*c, "nowhere", "extra TEXT"), base::Error);
}

}  // namespace
