/*
 * Runs the attachment commands against a test app with a fake Gmail, a real database and a
 * temporary Downloads folder. The fixture stores one message, and each test adds attachment rows
 * before it calls attachment_data or open_attachment. Bytes come from the row when it holds them,
 * or else from Gmail when the row has an attachment id. Opening writes the bytes to a free,
 * cleaned name, puts a download mark on the file and then opens or reveals it, and later calls
 * reuse that file. The naming helpers are also tested alone, without the app.
 */
#include "compose/attachments.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "support/test_app.h"

namespace fs = std::filesystem;
using testing_support::TestApp;

namespace {

// A stored message "m1" of thread "t1" with one attachment row per call.
class Attachments : public ::testing::Test {
 protected:
  // The attachment rows and the commands all refer to "m1", so the thread and message rows have to
  // exist before a test body runs.
  explicit Attachments(testing_support::TestAppOptions options = {}) : t(std::move(options)) {
    auto conn = t.account().db();
    conn->execute_batch(
        "INSERT INTO threads (id, subject, sender, snippet, date, count) "
        "VALUES ('t1', 's', 'a', '', 1, 1);"
        "INSERT INTO messages (id, thread_id, sender, recipients, cc, date, subject, message_id, "
        "refs) VALUES ('m1', 't1', 'a', 'b', '', 1, 's', '<m1@x>', '');");
  }

  // data: a BLOB literal, a text literal or NULL, as SQL.
  void add(int idx, const std::string& filename, const std::string& data_sql,
           const std::string& attachment_id_sql = "NULL") {
    auto conn = t.account().db();
    // The id and the data are spliced in as SQL because the tests need a chosen storage class: X''
    // is an empty BLOB, 'text' a TEXT value and NULL neither. A bound string could not express
    // that difference.
    auto stmt = conn->prepare(
        "INSERT INTO attachments (message_id, idx, filename, mime, size, attachment_id, data) "
        "VALUES ('m1', ?1, ?2, 'application/octet-stream', 0, " +
        attachment_id_sql + ", " + data_sql + ")");
    stmt.bind(idx, filename);
    stmt.run();
  }

  testing_support::CommandAnswer data(int idx, const std::string& account = "me@example.com") {
    return t.call("attachment_data", {{"account", account}, {"message", "m1"}, {"idx", idx}});
  }
  testing_support::CommandAnswer open(int idx) {
    return t.call("open_attachment",
                  {{"account", "me@example.com"}, {"message", "m1"}, {"idx", idx}});
  }
  fs::path downloads() const { return t.dir / "Downloads"; }
  // The attachment fetch of Gmail answers this for the id.
  void gmail_answers(const std::string& id_in_path, fakes::Answer answer) {
    // The id stands in the path in its percent-encoded form, so "att/1" has to be registered as
    // "att%2F1".
    t.gmail.server().on("GET", "/gmail/v1/users/me/messages/m1/attachments/" + id_in_path,
                        std::move(answer));
  }

