// Changing the labels of threads: locally first, announced, then queued and pushed to Gmail.
#include <algorithm>

#include "db/db.h"
#include "mail/changes.h"
#include "mail/fetch.h"
#include "mail/mail.h"

namespace {

void drop_all(Account& account, const std::vector<int64_t>& seqs) {
  auto conn = account.db();
  for (int64_t seq : seqs) conn->prepare("DELETE FROM pending_ops WHERE seq = ?1").bind(seq).run();
}

// The batch way: every fresh thread's messages in one batchModify per 1,000 ids.
void send_batch(App& app, Account& account, const std::vector<std::string>& queued,
                const std::vector<std::string>& fresh, const std::vector<std::string>& add,
                const std::vector<std::string>& remove) {
  for (const auto& id : queued) {
    auto conn = account.db();
    db::add_pending(*conn, id, add, remove, false);
  }
  std::vector<int64_t> seqs;
  {
    auto conn = account.db();
    for (const auto& id : fresh) seqs.push_back(db::add_pending(*conn, id, add, remove, false));
  }
  std::optional<gmail::Gmail> gmail;
  try {
    gmail.emplace(app.gmail(account));
  } catch (const base::Error& e) {
    if (keeps_queued(e)) return;
    drop_all(account, seqs);
    throw;
  }
  std::vector<std::string> message_ids;
  {
    auto conn = account.db();
    for (const auto& id : fresh) {
      auto stmt = conn->cached("SELECT id FROM messages WHERE thread_id = ?1");
      stmt.bind(id);
      while (stmt.step()) message_ids.push_back(stmt.text(0));
    }
  }
  try {
    gmail->batch_modify(message_ids, add, remove);
  } catch (const base::Error& e) {
    if (keeps_queued(e)) {
      forget_stale_token(account, e);
      return;
    }
    drop_all(account, seqs);
    for (const auto& id : fresh) refetch(app, account, *gmail, id);
    throw;
  }
  drop_all(account, seqs);
}

// The local step: each thread's change in its own transaction, then one "mail-changed".
void change_locally(App& app, Account& account, const std::vector<std::string>& ids,
                    const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  for (const auto& id : ids) {
    auto conn = account.db();
    db::change_labels(*conn, id, add, remove);
  }
  app.emit("mail-changed");
}

}  // namespace

base::Json cmd_modify(App& app, Args& args) {
  auto address = args.string("account");
  auto id = args.string("id");
  auto add = args.strings("add");
  auto remove = args.strings("remove");
  bool trash = args.boolean("trash");
  auto account = app.state().account(address);

  auto push = account->push_guard();
  change_locally(app, *account, {id}, add, remove);
  if (app.state().demo) return nullptr;
  push_change(app, *account, id, add, remove, trash);
  return nullptr;
}

base::Json cmd_modify_many(App& app, Args& args) {
  auto address = args.string("account");
  auto ids = args.strings("ids");
  auto add = args.strings("add");
  auto remove = args.strings("remove");
  bool trash = args.boolean("trash");
  auto account = app.state().account(address);

  auto push = account->push_guard();
  change_locally(app, *account, ids, add, remove);
  if (app.state().demo) return nullptr;

  std::vector<std::string> queued, fresh;
  for (const auto& id : ids) {
    auto conn = account->db();
    (db::has_pending(*conn, id) ? queued : fresh).push_back(id);
  }
  bool untrash = std::find(remove.begin(), remove.end(), "TRASH") != remove.end();
  if (!trash && !untrash && fresh.size() >= 2) {
    send_batch(app, *account, queued, fresh, add, remove);
    return nullptr;
  }

  // Thread by thread. Once the server proved unreachable the rest are only queued, so going
  // offline does not hold the push lock through every thread's retries.
  std::optional<base::Error> first_failure;
  bool offline = false;
  std::vector<std::string> order = queued;
  order.insert(order.end(), fresh.begin(), fresh.end());
  for (const auto& id : order) {
    if (offline) {
      try {
        auto conn = account->db();
        db::add_pending(*conn, id, add, remove, trash);
      } catch (const base::Error& e) {
        if (!first_failure) first_failure = e;
      }
      continue;
    }
    try {
      if (push_change(app, *account, id, add, remove, trash) == Pushed::kept) offline = true;
    } catch (const base::Error& e) {
      if (!first_failure) first_failure = e;
    }
  }
  if (first_failure) throw *first_failure;
  return nullptr;
}
