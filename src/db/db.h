// The local mail store: one SQLite database per account.
//
// Every operation takes the account's open connection first and runs while the caller holds the
// account's database mutex; none does network work. Failures throw base::Error with SQLite's
// error as the cause and no text of their own. Multi-statement writes run in one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/sqlite.h"

namespace db {

// ---- Schema and migrations ----------------------------------------------------------------

// The schema version this release writes.
inline constexpr int64_t kSchemaVersion = 2;

// Opens or creates the database at `path` (":memory:" for an in-memory one), sets its pragmas,
// creates what is missing and migrates it to kSchemaVersion.
std::unique_ptr<Connection> open(const std::string& path);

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

}  // namespace db
