// The local mail store: one SQLite database per account.
//
// Every operation takes the account's open connection first and runs while the caller holds the
// account's database mutex; none does network work. Failures throw base::Error with SQLite's
// error as the cause and no text of their own. Multi-statement writes run in one transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "gmail/records.h"

namespace db {

// ---- Schema and migrations ----------------------------------------------------------------

// The schema version this release writes.
inline constexpr int64_t kSchemaVersion = 4;

// Opens or creates the database at `path` (":memory:" for an in-memory one), sets its pragmas,
// creates what is missing and migrates it to kSchemaVersion: connect() and then migrate().
std::unique_ptr<Connection> open(const std::string& path);

// Only opens the connection (busy time-out, foreign keys); the file is read as it is.
std::unique_ptr<Connection> connect(const std::string& path);

// The file the connection has open; empty for an in-memory database.
std::string file_name(Connection& conn);

// Another connection to the store at `path`, for reads that should not wait behind the store's
// writes (in write-ahead logging a reader sees the last commit while a write goes on): query
// only, with a page cache of its own smaller than the store's. None when `path` is empty (an
// in-memory store has no file).
std::unique_ptr<Connection> open_reader(const std::string& path);

// The file's schema version as stored (0 for a new file). Fails on a file that is not a database.
int64_t schema_version(Connection& conn);

// How far a migration has got rebuilding the fast tables: `done` of `total` steps.
using OpenProgress = std::function<void(int64_t done, int64_t total)>;

// Sets the pragmas, creates what is missing and migrates the connected file to kSchemaVersion,
// in one transaction. Below version 3 the fast tables are rebuilt from the mail, which takes
// seconds on a large mailbox, and below 4 the senders table is built (about a second); `progress`
// hears of each step of either.
void migrate(Connection& conn, const OpenProgress& progress = {});

// The meta value `email` of a file that may not be migrated yet; none without a meta table.
std::optional<std::string> stored_email(Connection& conn);

// "ALTER TABLE {table} ADD COLUMN {definition}": true when added, false when the column exists.
bool add_column(Connection& conn, const std::string& table, const std::string& definition);

// The version-0 upgrade step; runs inside open()'s transaction. `had_attachments` tells whether
// the table `attachments` existed before the schema was created.
void upgrade_unversioned(Connection& conn, bool had_attachments);

// True when the error or any of its causes is SQLITE_CORRUPT or SQLITE_NOTADB.
bool is_corrupt(const base::Error& error);

// ---- Meta values and queued changes ---------------------------------------------------------

struct PendingOp {
  int64_t seq = 0;
  std::string thread_id;
  std::vector<std::string> add;
  std::vector<std::string> remove;
  bool trash = false;
};
base::Json to_json(const PendingOp& op);

std::optional<std::string> get_meta(Connection& conn, const std::string& key);
void set_meta(Connection& conn, const std::string& key, const std::string& value);

// Queues one label change of a thread and answers its `seq`.
int64_t add_pending(Connection& conn, const std::string& thread_id,
                    const std::vector<std::string>& add, const std::vector<std::string>& remove,
                    bool trash);

// Whether a change of the thread is queued. A database failure answers true, so that a new change
// waits behind whatever might be queued instead of overtaking it.
bool has_pending(Connection& conn, const std::string& thread_id);

// The statement whose rows pending_op_row reads, in queue order.
inline constexpr const char* kPendingOpsQuery =
    "SELECT seq, thread_id, add_labels, remove_labels, trash FROM pending_ops ORDER BY seq";
// Maps one row of kPendingOpsQuery; a label list that is not a JSON array of strings reads empty.
PendingOp pending_op_row(const Statement& row);

// Whether the thread is stored with bodies. A database failure answers true, so that stored
// bodies are never replaced by a header-only fetch.
bool is_full(Connection& conn, const std::string& thread_id);

bool has_thread(Connection& conn, const std::string& thread_id);

// The label ids AI assistance applied to the thread.
std::vector<std::string> ai_labels(Connection& conn, const std::string& thread_id);
// Forgets every AI label recorded for the thread.
void clear_ai_labels(Connection& conn, const std::string& thread_id);

// ---- Storing threads ------------------------------------------------------------------------

// Replaces everything stored for the thread (its row, labels, messages and attachments; AI labels
// stay) with what the record says, in one transaction. A thread without messages is deleted.
// `full` tells whether the messages came with their bodies.
void upsert_thread(Connection& conn, const gmail::Thread& thread, bool full);

// One thread of a batch and whether it came with its bodies.
struct ThreadWrite {
  const gmail::Thread* thread;
  bool full = false;
};

// A thread of a batch that could not be stored: its index in the batch and why.
struct BatchFailure {
  size_t index;
  base::Error error;
};

// Stores threads from the front of `threads` as upsert_thread does, all in one transaction and
// each in a savepoint of its own: a thread that fails keeps its rows from before, is listed in
// `failures`, and the others go on. A thread whose label changes still wait in the queue gets
// them applied again over the server's copy, in the same savepoint, so that neither the other
// clients' changes nor the waiting ones are lost. Takes at least one thread
// and stops once `budget` has passed, so the caller holds the account's mutex only that long;
// answers how many threads it took. A failing commit throws and keeps none of them.
size_t upsert_threads(Connection& conn, std::span<const ThreadWrite> threads,
                      std::chrono::microseconds budget, std::vector<BatchFailure>& failures);

// Deletes every thread, message, label, meta value and AI label, in one transaction; queued
// changes and scheduled mail stay.
void wipe(Connection& conn);

// ---- Thread lists and local search ----------------------------------------------------------

// The one column list of every thread-row query: put after "SELECT ", `t` aliasing `threads`.
// The last column is the thread's label list as triggers keep it in thread_label_list: NULL for a
// thread without labels, else a digit (1 unread, 2 starred, 4 in a category other than Personal,
// added up), a space and the label ids in byte order separated by single spaces.
inline constexpr const char* THREAD_COLUMNS =
    "t.id, t.subject, t.sender, t.snippet, t.date, t.count, "
    "(SELECT y.labels FROM thread_label_list y WHERE y.thread = t.rowid)";

struct ThreadRow {
  std::string account;  // left empty by the store; filled in by commands over several accounts
  std::string id;
  std::string subject;
  std::string sender;
  std::string snippet;
  int64_t date = 0;
  int64_t count = 0;
  bool unread = false;
  bool starred = false;
  bool primary = false;
  std::string labels;  // label ids separated by one space
};
base::Json to_json(const ThreadRow& row);

// One Inbox thread for new-mail notification and AI labelling.
struct NewMail {
  std::string id;
  std::string subject;
  std::string sender;
  std::string snippet;
  int64_t date = 0;
  bool primary = false;
};
base::Json to_json(const NewMail& mail);

// Maps one row whose columns are exactly THREAD_COLUMNS.
ThreadRow thread_row(const Statement& row);
// Maps every row of a statement selecting THREAD_COLUMNS.
std::vector<ThreadRow> thread_rows(Statement& stmt);

// The mailbox's threads, newest first, at most 1000. No label: All Mail; "ARCHIVE": live threads
// in neither Inbox nor Drafts; "TRASH" and "SPAM" list live and dead threads alike.
std::vector<ThreadRow> threads(Connection& conn, const std::optional<std::string>& label);

// Live threads matching every white-space separated word of the query in the subject, the
// snippet or a message's From ("from:x", lower-case prefix, looks at the From only), newest first,
// at most 100. Words are bound as LIKE patterns, their wildcards taken literally.
std::vector<ThreadRow> search_local(Connection& conn, std::string_view query);

// The LIKE pattern (for ESCAPE '\') that finds the text literally anywhere.
std::string like(std::string_view text);

// Inbox threads dated after `after_ms`, oldest first; only unread ones when `unread_only`.
std::vector<NewMail> inbox_mail(Connection& conn, int64_t after_ms, bool unread_only);

// The stored thread's row, live or not; none when it is not stored.
std::optional<ThreadRow> find_thread(Connection& conn, const std::string& thread_id);

// Takes UNREAD off each of the threads, in one transaction.
void mark_threads_read(Connection& conn, const std::vector<std::string>& thread_ids);

// ---- Messages and attachments ---------------------------------------------------------------

struct AttachmentRow {
  int64_t idx = 0;
  std::string filename;
  std::string mime;
  int64_t size = 0;
  std::optional<std::string> content_id;
};
base::Json to_json(const AttachmentRow& row);

struct MessageRow {
  std::string id;
  std::string sender;
  std::string recipients;
  std::string cc;
  int64_t date = 0;
  std::string subject;
  std::string message_id;
  std::string refs;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::string reply_to;
  std::vector<AttachmentRow> attachments;
};
base::Json to_json(const MessageRow& row);

// The thread's messages, oldest first, each with its attachments in order.
std::vector<MessageRow> messages(Connection& conn, const std::string& thread_id);
// Maps one row of the message query (eleven columns, attachments left empty).
MessageRow message_row(const Statement& row);
// Maps one row of the attachment query (idx, filename, mime, size, content_id).
AttachmentRow attachment_row(const Statement& row);

// What the store keeps of one attachment's bytes.
struct StoredAttachment {
  std::string filename;
  std::optional<std::string> data;           // the bytes, when they came with the message
  std::optional<std::string> attachment_id;  // Gmail's id for fetching them
};
// The attachment at `idx` of the message. Throws "Query returned no rows" when there is none, and
// the column-type error when `data` holds neither a BLOB nor NULL.
StoredAttachment stored_attachment(Connection& conn, const std::string& message_id, int64_t idx);

// Up to five From texts containing the text literally (one per text ignoring case), the most
// frequent first, then the most recent.
std::vector<std::string> senders_like(Connection& conn, std::string_view text);

// The From, To and Cc texts, three per message in that order, of the newest 400 messages where
// one of them contains the text literally.
std::vector<std::string> address_texts_like(Connection& conn, std::string_view text);

// ---- Labels ---------------------------------------------------------------------------------

struct LabelRow {
  std::string id;
  std::string name;
  std::string kind;  // "system" or "user"
  int64_t unread = 0;
  std::optional<std::string> color;
};
base::Json to_json(const LabelRow& row);

// Every label with its unread count, user labels first, names ignoring ASCII case; the Inbox
// count includes the meta value `inbox_unread_extra`.
std::vector<LabelRow> labels(Connection& conn);
// Maps one row of the label query (id, name, kind, unread, color).
LabelRow label_row(const Statement& row);

// Makes the label table hold exactly these labels; threads keep their label ids.
void replace_labels(Connection& conn, const std::vector<gmail::Label>& list);
// Adds the label, replacing a stored one with the same id.
void insert_label(Connection& conn, const gmail::Label& label);
// The id of the label with exactly this name, or none.
std::optional<std::string> label_id(Connection& conn, const std::string& name);
// Whether a label of this id is stored.
bool has_label(Connection& conn, const std::string& id);
// Gives the stored label a new name.
void rename_label(Connection& conn, const std::string& id, const std::string& name);
// Gives the stored label a new (background) colour.
void set_label_color(Connection& conn, const std::string& id, const std::string& color);
// Deletes the label and takes it off every thread, in one transaction.
void delete_label(Connection& conn, const std::string& id);

// Adds and removes label ids of a stored thread and keeps its `live` flag in step with TRASH and
// SPAM, in one transaction.
void change_labels(Connection& conn, const std::string& thread_id,
                   const std::vector<std::string>& add, const std::vector<std::string>& remove);

// ---- Recording changes and the queue (queue.cpp) ---------------------------------------------

// What record_change changed: the stored threads among the ids, in order, and their queue seqs.
struct Recorded {
  std::vector<std::string> ids;
  std::vector<int64_t> seqs;
};

// Changes the labels of every stored thread of `ids` and, with `queue`, queues the change for
// each, all in one transaction; ids not stored are skipped.
Recorded record_change(Connection& conn, const std::vector<std::string>& ids,
                       const std::vector<std::string>& add, const std::vector<std::string>& remove,
                       bool trash, bool queue);

// Puts on the stored thread those of the labels it does not carry yet, queues that change (with
// `queue`) and records them as AI assistance's at `at_ms`, all in one transaction, so that undoing
// the AI's labels never takes off one the user had put there. Answers the change; it is empty
// when the thread is not stored or already carries every label.
Recorded record_ai_labels(Connection& conn, const std::string& thread_id,
                          const std::vector<std::string>& label_ids, int64_t at_ms, bool queue);

// The whole queue in seq order.
std::vector<PendingOp> pending_ops(Connection& conn);
// Whether a change of the thread older than `seq` is queued; a database failure answers true.
bool has_older_pending(Connection& conn, const std::string& thread_id, int64_t seq);
// Deletes the queued changes with these seqs, in one transaction.
void drop_pending(Connection& conn, const std::vector<int64_t>& seqs);

// Stores the server's copy of a thread and applies its queued changes over it, in one
// transaction, so that a change still waiting for the server stays visible. AI labels the thread
// no longer carries then are forgotten.
void store_server_copy(Connection& conn, const gmail::Thread& thread, bool full);

// The stored message ids of the threads, thread by thread in the order given.
std::vector<std::string> message_ids(Connection& conn, const std::vector<std::string>& thread_ids);
// The messages of threads with queued changes.
std::vector<std::string> held_back_messages(Connection& conn);
// Deletes the threads with everything stored of them, in one transaction.
void delete_threads(Connection& conn, const std::vector<std::string>& ids);
// The ids of the threads carrying the label.
std::vector<std::string> labelled_threads(Connection& conn, const std::string& label);
// Up to `limit` threads of the label stored without bodies, newest first.
std::vector<std::string> header_only_threads(Connection& conn, const std::string& label,
                                             int64_t limit);
// Every stored thread id, newest first.
std::vector<std::string> thread_ids_newest_first(Connection& conn);
// Deletes a meta value.
void delete_meta(Connection& conn, const std::string& key);

// Deletes the threads carrying the label and answers their ids; with `note`, also adds the label
// to the meta value `emptying` (the mailboxes still to be emptied on the server), in the same
// transaction.
std::vector<std::string> empty_here(Connection& conn, const std::string& label, bool note);
// The labels noted by empty_here and not yet done; an unreadable value reads empty.
std::vector<std::string> emptying(Connection& conn);
// Takes the label off the meta value `emptying`.
void done_emptying(Connection& conn, const std::string& label);

// ---- Scheduled mail -------------------------------------------------------------------------

struct ScheduledRow {
  std::string account;  // left empty by the store; filled in by the command listing accounts
  int64_t id = 0;
  std::optional<std::string> draft_id;
  int64_t send_at = 0;
  base::Json draft;  // null when the stored text is not JSON
  base::Json ui;     // likewise
  bool sending = false;
  std::optional<std::string> error;
};
base::Json to_json(const ScheduledRow& row);

// Rows due at `due_ms` (send_at at or before it), or every row without a time; earliest first.
std::vector<ScheduledRow> scheduled(Connection& conn, std::optional<int64_t> due_ms);
// Maps one row of "SELECT id, draft_id, send_at, draft, ui, sending, error FROM scheduled ...".
ScheduledRow scheduled_row(const Statement& row);

// Adds a waiting mail (not claimed, no error) and answers its row id.
int64_t insert_scheduled(Connection& conn, const std::optional<std::string>& draft_id,
                         int64_t send_at, const std::string& draft, const std::string& ui);
// Claims the row for sending when it is still due at `now_ms` and unclaimed; false otherwise.
bool claim_scheduled(Connection& conn, int64_t id, int64_t now_ms);
// Records the server draft that holds the row's mail.
void set_scheduled_draft(Connection& conn, int64_t id, const std::string& draft_id);
// Puts a claimed row back as due with the failure's text.
void fail_scheduled(Connection& conn, int64_t id, const std::string& error);
void delete_scheduled(Connection& conn, int64_t id);
// Moves an unclaimed row to `send_at` clearing its error, or deletes it without a time. False
// when the row exists but is claimed (nothing changed); true otherwise, also when there is no row.
bool reschedule(Connection& conn, int64_t id, std::optional<int64_t> send_at);

// What taking a row off the schedule found.
struct TakenScheduled {
  enum class Outcome { taken, gone, claimed } outcome = Outcome::gone;
  std::string draft;  // the stored draft text, when taken
};
// Deletes the row unless it is claimed, in one transaction, answering its draft text.
TakenScheduled take_scheduled(Connection& conn, int64_t id);

}  // namespace db