  TestApp t;
};

class DemoAttachments : public Attachments {
 protected:
  // Demo mode is fixed when the app is built, which is why it takes a fixture of its own instead
  // of a switch inside a test.
  DemoAttachments() : Attachments({.demo = true}) {}
};

// The row's storage class decides the answer: a BLOB is returned as Base64 (616263 is "abc", so
// YWJj), NULL without an id is an error, and TEXT is refused instead of being read as bytes.
TEST_F(Attachments, StoredBytesAnswerWithoutAnyRequest) {
  add(0, "a.txt", "X'616263'");
  add(1, "empty", "X''", "'att-1'");
  add(2, "nothing", "NULL");
  add(3, "text", "'not bytes'");
  struct Case {
    int idx;
    bool ok;
    std::string text;
  } cases[] = {
      {0, true, "\"YWJj\""},
      {1, true, "\"\""},  // an empty BLOB is bytes too: no fetch for its id
      {2, false, "This attachment has no data"},
      {3, false, "Invalid column type Text at index: 1, name: data"},
      {9, false, "Query returned no rows"},
  };
  for (const auto& c : cases) {
    auto answer = data(c.idx);
    EXPECT_EQ(answer.ok, c.ok) << c.idx;
    EXPECT_EQ(answer.text, c.text) << c.idx;
  }
  EXPECT_EQ(data(0, "Nobody@x.org").text, "Nobody@x.org isn't signed in");
  // None of the calls above may have reached Gmail, not even the one for row 1, which has both an
  // empty BLOB and an id.
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
}

TEST_F(DemoAttachments, DemoAnswersStoredBytesAndNeverFetches) {
  add(0, "a.txt", "X'01'");
  add(1, "remote", "NULL", "'att-1'");
  EXPECT_EQ(data(0).text, "\"AQ==\"");
  // The row has an id that could be fetched, but in demo mode it answers like a row without one.
  EXPECT_EQ(data(1).text, "This attachment has no data");
  EXPECT_EQ(t.gmail.server().request_count(), 0u);
}

// The three characters "-_8" carry the bytes fb ff, which standard Base64 writes as "+/8=". In
// "YQ" the four bits left over are zero, so it reads as "a"; "YR" leaves 0001 and fails. A missing
// or non-string "data" counts as empty bytes.
TEST_F(Attachments, GmailBytesAreDecodedFromUrlSafeBase64WithOrWithoutPadding) {
  struct Case {
    std::string body;
    bool ok;
    std::string text;
  } cases[] = {
      {R"({"data":"-_8"})", true, "\"+/8=\""}, {R"({"data":"-_8="})", true, "\"+/8=\""},
      {R"({"data":"YQ"})", true, "\"YQ==\""},  {R"({"size":0})", true, "\"\""},
      {R"({"data":7})", true, "\"\""},         {R"({"data":"a*b="})", false, ""},
      {R"({"data":"YR"})", false, ""},  // leftover bits that are not zero
  };
  add(0, "remote.bin", "NULL", "'att/1'");
  for (const auto& c : cases) {
    // The same row is asked for in each round with a new answer, so this passes only while fetched
    // bytes are not kept in the row.
    gmail_answers("att%2F1", fakes::Answer::json(c.body));
    auto answer = data(0);
    EXPECT_EQ(answer.ok, c.ok) << c.body << ": " << answer.text;
    if (c.ok) {
      EXPECT_EQ(answer.text, c.text) << c.body;
    }
  }
  gmail_answers("att%2F1", fakes::FakeGmail::error(404, "Requested entity was not found."));
  auto gone = data(0);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text.rfind("Gmail API 404: ", 0), 0u) << gone.text;
  auto requests = t.gmail.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("authorization").value_or("").rfind("Bearer ", 0), 0u);
}

