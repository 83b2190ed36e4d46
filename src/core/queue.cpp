/*
 * Sends label changes of threads to Gmail from a queue kept in the store. record_change writes the
 * change and its queue rows; push_change sends the rows just recorded and replay_pending the whole
 * queue, both under the account's push lock. A failure that keeps_queued accepts leaves the rows
 * and goes to note_kept. A refusal of a sent change drops its row, and refetching the thread takes
 * the change back out of the store. The database mutex is held for short store steps only and
 * released before network calls.
 */
#include "core/queue.h"

#include <algorithm>
#include <set>

#include "base/time.h"

namespace {

bool is_status(const base::Error& error, uint16_t status) {
  auto* api = error.find<gmail::ApiError>();
  return api && api->status == status;
}

std::vector<int64_t> seqs_of(const std::vector<db::PendingOp>& ops) {
  std::vector<int64_t> out;
  for (const auto& op : ops) out.push_back(op.seq);
  return out;
}

// Gmail answered: whatever the account's offline window said, it is reachable again.
void note_reached(Account& account) { account.set_offline_until(0); }

// The recorded changes still queued whose threads have no older change waiting, in seq order.
std::vector<db::PendingOp> due_changes(Account& account, const db::Recorded& recorded) {
  const std::set<int64_t> mine(recorded.seqs.begin(), recorded.seqs.end());
  std::vector<db::PendingOp> due;
  auto conn = account.db();
  for (auto& op : db::pending_ops(*conn)) {
    // An older queued change of the same thread must reach Gmail first: with 5 and 7 queued for
    // one thread, a push of 7 leaves it for the replay.
    if (mine.count(op.seq) && !db::has_older_pending(*conn, op.thread_id, op.seq)) {
      due.push_back(std::move(op));
    }
  }
  return due;
}

// Downloads the thread in its stored depth and stores it with its queued changes over it; false
// when the download failed. A store failure is dropped: the store keeps what it had.
bool fetch_again(Account& account, const gmail::Gmail& gmail, const std::string& id) {
  bool full;
  {
    // This scope ends before the download, so the database mutex isn't held during a network call.
    auto conn = account.db();
    full = db::is_full(*conn, id);
  }
  std::optional<gmail::Thread> thread;
  try {
    thread = gmail.thread(id, full);
  } catch (const base::Error&) {
    return false;
  }
  try {
    auto conn = account.db();
    db::store_server_copy(*conn, *thread, full);
  } catch (const base::Error&) {
  }
  return true;
}

}  // namespace

// The bound is exclusive: a failure at 1,000,000 ms sets 1,030,000, and at that very millisecond
// requests go out again.
bool is_offline(const Account& account) { return base::now_ms() < account.offline_until(); }

bool keeps_queued(const base::Error& error) {
  return gmail::is_transient(error) || is_status(error, 401);
}

void note_kept(Account& account, const base::Error& error) {
  if (is_status(error, 401)) {
    account.drop_token();
    return;
  }
  account.set_offline_until(base::now_ms() + kOfflineMs);
}

void apply_remote(const gmail::Gmail& gmail, const std::string& thread_id,
                  const db::PendingOp& op) {
  const std::string path = "/threads/" + base::encode_path_segment(thread_id);
  if (op.trash) {
    gmail.post(path + "/trash", base::Json::object());
    return;
  }
  // Untrashing is a request of its own, so TRASH is filtered from the label change: removing TRASH
  // and UNREAD becomes an untrash, then a change removing only UNREAD. If the second request fails
  // for now, the whole operation stays queued and both are sent again.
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

db::Recorded record_change(App& app, Account& account, const std::vector<std::string>& ids,
                           const Change& change) {
  try {
    auto conn = account.db();
    return db::record_change(*conn, ids, change.add, change.remove, change.trash,
                             !app.state().demo);
  } catch (const base::Error& e) {
    throw base::Error("Couldn't change " + std::to_string(ids.size()) +
                          (ids.size() == 1 ? " thread" : " threads"),
                      e);
  }
}

// Takes the database mutex itself, which is not recursive: a caller still holding a Db of this
// account would deadlock.
void drop_pending(Account& account, const std::vector<int64_t>& seqs) {
  auto conn = account.db();
  db::drop_pending(*conn, seqs);
}

void push_change(App& app, Account& account, const db::Recorded& recorded, const GroupSend& group,
                 size_t group_min) {
  if (recorded.seqs.empty()) return;
  auto push = account.push_guard();
  // Tested after the lock is won, since the push that held it before may have just started the
  // offline window.
  if (is_offline(account)) return;
  const std::vector<db::PendingOp> due = due_changes(account, recorded);
  if (due.empty()) return;

  std::optional<gmail::Gmail> gmail;
  try {
    gmail.emplace(app.gmail(account));
  } catch (const base::Error& e) {
    // Gmail never saw the change: it stays queued until a token can be had again.
    if (keeps_queued(e)) {
      note_kept(account, e);
      return;
    }
    throw;
  }

  if (group && due.size() >= group_min) {
    try {
      group(*gmail, due);
    } catch (const base::Error& e) {
      if (keeps_queued(e)) {
        note_kept(account, e);
        return;
      }
      // The rows go before the fetch, because fetch_again lays still-queued changes over the
      // server's copy and would put the refused ones back.
      drop_pending(account, seqs_of(due));
      for (const auto& op : due) fetch_again(account, *gmail, op.thread_id);
      app.emit("mail-changed");
      throw;
    }
    note_reached(account);
    drop_pending(account, seqs_of(due));
    return;
  }

  std::optional<base::Error> first_refusal;
  for (const auto& op : due) {
    try {
      apply_remote(*gmail, op.thread_id, op);
    } catch (const base::Error& e) {
      if (keeps_queued(e)) {
        note_kept(account, e);
        break;  // the rest wait for the replay, in order
      }
      drop_pending(account, {op.seq});
      refetch(app, account, *gmail, op.thread_id);
      // Later threads are still sent after a refusal; the first one is kept and thrown once the
      // loop is done.
      if (!first_refusal) first_refusal = e;
      continue;
    }
    note_reached(account);
    // Deleted only after Gmail accepted it: a quit in between leaves the row, and the change is
    // sent again rather than lost.
    drop_pending(account, {op.seq});
  }
  if (first_refusal) throw *first_refusal;
}

std::optional<base::Error> replay_pending(App& app, Account& account, const gmail::Gmail& gmail) {
  auto push = account.push_guard();
  std::vector<db::PendingOp> queue;
  {
    // A snapshot: changes recorded while the replay runs are not in it, and their own push waits
    // for the push lock. Unlike push_change, this does not consult the offline window, so a replay
    // that gets through ends it early.
    auto conn = account.db();
    queue = db::pending_ops(*conn);
  }
  for (const auto& op : queue) {
    try {
      apply_remote(gmail, op.thread_id, op);
    } catch (const base::Error& e) {
      if (keeps_queued(e)) {
        note_kept(account, e);
        return e;
      }
      drop_pending(account, {op.seq});
      bool more;
      {
        auto conn = account.db();
        more = db::has_pending(*conn, op.thread_id);
      }
      if (!more) refetch(app, account, gmail, op.thread_id);
      continue;
    }
    note_reached(account);
    drop_pending(account, {op.seq});
  }
  return std::nullopt;
}

void refetch(App& app, Account& account, const gmail::Gmail& gmail, const std::string& id) {
  if (fetch_again(account, gmail, id)) app.emit("mail-changed");
}
