/*
 * Checks the store's label functions on temporary databases: changing a thread's labels, replacing
 * and editing the label list, counting unread threads and marking threads read. Threads are
 * planted with plain SQL through add_thread, so the functions under test meet rows they did not
 * write, and thread labels are read back as one sorted string through labels_of. The label list
 * and the labels on threads are separate tables: emptying the first leaves the second alone, while
 * deleting a single label clears it from both.
 */
#include <gtest/gtest.h>

#include "mail_fixture.h"

namespace {

using mail_fixture::column;
using mail_fixture::Store;

gmail::Label label(std::string id, std::string name, std::string type,
                   std::optional<std::string> color = std::nullopt) {
  gmail::Label l{std::move(id), std::move(name), std::move(type), std::nullopt};
  if (color) l.color = gmail::LabelColor{*color};
  return l;
}

// The thread row goes in first because thread_labels refers to it by foreign key. json_each turns
// the array into one row per label, so ["INBOX","UNREAD"] gives two rows and [] none.
void add_thread(db::Connection& conn, const std::string& id, const std::string& labels,
                int live = 1) {
  auto s = conn.prepare(
      "INSERT INTO threads (id, subject, sender, snippet, date, count, live) "
      "VALUES (?1, '', '', '', 0, 1, ?2)");
  s.bind(id, live).run();
  auto l = conn.prepare(
      "INSERT INTO thread_labels (label_id, thread_id) SELECT value, ?1 FROM json_each(?2)");
  l.bind(id, labels).run();
}

// The id is pasted into the SQL, so it must hold no quote. Sorting makes the answer independent of
// insertion order; a thread without labels gives an empty string.
std::string labels_of(db::Connection& conn, const std::string& thread) {
  return column(conn, "SELECT label_id FROM thread_labels WHERE thread_id = '" + thread +
                          "' ORDER BY label_id");
}

TEST(ChangeLabels, LabelsAndTheLiveFlag) {
  struct Case {
    const char* name;
    std::string before;  // JSON array
    int live_before;
    std::vector<std::string> add, remove;
    std::string after;
    int live_after;
  };
  // The live flag follows three rules in turn: adding TRASH or SPAM sets it to 0; otherwise
  // removing either sets it to 1; otherwise it stays. With SPAM and TRASH on a thread, removing
  // TRASH gives 1 although SPAM remains, while adding TRASH and removing SPAM in one call gives 0.
  const Case cases[] = {
      {"archive", R"(["INBOX","UNREAD"])", 1, {}, {"INBOX"}, "UNREAD", 1},
      {"trash leaves every list", R"(["INBOX"])", 1, {"TRASH"}, {"INBOX"}, "TRASH", 0},
      {"spam", R"(["INBOX"])", 1, {"SPAM"}, {}, "INBOX SPAM", 0},
      {"out of spam into the inbox", R"(["SPAM"])", 0, {"INBOX"}, {"SPAM"}, "INBOX", 1},
      {"the addition decides", R"(["SPAM"])", 0, {"TRASH"}, {"SPAM"}, "TRASH", 0},
      {"removing one of the two revives", R"(["SPAM","TRASH"])", 0, {}, {"TRASH"}, "SPAM", 1},
      {"adding a label it has", R"(["STARRED"])", 1, {"STARRED"}, {}, "STARRED", 1},
      {"removing a label it lacks", R"(["INBOX"])", 1, {}, {"Label_1"}, "INBOX", 1},
      {"live untouched by other labels",
       R"(["TRASH"])",
       0,
       {"Label_1"},
       {"UNREAD"},
       "Label_1 TRASH",
       0},
      {"case matters", R"([])", 1, {"trash"}, {}, "trash", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    add_thread(*store, "t", c.before, c.live_before);
    // A bystander with its own INBOX and TRASH: a statement that did not filter by thread would
    // alter it.
    add_thread(*store, "other", R"(["INBOX","TRASH"])");
    db::change_labels(*store, "t", c.add, c.remove);
    EXPECT_EQ(labels_of(*store, "t"), c.after);
    EXPECT_EQ(column(*store, "SELECT live FROM threads WHERE id = 't'"),
              std::to_string(c.live_after));
    EXPECT_EQ(labels_of(*store, "other"), "INBOX TRASH");
  }
}

TEST(ChangeLabels, AThreadThatIsNotStored) {
  Store store;
  add_thread(*store, "t", R"(["INBOX"])");
  db::change_labels(*store, "missing", {}, {"INBOX"});
  // A label added to a missing thread breaks the foreign key: nothing of the call remains.
  EXPECT_THROW(db::change_labels(*store, "missing", {"STARRED"}, {}), base::Error);
  // The one row left is INBOX on t, so neither call touched another thread or left a half-done
  // insert.
  EXPECT_EQ(column(*store, "SELECT label_id || thread_id FROM thread_labels"), "INBOXt");
}

TEST(Labels, OrderCountsAndTheInboxCorrection) {
  Store store;
  db::replace_labels(
      *store, {label("INBOX", "INBOX", "system"), label("UNREAD", "UNREAD", "system"),
               label("Label_b", "Beta", "user", "#ff0000"), label("Label_a", "alpha", "user"),
               label("SENT", "SENT", "system")});
  // Ten unread inbox threads are the base of 10 in the table below; the thread "read" carries
  // INBOX without UNREAD and adds nothing to it.
  for (int i = 0; i < 10; ++i)
    add_thread(*store, "in" + std::to_string(i), R"(["INBOX","UNREAD"])");
  add_thread(*store, "read", R"(["INBOX","Label_a"])");
  add_thread(*store, "trashed", R"(["Label_a","UNREAD","TRASH"])", 0);  // still counts

  const std::vector<db::LabelRow> rows = db::labels(*store);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.id);
  // User labels come first, by name ignoring case: alpha precedes Beta, though a byte comparison
  // would put B first. The system labels follow.
  EXPECT_EQ(order, (std::vector<std::string>{"Label_a", "Label_b", "INBOX", "SENT", "UNREAD"}));
  // Label_a is on two threads, but only the trashed one is also UNREAD, hence 1.
  EXPECT_EQ(base::dump_json(db::to_json(rows[0])),
            R"({"id":"Label_a","name":"alpha","kind":"user","unread":1,"color":null})");
  EXPECT_EQ(rows[1].color, "#ff0000");
  EXPECT_EQ(rows[1].unread, 0);
  EXPECT_EQ(rows[4].unread, 11);

  struct Case {
    std::optional<std::string> extra;
    int64_t inbox;
  };
  // The correction is added to the 10 counted threads only if the whole text is one integer with
  // at most one sign. So -15 gives -5, with no floor at zero, while spaces, a fraction, a doubled
  // sign or a value beyond 64 bits leave 10.
  const Case cases[] = {
      {std::nullopt, 10}, {"3", 13},
      {"-2", 8},          {"+4", 14},
      {"-15", -5},        {"abc", 10},
      {"", 10},           {" 3", 10},
      {"3 ", 10},         {"+-1", 10},
      {"--1", 10},        {"+", 10},
      {"1.5", 10},        {"99999999999999999999", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.value_or("missing"));
    // Clears the value of the previous round, so a case without a correction really finds none.
    store.conn->execute_batch("DELETE FROM meta");
    if (c.extra) db::set_meta(*store, "inbox_unread_extra", *c.extra);
    EXPECT_EQ(db::labels(*store).at(2).unread, c.inbox);
  }
}

TEST(Labels, ReplaceInsertAndFindById) {
  Store store;
  db::replace_labels(*store, {label("INBOX", "INBOX", "system"), label("Label_1", "Work", "user")});
  add_thread(*store, "t", R"(["Label_1"])");

  // The same id twice: the whole replacement fails and the old list stays.
  EXPECT_THROW(db::replace_labels(*store, {label("X", "x", "user"), label("X", "y", "user")}),
               base::Error);
  EXPECT_EQ(column(*store, "SELECT id FROM labels ORDER BY id"), "INBOX Label_1");

  // The id exists already, so this overwrites name and colour in place. The next call adds a row
  // of its own, since names differing only in case may stand side by side.
  db::insert_label(*store, label("Label_1", "Work/Old", "user", "#000000"));
  db::insert_label(*store, label("Label_2", "work", "user"));
  EXPECT_EQ(column(*store,
                   "SELECT id || ':' || name || ':' || kind || ':' || "
                   "coalesce(color, '-') FROM labels ORDER BY id"),
            "INBOX:INBOX:system:- Label_1:Work/Old:user:#000000 Label_2:work:user:-");
  // Lookup is by exact name: Work finds nothing once Label_1 is renamed, even though work exists.
  EXPECT_EQ(db::label_id(*store, "work"), "Label_2");
  EXPECT_EQ(db::label_id(*store, "Work"), std::nullopt);
  EXPECT_EQ(db::label_id(*store, "Work/Old"), "Label_1");

  db::replace_labels(*store, {});
  EXPECT_EQ(column(*store, "SELECT count(*) FROM labels"), "0");
  EXPECT_EQ(labels_of(*store, "t"), "Label_1");  // threads keep their ids
}

// The edits of a stored label; a deleted one is taken off every thread, other labels stay.
TEST(Labels, RenameRecolourAndDelete) {
  Store store;
  db::replace_labels(*store, {label("INBOX", "INBOX", "system"), label("Label_1", "Work", "user"),
                              label("Label_2", "Home", "user")});
  add_thread(*store, "t", R"(["INBOX","Label_1","Label_2"])");

  // Name and colour are set by separate calls, and the text compared below shows that the other
  // labels keep theirs.
  db::rename_label(*store, "Label_1", "Work/Old");
  db::set_label_color(*store, "Label_1", "#fb4c2f");
  db::rename_label(*store, "Label_9", "Nothing");  // no such label: no change
  EXPECT_EQ(column(*store,
                   "SELECT id || ':' || name || ':' || coalesce(color, '-') FROM labels "
                   "ORDER BY id"),
            "INBOX:INBOX:- Label_1:Work/Old:#fb4c2f Label_2:Home:-");

  db::delete_label(*store, "Label_1");
  EXPECT_FALSE(db::has_label(*store, "Label_1"));
  EXPECT_EQ(labels_of(*store, "t"), "INBOX Label_2");
}

TEST(Labels, MarkThreadsReadTakesOnlyUnreadOffOnlyThoseThreads) {
  Store store;
  add_thread(*store, "a", R"(["INBOX","UNREAD"])");
  add_thread(*store, "b", R"(["UNREAD"])");
  add_thread(*store, "c", R"(["UNREAD"])");
  // An id without a stored thread is passed over, and c, which is not in the list, keeps its
  // UNREAD.
  db::mark_threads_read(*store, {"a", "b", "missing"});
  EXPECT_EQ(labels_of(*store, "a"), "INBOX");
  EXPECT_EQ(labels_of(*store, "b"), "");
  EXPECT_EQ(labels_of(*store, "c"), "UNREAD");
}

}  // namespace
