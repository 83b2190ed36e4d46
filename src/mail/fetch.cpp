#include "mail/fetch.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <utility>

#include "db/db.h"

namespace {

void delete_thread(Account& account, const std::string& id) {
  auto conn = account.db();
  db::delete_threads(*conn, {id});
}

// Downloaded threads are stored this many at a time, in one transaction: far cheaper than one
// each. A batch holds the database mutex for at most kStoreBudget; the store applies label
// changes still waiting for the server over the server's copy under the same hold.
constexpr size_t kStoreBatch = 16;
constexpr auto kStoreBudget = std::chrono::milliseconds(20);

// Stores the threads and empties the list; answers the threads that failed with their errors.
std::vector<FetchFailure> store_batch(Account& account,
                                      std::vector<std::pair<gmail::Thread, bool>>& ready) {
  std::vector<db::ThreadWrite> batch;
  for (const auto& [thread, full] : ready) batch.push_back({&thread, full});
  std::vector<FetchFailure> failed;
  size_t done = 0;
  try {
    while (done < batch.size()) {
      std::vector<db::BatchFailure> errors;
      auto conn = account.db();
      size_t taken =
          db::upsert_threads(*conn, std::span(batch).subspan(done), kStoreBudget, errors);
      for (const auto& e : errors) failed.push_back({ready[done + e.index].first.id, e.error});
      done += taken;
    }
  } catch (const base::Error& e) {
    for (; done < batch.size(); ++done) failed.push_back({ready[done].first.id, e});
  }
  ready.clear();
  return failed;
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
  std::vector<std::pair<gmail::Thread, bool>> ready;  // downloaded, not yet stored
  auto report = [&](const std::string& id, const base::Error& error) {
    std::fprintf(stderr, "%s thread %s: %s\n", account.email().c_str(), id.c_str(),
                 error.text().c_str());
    failures.push_back({id, error});
  };
  auto store_ready = [&] {
    for (const auto& f : store_batch(account, ready)) report(f.id, f.error);
  };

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
        ready.emplace_back(std::move(*thread), item.full);
      } else if (is_gone(*failure)) {
        failure.reset();
        delete_thread(account, item.id);
      }
    } catch (const base::Error& e) {
      failure = e;
    }
    if (failure) report(item.id, *failure);
    bool announce = ++finished % 25 == 0;
    if (announce || ready.size() >= kStoreBatch) store_ready();
    if (announce) app.emit("mail-changed");
  });
  store_ready();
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
