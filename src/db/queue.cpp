// Recording changes with their queue rows, the queue's other operations, and the statements the
// fetching, emptying and synchronisation code runs on threads.
#include <algorithm>

#include "db/db.h"
#include "db/rows.h"

namespace db {

// One transaction covers the label changes and their queue rows, so a change is not committed
// without its row. Ids of threads not stored are skipped and left out of the result. With queue
// set, ids and seqs run in parallel: for a, x, b with x unknown, ids holds a and b and seqs holds
// their two numbers. Without queue, seqs stays empty.
Recorded record_change(Connection& conn, const std::vector<std::string>& ids,
                       const std::vector<std::string>& add, const std::vector<std::string>& remove,
                       bool trash, bool queue) {
  Recorded out;
  Transaction tx(conn);
  for (const auto& id : ids) {
    if (!has_thread(conn, id)) continue;
    change_labels(conn, id, add, remove);
    out.ids.push_back(id);
    if (queue) out.seqs.push_back(add_pending(conn, id, add, remove, trash));
  }
  tx.commit();
  return out;
}

// Keeps just the labels the thread does not carry yet, each once, so a label it already had is not
// noted in ai_labels by this call. For A, B, B with A already on the thread, B alone is added,
// queued in a single row and recorded. Empty ids in the result mean that nothing changed.
Recorded record_ai_labels(Connection& conn, const std::string& thread_id,
                          const std::vector<std::string>& label_ids, int64_t at_ms, bool queue) {
  Recorded out;
  Transaction tx(conn);
  if (!has_thread(conn, thread_id)) return out;
  auto carries = conn.cached(
      "SELECT EXISTS(SELECT 1 FROM thread_labels WHERE thread_id = ?1 AND label_id = ?2)");
  std::vector<std::string> added;
  for (const auto& id : label_ids) {
    if (std::find(added.begin(), added.end(), id) != added.end()) continue;
    carries.reset();
    carries.bind(thread_id, id);
    const bool carried = carries.step() && carries.int64(0) != 0;
    // The loop may end here with the statement still on its row; the reset closes the read before
    // the writes below.
    carries.reset();
    if (!carried) added.push_back(id);
  }
  // Nothing has been written up to here, so leaving without a commit loses nothing.
  if (added.empty()) return out;
  change_labels(conn, thread_id, added, {});
  out.ids.push_back(thread_id);
  if (queue) out.seqs.push_back(add_pending(conn, thread_id, added, {}, false));
  auto record =
      conn.cached("INSERT OR REPLACE INTO ai_labels (thread_id, label_id, at) VALUES (?1, ?2, ?3)");
  for (const auto& id : added) {
    record.reset();
    record.bind(thread_id, id, at_ms).run();
  }
  tx.commit();
  return out;
}

std::vector<PendingOp> pending_ops(Connection& conn) {
  std::vector<PendingOp> out;
  auto stmt = conn.prepare(kPendingOpsQuery);
  while (stmt.step()) out.push_back(pending_op_row(stmt));
  return out;
}

// The comparison is strict, so an operation does not count itself. With 4 and 7 queued for a
// thread, 7 has an older one and 4 has none. A missing result row is taken as true, as in
// has_pending.
bool has_older_pending(Connection& conn, const std::string& thread_id, int64_t seq) {
  auto stmt =
      conn.cached("SELECT EXISTS(SELECT 1 FROM pending_ops WHERE thread_id = ?1 AND seq < ?2)");
  stmt.bind(thread_id, seq);
  return !stmt.step() || stmt.int64(0) != 0;
}

void drop_pending(Connection& conn, const std::vector<int64_t>& seqs) {
  Transaction tx(conn);
  auto stmt = conn.cached("DELETE FROM pending_ops WHERE seq = ?1");
  for (int64_t seq : seqs) {
    stmt.reset();
    stmt.bind(seq).run();
  }
  tx.commit();
}

// Replays the thread's queue rows in seq order, so a later change overrides an earlier one: if 4
// adds a label and 7 removes it, the thread ends without it. The rows stay in the queue. They are
// read completely before the first change, so that the SELECT is not being stepped while
// change_labels writes.
void apply_queued_changes(Connection& conn, const std::string& thread_id) {
  if (!has_thread(conn, thread_id)) return;
  auto stmt = conn.cached(
      "SELECT seq, thread_id, add_labels, remove_labels, trash FROM pending_ops "
      "WHERE thread_id = ?1 ORDER BY seq");
  stmt.bind(thread_id);
  std::vector<PendingOp> ops;
  while (stmt.step()) ops.push_back(pending_op_row(stmt));
  for (const auto& op : ops) change_labels(conn, thread_id, op.add, op.remove);
}

// The order matters. Queued changes are replayed after upsert_thread so that they have the last
// word on the labels. The ai_labels clean-up comes last because it compares against the final
// thread_labels and drops the notes for labels the thread no longer carries.
void store_server_copy(Connection& conn, const gmail::Thread& thread, bool full) {
  Transaction tx(conn);
  upsert_thread(conn, thread, full);
  apply_queued_changes(conn, thread.id);
  conn.cached(
          "DELETE FROM ai_labels WHERE thread_id = ?1 AND label_id NOT IN "
          "(SELECT label_id FROM thread_labels WHERE thread_id = ?1)")
      .bind(thread.id)
      .run();
  tx.commit();
}

// Results follow the order of thread_ids, and a thread id given twice yields its messages twice.
std::vector<std::string> message_ids(Connection& conn, const std::vector<std::string>& thread_ids) {
  std::vector<std::string> out;
  for (const auto& id : thread_ids) {
    auto stmt = conn.cached("SELECT id FROM messages WHERE thread_id = ?1");
    stmt.bind(id);
    while (stmt.step()) out.push_back(stmt.text(0));
  }
  return out;
}

// Lists the messages of threads that have a queue row. Because of the IN, a message appears once
// even when its thread has several rows.
std::vector<std::string> held_back_messages(Connection& conn) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(
      "SELECT id FROM messages WHERE thread_id IN (SELECT thread_id FROM pending_ops)");
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

void delete_threads(Connection& conn, const std::vector<std::string>& ids) {
  Transaction tx(conn);
  for (const auto& id : ids) remove_thread(conn, id);
  tx.commit();
}

std::vector<std::string> labelled_threads(Connection& conn, const std::string& label) {
  std::vector<std::string> out;
  auto stmt = conn.cached("SELECT thread_id FROM thread_labels WHERE label_id = ?1");
  stmt.bind(label);
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

// Newest threads come first, so the limit cuts off the oldest. SQLite reads a negative limit as no
// limit.
std::vector<std::string> header_only_threads(Connection& conn, const std::string& label,
                                             int64_t limit) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(
      "SELECT t.id FROM threads t JOIN thread_labels l ON l.thread_id = t.id AND l.label_id = ?1 "
      "WHERE t.full = 0 ORDER BY t.date DESC LIMIT ?2");
  stmt.bind(label, limit);
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

std::vector<std::string> thread_ids_newest_first(Connection& conn) {
  std::vector<std::string> out;
  auto stmt = conn.prepare("SELECT id FROM threads ORDER BY date DESC");
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

std::vector<std::string> emptying(Connection& conn) {
  auto stored = get_meta(conn, "emptying");
  return stored ? base::string_list_or_empty(*stored) : std::vector<std::string>{};
}

// The ids are collected before the delete because they are the return value. With note set, the
// label joins the stored list, at most once, in the same transaction as the deletes, so the two
// are committed together. The note stays until done_emptying takes it out.
std::vector<std::string> empty_here(Connection& conn, const std::string& label, bool note) {
  Transaction tx(conn);
  auto ids = labelled_threads(conn, label);
  delete_threads(conn, ids);
  if (note) {
    auto labels = emptying(conn);
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    set_meta(conn, "emptying", base::string_list_json(labels));
  }
  tx.commit();
  return ids;
}

// Removes the key with the last label instead of storing an empty list. From TRASH and SPAM,
// finishing TRASH stores SPAM alone, and finishing SPAM deletes the key; emptying returns an empty
// list from then on.
void done_emptying(Connection& conn, const std::string& label) {
  auto labels = emptying(conn);
  std::erase(labels, label);
  if (labels.empty()) {
    delete_meta(conn, "emptying");
  } else {
    set_meta(conn, "emptying", base::string_list_json(labels));
  }
}

void delete_meta(Connection& conn, const std::string& key) {
  conn.prepare("DELETE FROM meta WHERE k = ?1").bind(key).run();
}

}  // namespace db