TEST(AttachmentNames, CleanUp) {
  struct Case {
    std::string stored, saved;
  } cases[] = {
      {"a/b:c\\d.pdf", "a_b_c_d.pdf"},
      {"..", "attachment"},
      {"...", "attachment"},
      {"   ", "attachment"},
      {"", "attachment"},
      {".env", "env"},
      {" .pdf ", "pdf"},
      {"tab\there\x7f.txt", "tab_here_.txt"},
      {"c1\xc2\x85x\xc2\xa0", "c1_x"},  // U+0085 is a control character, U+00A0 white space
      {"\xe2\x80\x83 r\xc3\xa9sum\xc3\xa9.doc", "r\xc3\xa9sum\xc3\xa9.doc"},
      // Bidirectional controls go: "invoice\u202egnp.exe" would show as "invoiceexe.png".
      {"invoice\u202egnp.exe", "invoicegnp.exe"},
      {"a\u200eb\u200fc\u202ad\u202be\u202cf\u202dg\u2066h\u2067i\u2068j\u2069.txt",
       "abcdefghij.txt"},
      {"\u2067\u202e", "attachment"},
      {"\u2067 .pdf", "pdf"},
      // Their neighbours stay.
      {"a\u2010b\u2029c\u206a.txt", "a\u2010b\u2029c\u206a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.stored), c.saved) << c.stored;
}

TEST(AttachmentNames, FreePathSkipsEverythingThatExists) {
  testing_support::TempDir dir;
  testing_support::write_text(dir / "report.pdf", "");
  testing_support::write_text(dir / "report (2).pdf", "");
  fs::create_directory(dir / "README");
  // A check that follows links would call this name free, because the target is missing. The link
  // itself has to count as taken.
  fs::create_symlink(dir / "missing", dir / "photo.final.jpg");  // dangling, still taken
  struct Case {
    std::string name, chosen;
  } cases[] = {
      {"report.pdf", "report (3).pdf"},
      {"README", "README (2)"},
      {"photo.final.jpg", "photo.final (2).jpg"},
      {"notes.", "notes."},
      {"new.txt", "new.txt"},
  };
  // The number goes before the last dot, so "photo.final.jpg" becomes "photo.final (2).jpg", and a
  // name without a dot gets it at the end. Counting starts at 2 and goes on until a name is free.
  for (const auto& c : cases) EXPECT_EQ(free_path(dir.path(), c.name), dir / c.chosen) << c.name;
  testing_support::write_text(dir / "notes.", "");
  EXPECT_EQ(free_path(dir.path(), "notes."), dir / "notes (2).");
}

TEST(AttachmentNames, LongNamesAreShortenedToFitKeepingTheExtension) {
  testing_support::TempDir dir;
  // 150 two-byte characters: 300 bytes before the extension.
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "\xc3\xa9";
  fs::path first = free_path(dir.path(), stem + ".pdf");
  std::string name = first.filename().string();
  EXPECT_LE(name.size(), NAME_MAX_BYTES);
  // 250 bytes of stem and 4 of extension make 254. The last byte of room stays unused because the
  // characters here are two bytes wide.
  EXPECT_EQ(name, stem.substr(0, 250) + ".pdf");  // 251 would split a character
  testing_support::write_text(first, "");
  std::string second = free_path(dir.path(), stem + ".pdf").filename().string();
  EXPECT_LE(second.size(), NAME_MAX_BYTES);
  EXPECT_TRUE(second.ends_with(" (2).pdf")) << second;
  // The suffix " (2).pdf" is 8 bytes and the stem has two-byte characters, so an odd total would
  // mean that one was cut in half.
  EXPECT_EQ(second.size() % 2, (std::string(" (2).pdf").size()) % 2);  // whole characters only
  // An "extension" that is most of the name is not kept whole.
  std::string odd = "a." + std::string(300, 'x');
  EXPECT_EQ(free_path(dir.path(), odd).filename().string(), odd.substr(0, NAME_MAX_BYTES));
}

TEST(AttachmentNames, DownloadMarkAndDirectOpenList) {
  // The second field is the time in hexadecimal: 1,700,000,000 is 6553f100. A time before 1970 is
  // written as 0 instead of a wrapped negative number.
  EXPECT_EQ(quarantine_value(1'700'000'000), "0081;6553f100;Zarvo;");
  EXPECT_EQ(quarantine_value(-5), "0081;0;Zarvo;");
  // Names longer than a short string's inline buffer too (16-18 bytes).
  for (const char* name :
       {"a.pdf", "SCAN.PDF", "x.png", "b.zip", "c.Numbers", "d.tar.zip", "Invoice-0042.pdf",
        "IMG_20260101.jpg", "Quarterly-Q3.xlsx", "Scan 2026-0101.pdf"}) {
    EXPECT_TRUE(opens_directly(name)) << name;
  }
  // A name that starts with its only dot has no extension, so ".pdf" is not opened directly, and
  // neither is a name that ends in a dot.
  for (const char* name : {"a.exe", "b.html", "c.dmg", "README", ".pdf", "notes."}) {
    EXPECT_FALSE(opens_directly(name)) << name;
  }
}

TEST_F(Attachments, OpeningSavesMarksAndShowsByExtension) {
  add(0, "Report.PDF", "X'25504446'");
  add(1, "setup.exe", "X'4d5a'");
  add(2, "README", "X''");
  add(3, std::string(300, 'n') + ".txt", "X'41'");
  auto pdf = open(0);
  ASSERT_TRUE(pdf.ok) << pdf.text;
  fs::path saved = downloads() / "Report.PDF";
  EXPECT_EQ(pdf.json(), saved.string());
  // The BLOB 25504446 is the text "%PDF". The stored name keeps its capitals on disk, although the
  // choice to open it ignores case.
  EXPECT_EQ(testing_support::read_text(saved), "%PDF");
  EXPECT_EQ(t.files.mark_of(saved).rfind("0081;", 0), 0u);
  EXPECT_TRUE(t.files.mark_of(saved).ends_with(";Zarvo;"));
  ASSERT_TRUE(open(1).ok);
  ASSERT_TRUE(open(2).ok);
  auto shown = t.files.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].how, "open");
  EXPECT_EQ(shown[0].file, saved);
  EXPECT_EQ(shown[1].how, "reveal");
  EXPECT_EQ(shown[1].file, fs::canonical(downloads() / "setup.exe"));
  EXPECT_EQ(shown[2].how, "reveal");
  EXPECT_EQ(testing_support::read_text(downloads() / "README"), "");
  auto longest = open(3);  // too long for the file system as stored
  ASSERT_TRUE(longest.ok) << longest.text;
  // 251 characters and the 4 of ".txt" come to 255 bytes, so the stem gives way and the extension
  // stays.
  EXPECT_EQ(longest.json(), (downloads() / (std::string(251, 'n') + ".txt")).string());
}

TEST_F(Attachments, ASavedFileIsReusedWhileItAndItsMarkRemain) {
  add(0, "a.pdf", "X'41'");
  ASSERT_TRUE(open(0).ok);
  EXPECT_EQ(open(0).json(), (downloads() / "a.pdf").string());  // reused: no second copy
  EXPECT_FALSE(fs::exists(downloads() / "a (2).pdf"));

  // The user takes the mark off: a fresh copy beside the old one.
  t.files.unmark(downloads() / "a.pdf");
  // The unmarked "a.pdf" is neither reused nor overwritten, so the new copy takes the next free
  // name. The call after this one finds that copy with its mark and reuses it.
  EXPECT_EQ(open(0).json(), (downloads() / "a (2).pdf").string());
  EXPECT_EQ(open(0).json(), (downloads() / "a (2).pdf").string());

  // The user deletes it: a fresh copy at the next free name.
  fs::remove(downloads() / "a (2).pdf");
  EXPECT_EQ(open(0).json(), (downloads() / "a (2).pdf").string());
  // Reuse skips the writing but not the showing: five calls to open have been made above, and each
  // one showed a file.
  EXPECT_EQ(t.files.shown().size(), 5u);
}

// Without a mark the file is revealed even though PDFs open directly. The second call comes when
// marks work again, yet it reuses the unmarked file and reveals it once more: a file saved without
// a mark is not judged by its lack of one.
TEST_F(Attachments, WithoutMarksEvenAPdfIsRevealedAndReusedUnchecked) {
  add(0, "a.pdf", "X'41'");
  t.files.refuse_marks(true);
  ASSERT_TRUE(open(0).ok);
  t.files.refuse_marks(false);
  EXPECT_EQ(open(0).json(), (downloads() / "a.pdf").string());
  auto shown = t.files.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].how, "reveal");
  EXPECT_EQ(shown[1].how, "reveal");
  EXPECT_FALSE(fs::exists(downloads() / "a (2).pdf"));
}

