// Changing the labels of threads: recorded and queued in the store, announced, then pushed.
#include <algorithm>

#include "core/queue.h"
#include "db/db.h"
#include "mail/mail.h"

namespace {

Change read_change(Args& args) {
  Change change;
  change.add = args.strings("add");
  change.remove = args.strings("remove");
  change.trash = args.boolean("trash");
  return change;
}

// The batch way: every due thread's stored messages in one batchModify per 1,000 ids.
GroupSend batch_send(Account& account, const Change& change) {
  return [&account, change](const gmail::Gmail& gmail, const std::vector<db::PendingOp>& due) {
    std::vector<std::string> threads;
    for (const auto& op : due) threads.push_back(op.thread_id);
    std::vector<std::string> message_ids;
    {
      auto conn = account.db();
      message_ids = db::message_ids(*conn, threads);
    }
    gmail.batch_modify(message_ids, change.add, change.remove);
  };
}

}  // namespace

base::Json cmd_modify(App& app, Args& args) {
  auto address = args.string("account");
  auto id = args.string("id");
  Change change = read_change(args);
  auto account = app.state().account(address);

  auto recorded = record_change(app, *account, {id}, change);
  app.emit("mail-changed");
  push_change(app, *account, recorded);
  return nullptr;
}

base::Json cmd_modify_many(App& app, Args& args) {
  auto address = args.string("account");
  auto ids = args.strings("ids");
  Change change = read_change(args);
  auto account = app.state().account(address);

  auto recorded = record_change(app, *account, ids, change);
  app.emit("mail-changed");
  // Trashing and untrashing need their own per-thread requests.
  bool untrash =
      std::find(change.remove.begin(), change.remove.end(), "TRASH") != change.remove.end();
  GroupSend batch;
  if (!change.trash && !untrash) batch = batch_send(*account, change);
  push_change(app, *account, recorded, batch);
  return nullptr;
}
