#include "mail/fetch.h"

#include <cstdio>
#include <mutex>

#include "db/db.h"

namespace {

void delete_thread(Account& account, const std::string& id) {
  auto conn = account.db();
  conn->prepare("DELETE FROM threads WHERE id = ?1").bind(id).run();
}

// Stores a downloaded thread unless a label change of it still waits for the server. The test
// and the store are one hold of the database mutex, so a change queued in between is never
// overwritten by the server's older copy.
void store_unless_pending(Account& account, const gmail::Thread& thread, bool full) {
  auto conn = account.db();
  if (db::has_pending(*conn, thread.id)) return;
  db::upsert_thread(*conn, thread, full);
}

bool is_gone(const base::Error& e) {
  auto* api = e.find<gmail::ApiError>();
  return api && api->status == 404;
}

}  // namespace

std::vector<FetchFailure> fetch(App& app, Account& account, const gmail::Gmail& gmail,
                                const std::vector<FetchItem>& items) {
  std::vector<FetchFailure> failures;
  std::mutex results;  // finished downloads are handled one at a time
  size_t finished = 0;

  base::for_each_bounded(app.runtime().pool(), items, kFetchesInFlight, [&](const FetchItem& item) {
    std::optional<gmail::Thread> thread;
    std::optional<base::Error> failure;
    try {
      thread = gmail.thread(item.id, item.full);
    } catch (const base::Error& e) {
      failure = e;
    }
    std::lock_guard lock(results);
    try {
      if (thread) {
        store_unless_pending(account, *thread, item.full);
      } else if (is_gone(*failure)) {
        failure.reset();
        delete_thread(account, item.id);
      }
    } catch (const base::Error& e) {
      failure = e;
    }
    if (failure) {
      std::fprintf(stderr, "%s thread %s: %s\n", account.email().c_str(), item.id.c_str(),
                   failure->text().c_str());
      failures.push_back({item.id, *failure});
    }
    if (++finished % 25 == 0) app.emit("mail-changed");
  });
  return failures;
}

void fetch_threads(App& app, Account& account, const gmail::Gmail& gmail,
                   const std::vector<std::string>& ids) {
  std::vector<FetchItem> items;
  items.reserve(ids.size());
  for (const auto& id : ids) {
    auto conn = account.db();
    items.push_back({id, db::is_full(*conn, id)});
  }
  auto failures = fetch(app, account, gmail, items);
  if (!failures.empty()) throw failures.front().error;
}

void refetch(App& app, Account& account, const gmail::Gmail& gmail, const std::string& id) {
  bool full;
  {
    auto conn = account.db();
    full = db::is_full(*conn, id);
  }
  try {
    gmail::Thread thread = gmail.thread(id, full);
    try {
      auto conn = account.db();
      db::upsert_thread(*conn, thread, full);
    } catch (const base::Error&) {
      // The store keeps what it had; the event below still makes the page reload.
    }
  } catch (const base::Error&) {
    return;
  }
  app.emit("mail-changed");
}