// The bytes have to be in hand before a file is created, or a failed read would leave an empty
// file that takes the name.
TEST_F(Attachments, ErrorsBeforeWritingLeaveNothing) {
  add(0, "remote.pdf", "NULL");
  EXPECT_EQ(open(0).text, "This attachment has no data");
  EXPECT_EQ(open(5).text, "Query returned no rows");
  EXPECT_TRUE(!fs::exists(downloads()) || fs::is_empty(downloads()));
  EXPECT_TRUE(t.files.shown().empty());
}

TEST_F(Attachments, AFailedWriteLeavesNoFileBehind) {
  add(0, "big.pdf", "zeroblob(4096)");
  // The file size limit makes the write fail part way (EFBIG instead of the signal).
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error that the command can report.
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, because an ordinary process may raise that one again up to the
  // hard limit.
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  auto answer = open(0);
  // The limit covers the whole process, so it is lifted before any check runs and before the
  // second open. Checks placed earlier could leave it in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "File too large");
  // With 4096 bytes to write and room for 1000, a partial file can exist for a moment. It has to
  // be removed, or the next call would have to pick "big (2).pdf".
  EXPECT_FALSE(fs::exists(downloads() / "big.pdf"));
  // The next try writes a whole file under the same name.
  ASSERT_TRUE(open(0).ok);
  EXPECT_EQ(fs::file_size(downloads() / "big.pdf"), 4096u);
}

}  // namespace
