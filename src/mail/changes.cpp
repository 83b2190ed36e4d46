/*
 * Writes each label change to the account's store before sending it, so that a passing failure
 * leaves it there for a later replay. push_change queues one change and tries it at once, while
 * replay_pending works through what is left. Both send through apply_remote and let keeps_queued
 * decide whether the row stays or goes. The push lock keeps them from sending side by side: the
 * replay takes it itself, push_change relies on its caller.
 */
#include "mail/changes.h"

#include <algorithm>

#include "mail/fetch.h"

bool keeps_queued(const base::Error& error) {
  if (gmail::is_transient(error)) return true;
  auto* api = error.find<gmail::ApiError>();
  return api && api->status == 401;
}

void forget_stale_token(Account& account, const base::Error& error) {
  auto* api = error.find<gmail::ApiError>();
  if (!api || api->status != 401) return;
  account.drop_token();
}

void apply_remote(const gmail::Gmail& gmail, const std::string& thread_id,
                  const db::PendingOp& op) {
  const std::string path = "/threads/" + base::encode_path_segment(thread_id);
  // A trash change sends nothing else: its add and remove lists are not read.
  if (op.trash) {
    gmail.post(path + "/trash", base::Json::object());
    return;
  }
  // Leaving Trash has its own call, so "TRASH" is filtered out of the label change that follows.
  if (std::find(op.remove.begin(), op.remove.end(), "TRASH") != op.remove.end()) {
    gmail.post(path + "/untrash", base::Json::object());
    std::vector<std::string> remove;
    std::copy_if(op.remove.begin(), op.remove.end(), std::back_inserter(remove),
                 [](const std::string& id) { return id != "TRASH"; });
    gmail.modify(thread_id, op.add, remove);
    return;
  }
  gmail.modify(thread_id, op.add, op.remove);
}

void drop_pending(Account& account, int64_t seq) {
  auto conn = account.db();
  conn->prepare("DELETE FROM pending_ops WHERE seq = ?1").bind(seq).run();
}

void replay_pending(App& app, Account& account, const gmail::Gmail& gmail) {
  auto push = account.push_guard();
  // The queue is copied and the connection released before any network call, because drop_pending
  // and refetch take the connection again.
  std::vector<db::PendingOp> queue;
  {
    auto conn = account.db();
    auto stmt = conn->prepare(db::kPendingOpsQuery);
    while (stmt.step()) queue.push_back(db::pending_op_row(stmt));
  }
  for (const auto& op : queue) {
    try {
      apply_remote(gmail, op.thread_id, op);
    } catch (const base::Error& e) {
      if (keeps_queued(e)) {
        forget_stale_token(account, e);
        throw;
      }
      drop_pending(account, op.seq);
      // The thread is fetched again only when no other change of it is still queued.
      bool more;
      {
        auto conn = account.db();
        more = db::has_pending(*conn, op.thread_id);
      }
      if (!more) refetch(app, account, gmail, op.thread_id);
      continue;
    }
    drop_pending(account, op.seq);
  }
}

Pushed push_change(App& app, Account& account, const std::string& thread_id,
                   const std::vector<std::string>& add, const std::vector<std::string>& remove,
                   bool trash) {
  int64_t seq;
  {
    auto conn = account.db();
    // Must be asked before add_pending, or the new row would count as an older one and nothing
    // would be sent.
    bool had = db::has_pending(*conn, thread_id);
    seq = db::add_pending(*conn, thread_id, add, remove, trash);
    if (had) return Pushed::waiting;
  }
  std::optional<gmail::Gmail> gmail;
  try {
    // Nothing has been sent yet, so a lasting failure here only removes the row and needs no
    // refetch.
    gmail.emplace(app.gmail(account));
  } catch (const base::Error& e) {
    if (keeps_queued(e)) return Pushed::kept;
    drop_pending(account, seq);
    throw;
  }
  db::PendingOp op{seq, thread_id, add, remove, trash};
  try {
    apply_remote(*gmail, thread_id, op);
  } catch (const base::Error& e) {
    if (keeps_queued(e)) {
      forget_stale_token(account, e);
      return Pushed::kept;
    }
    // If the row cannot be deleted, that store error is thrown in place of the refusal.
    try {
      drop_pending(account, seq);
    } catch (const base::Error&) {
      refetch(app, account, *gmail, thread_id);
      throw;
    }
    refetch(app, account, *gmail, thread_id);
    throw;
  }
  try {
    drop_pending(account, seq);
  } catch (const base::Error&) {
    refetch(app, account, *gmail, thread_id);
    throw;
  }
  return Pushed::sent;
}
