/*
 * Builds threads with demo::thread and checks their ids, labels, headers, encoded bodies, dates
 * and snippets, then reads back what demo::seed and demo::seed_work put into two databases. The
 * DemoSeed fixture opens and fills both databases before each of its tests, so a change made in
 * one test does not reach the next. Most checks reduce rows to id lists sorted by the helpers,
 * because the order in which the store returns threads is not under test. The expected ids, counts
 * and sizes mirror the sample data, so changing a sample thread means changing the numbers here
 * too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/time.h"
#include "db/db.h"
#include "demo/demo.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kMe = "Sam Rivera <sam@example.com>";
const std::string kOther = "Ada Lovelace <ada@example.net>";

// Gives the first header whose name matches exactly, case included. The "<missing>" text keeps an
// absent header apart from one present with an empty value, which is what References holds on a
// first message. The payload is dereferenced unchecked, so callers assert it first.
std::string header(const gmail::Message& m, const std::string& name) {
  for (const auto& h : m.payload->headers) {
    if (h.name == name) return h.value;
  }
  return "<missing>";
}

// Runs one body through demo::thread as a single message without labels and returns the snippet
// that came out.
std::string snippet_of(const std::string& body) {
  return demo::thread("s", "S", {}, {{kOther, kMe, 1, body}}).messages.at(0).snippet;
}

// Sorted, so an expectation does not depend on the order of the query. Ids carry two digits, which
// makes text order equal number order.
std::vector<std::string> ids(const std::vector<db::ThreadRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  std::sort(out.begin(), out.end());
  return out;
}

// Both ends are included and numbers below 10 get a leading zero: ("t", 8, 11) gives t08, t09,
// t10, t11.
std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
  return out;
}

// Every stored thread, live or not.
std::vector<db::ThreadRow> all_threads(db::Connection& conn) {
  // A nullopt label leaves out Spam and Trash, so those two are read by label and merged in. The
  // id check keeps a thread carrying both labels from being added twice.
  auto rows = db::threads(conn, std::nullopt);
  for (const char* dead : {"TRASH", "SPAM"}) {
    for (auto& row : db::threads(conn, dead)) {
      if (std::none_of(rows.begin(), rows.end(), [&](auto& r) { return r.id == row.id; })) {
        rows.push_back(row);
      }
    }
  }
  // Tests that compare two listings by index rely on this id order.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.id < b.id; });
  return rows;
}

// Joins four bytes, highest first: 00 00 01 E0 gives 1 * 256 + 224 = 480. Without the unsigned
// cast, a byte such as E0 could be negative as a char and set all the higher bits. A range past
// the end throws from at().
uint32_t big_endian(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

// GoogleTest makes a new fixture object for each test, so the databases below are opened and
// seeded anew every time.
class DemoSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    demo::seed(*personal);
    demo::seed_work(*work);
  }
  std::unique_ptr<db::Connection> personal = db::open(":memory:");
  std::unique_ptr<db::Connection> work = db::open(":memory:");
};

TEST(DemoThread, BuildsMessagesAsAServerWouldAnswer) {
  // The builder reads the clock itself, so its "now" is known only to lie between these two
  // readings.
  const int64_t before = base::now_ms();
  gmail::Thread t = demo::thread(
      "x9", "Re: Plan", {"INBOX", "UNREAD", "STARRED"},
      {{kOther, kMe, 2, "Hello"}, {kMe, kOther, 1.5, "<p>Hi</p>"}, {kOther, kMe, 0, ""}});
  const int64_t after = base::now_ms();

  EXPECT_EQ(t.id, "x9");
  ASSERT_EQ(t.messages.size(), 3u);
  // Only the last message keeps UNREAD; the earlier two get the remaining labels.
  const std::vector<std::string> read = {"INBOX", "STARRED"};
  EXPECT_EQ(t.messages[0].labelIds, read);
  EXPECT_EQ(t.messages[1].labelIds, read);
  EXPECT_EQ(t.messages[2].labelIds, (std::vector<std::string>{"INBOX", "UNREAD", "STARRED"}));

  // The type follows the body: the one with markup is HTML, while plain text and the empty body
  // are text/plain.
  const std::vector<std::string> mime = {"text/plain", "text/html", "text/plain"};
  const std::vector<std::string> bodies = {"Hello", "<p>Hi</p>", ""};
  // Ages are in hours before now, so 1.5 becomes 5,400,000 ms below.
  const std::vector<double> ages = {2, 1.5, 0};
  for (size_t i = 0; i < 3; ++i) {
    const gmail::Message& m = t.messages[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(m.id, "x9-" + std::to_string(i));
    // Stops the test here, since the lines below dereference the payload.
    ASSERT_TRUE(m.payload);
    EXPECT_EQ(m.payload->mimeType, mime[i]);
    std::vector<std::string> names;
    for (const auto& h : m.payload->headers) names.push_back(h.name);
    EXPECT_THAT(names, ElementsAre("Subject", "From", "To", "Message-ID", "References"));
    // Two id forms are in use: "x9-0" for the message id and "<x9.0@demo>" for the Message-ID
    // header.
    EXPECT_EQ(header(m, "Message-ID"), "<x9." + std::to_string(i) + "@demo>");
    ASSERT_TRUE(m.payload->body && m.payload->body->data);
    // Bodies are base64url without padding. "Hello" is the case that shows it: its 5 bytes would
    // otherwise end in one "=".
    EXPECT_EQ(m.payload->body->data->find('='), std::string::npos);
    EXPECT_EQ(base::base64url_decode(*m.payload->body->data), bodies[i]);
    const int64_t date = std::stoll(m.internalDate);
    const auto age = static_cast<int64_t>(ages[i] * 3'600'000);
    // The true date is some instant in [before, after] minus the age, hence two bounds instead of
    // one equality.
    EXPECT_GE(date, before - age);
    EXPECT_LE(date, after - age);
  }
  EXPECT_EQ(header(t.messages[0], "Subject"), "Re: Plan");
  // Replies get "Re: " by position, even when the subject starts with one already.
  EXPECT_EQ(header(t.messages[1], "Subject"), "Re: Re: Plan");
  EXPECT_EQ(header(t.messages[1], "From"), kMe);
  EXPECT_EQ(header(t.messages[1], "To"), kOther);
  // References exists on the first message but is empty; later ones list all earlier Message-IDs,
  // oldest first, split by a space.
  EXPECT_EQ(header(t.messages[0], "References"), "");
  EXPECT_EQ(header(t.messages[2], "References"), "<x9.0@demo> <x9.1@demo>");
}

TEST(DemoThread, SnippetDropsMarkupCollapsesSpaceAndCutsAt160Characters) {
  // Two bytes for one character, so the cut must count characters: 160 bytes would hold just 80 of
  // them.
  const std::string e_acute = "\xC3\xA9";
  std::string many_e;
  for (int i = 0; i < 200; ++i) many_e += e_acute;
  // Tags and a lone ">" act as spaces, an unclosed "<" drops the rest, and runs of whitespace,
  // Unicode spaces included, shrink to one space. Entities stay as written. The ends are trimmed
  // before the cut, not after: 159 x's, a space and "yz" make 162 characters, and cutting at 160
  // leaves the space at the end.
  struct Case {
    std::string body, snippet;
  } cases[] = {
      {"<p>Hello</p><p>world</p>", "Hello world"},
      {"a<b c>d", "a d"},
      {"x > y", "x y"},
      {"open <tag never closed", "open"},
      {"\n\t two\r\n\n lines \t", "two lines"},
      {"no\xC2\xA0"
       "break\xE2\x80\x83"
       "em\xE3\x80\x80wide",
       "no break em wide"},
      {"<p>caf&eacute; &ndash; bar</p>", "caf&eacute; &ndash; bar"},
      {std::string(159, 'x') + "   yz", std::string(159, 'x') + " "},
      {std::string(300, 'x'), std::string(160, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_of(c.body), c.snippet) << c.body;
  const std::string cut = snippet_of(many_e);
  EXPECT_EQ(cut.size(), 320u);  // 160 two-byte characters
  EXPECT_EQ(cut, many_e.substr(0, 320));
}

TEST(DemoThread, DatesClampToTheInt64Range) {
  // These ages give times far outside int64_t, where a plain cast from double is undefined
  // behaviour. A huge age is the distant past and gives the minimum, a hugely negative one the
  // maximum, and NaN gives 0.
  auto date = [](double age) {
    return demo::thread("d", "S", {}, {{kOther, kMe, age, "x"}}).messages.at(0).internalDate;
  };
  EXPECT_EQ(date(1e300), std::to_string(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(date(-1e300), std::to_string(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(date(std::numeric_limits<double>::quiet_NaN()), "0");
}

TEST(DemoLabels, TwelveSystemLabelsInOrder) {
  std::vector<std::string> seen;
  for (const auto& label : demo::system_labels()) {
    seen.push_back(label.id);
    EXPECT_EQ(label.name, label.id);
    EXPECT_EQ(label.type, "system");
    EXPECT_FALSE(label.color);
  }
  // ElementsAre fixes the order and the count as well, so a label added to the list fails here
  // until it is added below.
  EXPECT_THAT(seen, ElementsAre("INBOX", "STARRED", "IMPORTANT", "SENT", "DRAFT", "SPAM", "TRASH",
                                "UNREAD", "CATEGORY_PERSONAL", "CATEGORY_UPDATES",
                                "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL"));
}

TEST(DemoAddresses, SampleAccountsHaveTheirFixedShapes) {
  // Lengths and endings are pinned instead of the full addresses. The leading dot in
  // ".example.com" asks for a subdomain.
  EXPECT_EQ(demo::kPersonalAddress.size(), 15u);
  EXPECT_EQ(demo::kWorkAddress.size(), 22u);
  EXPECT_TRUE(demo::kPersonalAddress.ends_with("@example.com"));
  EXPECT_TRUE(demo::kWorkAddress.ends_with(".example.com"));
  EXPECT_NE(demo::kUserName.find(' '), std::string_view::npos);  // first and last name
}

TEST_F(DemoSeed, LabelsAndMetaOfBothAccounts) {
  auto labels = db::labels(*personal);
  // The 12 system labels plus two of the user's own, which the store lists first.
  ASSERT_EQ(labels.size(), 14u);
  EXPECT_EQ(labels[0].id, "Label_clients");
  EXPECT_EQ(labels[0].name, "Clients");
  EXPECT_EQ(labels[1].id, "Label_receipts");
  EXPECT_EQ(labels[1].name, "Receipts");
  for (const auto& label : labels) {
    EXPECT_EQ(label.kind, label.id.starts_with("Label_") ? "user" : "system") << label.id;
    EXPECT_FALSE(label.color);
    // Threads t01 to t06 are the unread ones and all lie in the inbox, hence 6.
    if (label.id == "INBOX") {
      EXPECT_EQ(label.unread, 6);
    }
    // Each user label holds several threads but one unread: t01 for clients, t05 for receipts.
    if (label.id.starts_with("Label_")) {
      EXPECT_EQ(label.unread, 1) << label.id;
    }
  }
  auto work_labels = db::labels(*work);
  EXPECT_EQ(work_labels.size(), 12u);
  for (const auto& label : work_labels) EXPECT_EQ(label.kind, "system");

  EXPECT_EQ(db::get_meta(*personal, "email"), std::string(demo::kPersonalAddress));
  EXPECT_EQ(db::get_meta(*work, "email"), std::string(demo::kWorkAddress));
  EXPECT_EQ(db::get_meta(*personal, "history_id"), "demo");
  EXPECT_EQ(db::get_meta(*work, "history_id"), "demo");
}

TEST_F(DemoSeed, ThreadsLandInTheirMailboxes) {
  EXPECT_EQ(ids(db::threads(*personal, "INBOX")), numbered("t", 1, 15));
  EXPECT_THAT(ids(db::threads(*personal, "SENT")), ElementsAre("t16"));
  EXPECT_THAT(ids(db::threads(*personal, "DRAFT")), ElementsAre("t17"));
  EXPECT_THAT(ids(db::threads(*personal, "SPAM")), ElementsAre("t18"));
  EXPECT_THAT(ids(db::threads(*personal, "TRASH")), ElementsAre("t19"));
  // ARCHIVE is not among the stored labels but a view of the store: it takes the sent t16 and the
  // labelled t20, and leaves out the draft t17.
  EXPECT_THAT(ids(db::threads(*personal, "ARCHIVE")), ElementsAre("t16", "t20"));
  EXPECT_THAT(ids(db::threads(*personal, "Label_receipts")), ElementsAre("t05", "t20"));
  EXPECT_THAT(ids(db::threads(*personal, "Label_clients")),
              ElementsAre("t01", "t09", "t14", "t16"));
  EXPECT_EQ(db::threads(*personal, std::nullopt).size(), 18u);  // Spam and Trash are not live

  std::vector<std::string> dead;
  // Reads the column itself, so the split is checked in the table and not just through
  // db::threads.
  for (auto s = personal->prepare("SELECT id FROM threads WHERE live = 0 ORDER BY id"); s.step();)
    dead.push_back(s.text(0));
  EXPECT_THAT(dead, ElementsAre("t18", "t19"));

  std::vector<std::string> unread, starred;
  // Goes over Spam and Trash too, so a stray unread or starred mark there would show.
  for (const auto& row : all_threads(*personal)) {
    if (row.unread) unread.push_back(row.id);
    if (row.starred) starred.push_back(row.id);
    if (row.id == "t20") {
      EXPECT_EQ(row.labels, "Label_receipts");
    }
    if (row.id == "t01") {
      EXPECT_THAT(row.labels, HasSubstr("Label_clients"));
      EXPECT_THAT(row.labels, HasSubstr("INBOX"));
    }
  }
  EXPECT_EQ(unread, numbered("t", 1, 6));
  EXPECT_THAT(starred, ElementsAre("t01", "t09"));

  EXPECT_EQ(ids(db::threads(*work, "INBOX")), numbered("w", 1, 3));
  // As many threads as in the inbox, so the work account has none elsewhere.
  EXPECT_EQ(all_threads(*work).size(), 3u);
}

TEST_F(DemoSeed, SummariesFollowTheStoreRules) {
  struct Case {
    const char* id;
    const char* subject;
    const char* sender;  // part of the sender text
    int64_t count;
  } cases[] = {
      {"t01", "Homepage wireframes, round two", "priya@brightlane.example.com", 2},
      {"t05", "Your Paywell receipt for Rivera Studio [#2481-0193]", "Paywell <", 1},
      {"t08", "Re: Launch checklist", "Jordan Ellis", 4},
      {"t14", "Contract signed", "elena.park@", 1},
      // Written only by the account: the sender is the other party.
      {"t16", "Website retainer: December", "priya@brightlane.example.com", 1},
      {"t17", "Draft: talk abstract", "talks@", 1},
  };
  auto rows = all_threads(*personal);
  for (const auto& c : cases) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.id == c.id; });
    // Guards the dereferences that follow; a missing id ends the test with its name.
    ASSERT_NE(row, rows.end()) << c.id;
    // The row shows the first message's subject: for t08 the later messages read "Re: Re: Launch
    // checklist".
    EXPECT_EQ(row->subject, c.subject) << c.id;
    EXPECT_THAT(row->sender, HasSubstr(c.sender)) << c.id;
    EXPECT_EQ(row->count, c.count) << c.id;
  }
  // The message itself keeps the account as sender; just the thread row shows the other party.
  EXPECT_EQ(db::messages(*personal, "t16").at(0).sender, kMe);
}

TEST_F(DemoSeed, LaunchChecklistRepliesAndTheirSnippet) {
  auto messages = db::messages(*personal, "t08");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].subject, "Re: Launch checklist");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(messages[i].subject, "Re: Re: Launch checklist");
  EXPECT_EQ(messages[2].refs, "<t08.0@demo> <t08.1@demo>");
  EXPECT_EQ(messages[3].message_id, "<t08.3@demo>");
  // Strictly rising, so two replies may not share a date.
  for (size_t i = 1; i < 4; ++i) EXPECT_LT(messages[i - 1].date, messages[i].date);

  auto rows = all_threads(*personal);
  auto row = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.id == "t08"; });
  ASSERT_TRUE(messages[3].text);
  // The next check needs this: a longer text would be cut in the snippet and could not equal it.
  EXPECT_LT(messages[3].text->size(), 160u);
  EXPECT_EQ(row->snippet, *messages[3].text);
  // The row takes both snippet and date from the last message.
  EXPECT_EQ(row->date, messages[3].date);
}

TEST_F(DemoSeed, SnippetsCarryNoMarkup) {
  for (auto* conn : {personal.get(), work.get()}) {
    for (const auto& row : all_threads(*conn)) {
      EXPECT_FALSE(row.snippet.empty()) << row.id;
      EXPECT_LE(row.snippet.size(), 160u) << row.id;  // the sample texts are ASCII
      EXPECT_EQ(row.snippet.find_first_of("<>"), std::string::npos) << row.id;
    }
  }
  auto rows = all_threads(*personal);
  auto t06 = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.id == "t06"; });
  EXPECT_TRUE(t06->snippet.starts_with("The Weekly Render #142 Why local-first apps feel instant"))
      << t06->snippet;
}

TEST_F(DemoSeed, AttachmentsKeepTheirExactBytes) {
  struct Case {
    const char* thread;
    const char* filename;
    const char* mime;
    int64_t size;
    std::optional<std::string> content_id;
  } cases[] = {
      {"t01", "Homepage wireframes v2.png", "image/png", 1267, std::nullopt},
      {"t05", "logo.png", "image/png", 251, "logo@demo"},
      {"t14", "Services Agreement (signed).pdf", "application/pdf", 656, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    auto messages = db::messages(*personal, c.thread);
    ASSERT_FALSE(messages.empty());
    // The file hangs on the first message alone; the loop below checks that replies have none.
    ASSERT_EQ(messages[0].attachments.size(), 1u);
    const auto& a = messages[0].attachments[0];
    EXPECT_EQ(a.filename, c.filename);
    EXPECT_EQ(a.mime, c.mime);
    EXPECT_EQ(a.size, c.size);
    EXPECT_EQ(a.content_id, c.content_id);
    for (size_t i = 1; i < messages.size(); ++i) EXPECT_TRUE(messages[i].attachments.empty());
    // The body is still found inside the multipart message.
    EXPECT_TRUE(messages[0].text || messages[0].html);

    auto s = personal->prepare("SELECT data, attachment_id FROM attachments WHERE message_id = ?1");
    // demo::thread names a thread's first message with "-0" after the thread id.
    s.bind(std::string(c.thread) + "-0");
    ASSERT_TRUE(s.step());
    // The row holds the bytes themselves and no attachment id.
    EXPECT_TRUE(s.is_null(1));
    const std::string bytes = s.blob(0);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), c.size);
    if (std::string(c.mime) == "application/pdf") {
      EXPECT_TRUE(bytes.starts_with("%PDF-"));
      EXPECT_TRUE(bytes.ends_with("%%EOF\n"));
    } else {
      // A PNG starts with an 8-byte signature, then a 4-byte chunk length, "IHDR" at 12, the width
      // at 16 and the height at 20, so 24 bytes must be there.
      ASSERT_GE(bytes.size(), 24u);
      EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      EXPECT_EQ(bytes.substr(12, 4), "IHDR");
      const uint32_t width = big_endian(bytes, 16), height = big_endian(bytes, 20);
      // The size tells the two images apart, so a new size in the table above must be changed here
      // too.
      EXPECT_EQ(width, c.size == 1267 ? 480u : 64u);
      EXPECT_EQ(height, c.size == 1267 ? 270u : 64u);
    }
  }
}

TEST_F(DemoSeed, InlineLogoAndTheOneRemoteImage) {
  auto receipt = db::messages(*personal, "t05");
  ASSERT_TRUE(receipt.at(0).html);
  // This cid must equal the attachment's content id, "logo@demo", for the image to resolve.
  EXPECT_THAT(*receipt[0].html, HasSubstr("src=\"cid:logo@demo\""));

  std::vector<std::string> remote;
  for (const auto& row : all_threads(*personal)) {
    for (const auto& m : db::messages(*personal, row.id)) {
      // Adds the thread id once per message, so the expectation below also means a single such
      // message.
      if (m.html && m.html->find("<img src=\"http") != std::string::npos) remote.push_back(row.id);
    }
  }
  EXPECT_THAT(remote, ElementsAre("t06"));
  EXPECT_THAT(*db::messages(*personal, "t06").at(0).html,
              HasSubstr("width=\"560\" height=\"240\""));
}

TEST_F(DemoSeed, SeedingAgainGivesTheSameThreadsAndDropsLocalChanges) {
  // Dates are left out because they count back from the clock at seeding time.
  auto summary = [](db::Connection& conn) {
    std::vector<std::string> out;
    for (const auto& r : all_threads(conn)) {
      out.push_back(r.id + "|" + r.subject + "|" + r.sender + "|" + r.snippet + "|" +
                    std::to_string(r.count) + "|" + r.labels);
    }
    return out;
  };
  const auto first = summary(*personal);
  const auto first_rows = all_threads(*personal);

  // One local change of each kind: labels, meta, a queued change, an AI label and an extra thread.
  // All but the queued change must be gone after seeding again.
  db::change_labels(*personal, "t01", {"TRASH"}, {"UNREAD"});
  db::set_meta(*personal, "inbox_unread_extra", "5");
  db::add_pending(*personal, "t01", {"TRASH"}, {}, true);
  personal->execute_batch("INSERT INTO ai_labels (thread_id, label_id, at) VALUES ('t02', 'X', 1)");
  db::upsert_thread(*personal, demo::thread("local", "Local", {"INBOX"}, {{kOther, kMe, 1, "x"}}),
                    true);

  demo::seed(*personal);
  EXPECT_EQ(summary(*personal), first);
  const auto again = all_threads(*personal);
  // Both lists are sorted by id, so an index names the same thread; its date may move forward with
  // the clock.
  for (size_t i = 0; i < again.size(); ++i) EXPECT_GE(again[i].date, first_rows[i].date);
  EXPECT_EQ(db::get_meta(*personal, "inbox_unread_extra"), std::nullopt);
  EXPECT_TRUE(db::ai_labels(*personal, "t02").empty());
  EXPECT_TRUE(db::has_pending(*personal, "t01"));  // queued changes are not the seed's
  EXPECT_EQ(db::labels(*personal).size(), 14u);
}

}  // namespace
