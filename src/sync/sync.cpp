#include "sync/sync.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "ai/ai.h"
#include "base/text.h"
#include "base/time.h"
#include "compose/scheduled.h"
#include "core/queue.h"
#include "db/db.h"
#include "mail/empty.h"
#include "mail/fetch.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kChangedCost = 40;
constexpr int64_t kMetadataCost = 40;
constexpr int64_t kFullCost = 120;

void write_backfill(db::Connection& conn, const std::vector<std::string>& list) {
  db::set_meta(conn, "backfill", base::string_list_json(list));
}

bool is_status(const base::Error& e, uint16_t status) {
  auto* api = e.find<gmail::ApiError>();
  return api && api->status == status;
}

// The ids of the changed threads the history names since `start`, in order of first appearance,
// and the history id reached.
std::pair<std::vector<std::string>, std::string> read_history(const gmail::Gmail& gmail,
                                                              const std::string& start) {
  std::vector<std::string> changed;
  std::set<std::string> seen;
  std::string reached = start;
  std::optional<std::string> page_token;
  for (;;) {
    gmail::Query query{{"startHistoryId", start}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    base::Json page = gmail.get("/history", query);
    if (!page.is_object()) {
      reached = start;
      break;
    }
    auto history = page.find("history");
    if (history != page.end() && history->is_array()) {
      for (const auto& record : *history) {
        if (!record.is_object()) continue;
        auto messages = record.find("messages");
        if (messages == record.end() || !messages->is_array()) continue;
        for (const auto& message : *messages) {
          if (!message.is_object()) continue;
          auto thread = message.find("threadId");
          if (thread == message.end() || !thread->is_string()) continue;
          if (seen.insert(thread->get<std::string>()).second) changed.push_back(*thread);
        }
      }
    }
    auto id = page.find("historyId");
    reached = id != page.end() && id->is_string() ? id->get<std::string>() : start;
    auto next = page.find("nextPageToken");
    if (next == page.end() || !next->is_string() || next->get<std::string>().empty()) break;
    page_token = next->get<std::string>();
  }
  return {changed, reached};
}

void replace_labels_from_server(const gmail::Gmail& gmail, Account& account) {
  base::Json answer = gmail.call_opts<base::Json>("GET", "/labels", gmail::with_query({}), true);
  if (!answer.is_object()) throw base::Error("invalid type: the label list is not an object");
  std::vector<gmail::Label> labels;
  auto list = answer.find("labels");
  if (list != answer.end()) {
    if (!list->is_array()) {
      throw base::Error("labels: invalid type: " + base::describe_json(*list) +
                        ", expected a sequence");
    }
    for (const auto& item : *list) labels.push_back(gmail::read_value<gmail::Label>(item));
  }
  auto conn = account.db();
  db::replace_labels(*conn, labels);
}

// Picks backfill ids from the front within the budget (the first is always taken), fetches them
// and rewrites the list: the unpicked rest, then the ids whose fetch failed.
bool backfill_slice(App& app, Account& account, const gmail::Gmail& gmail, int64_t budget) {
  std::vector<std::string> list;
  std::vector<FetchItem> picked;
  {
    auto conn = account.db();
    if (!db::get_meta(*conn, "backfill")) return false;
    list = read_backfill(*conn);
    int64_t total = 0;
    for (const auto& id : list) {
      bool full = db::is_full(*conn, id);
      int64_t cost = full ? kFullCost : kMetadataCost;
      if (!picked.empty() && total + cost > budget) break;
      total += cost;
      picked.push_back({id, full});
    }
  }
  auto failures = fetch(app, account, gmail, picked);
  std::vector<std::string> rest(list.begin() + static_cast<std::ptrdiff_t>(picked.size()),
                                list.end());
  for (const auto& f : failures) rest.push_back(f.id);
  auto conn = account.db();
  if (rest.empty()) {
    db::delete_meta(*conn, "backfill");
  } else {
    write_backfill(*conn, rest);
  }
  return !picked.empty();
}

void prefetch_inbox(App& app, Account& account, const gmail::Gmail& gmail, int64_t budget) {
  int64_t limit = std::max<int64_t>(budget / kFullCost, 0);
  std::vector<FetchItem> items;
  {
    auto conn = account.db();
    for (auto& id : db::header_only_threads(*conn, "INBOX", limit)) items.push_back({id, true});
  }
  auto failures = fetch(app, account, gmail, items);
  if (!failures.empty()) throw failures.front().error;
}

// Fetches the threads the history names. One that Gmail refuses for good (a 4xx other than 401,
// 404 and 429) must not hold the history back for ever: it goes to the end of the backfill list
// and the run goes on. Any other failure is thrown, so the history is read again next time.
void fetch_changed(App& app, Account& account, const gmail::Gmail& gmail,
                   const std::vector<std::string>& ids) {
  std::vector<FetchItem> items;
  {
    auto conn = account.db();
    for (const auto& id : ids) items.push_back({id, db::is_full(*conn, id)});
  }
  std::vector<std::string> refused;
  for (const auto& failure : fetch(app, account, gmail, items)) {
    if (keeps_queued(failure.error)) throw failure.error;
    std::fprintf(stderr, "%s thread %s: refused by Gmail; left to the backfill\n",
                 account.email().c_str(), failure.id.c_str());
    refused.push_back(failure.id);
  }
  if (refused.empty()) return;
  auto conn = account.db();
  auto list = read_backfill(*conn);
  std::erase_if(list, [&](const std::string& id) {
    return std::find(refused.begin(), refused.end(), id) != refused.end();
  });
  list.insert(list.end(), refused.begin(), refused.end());
  write_backfill(*conn, list);
}

// Makes the Inbox's displayed unread count the server's whenever the server knows of more.
void correct_inbox_unread(const gmail::Gmail& gmail, Account& account) {
  base::Json inbox;
  try {
    inbox = gmail.get("/labels/INBOX", {});
  } catch (const base::Error&) {
    return;
  }
  int64_t server = 0;
  if (inbox.is_object()) {
    auto it = inbox.find("threadsUnread");
    if (it != inbox.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
      server = it->get<int64_t>();
    }
  }
  auto conn = account.db();
  int64_t displayed = 0;
  for (const auto& row : db::labels(*conn)) {
    if (row.id == "INBOX") displayed = row.unread;
  }
  int64_t old =
      base::parse_int64(db::get_meta(*conn, "inbox_unread_extra").value_or("")).value_or(0);
  db::set_meta(*conn, "inbox_unread_extra",
               std::to_string(std::max<int64_t>(server + old - displayed, 0)));
}

}  // namespace

std::vector<std::string> read_backfill(db::Connection& conn) {
  auto stored = db::get_meta(conn, "backfill");
  return stored ? base::string_list_or_empty(*stored) : std::vector<std::string>{};
}

void enqueue(Account& account, const std::vector<std::string>& ids) {
  auto conn = account.db();
  auto list = read_backfill(*conn);
  std::set<std::string> present(list.begin(), list.end());
  for (const auto& id : ids) {
    if (present.insert(id).second) list.push_back(id);
  }
  write_backfill(*conn, list);
}

void full_sync(const gmail::Gmail& gmail, Account& account) {
  std::string history_id = gmail.profile().second;
  auto inbox = gmail.thread_ids("", "INBOX", 100);
  auto all = gmail.thread_ids("", std::nullopt, 500);
  std::vector<std::string> listed = inbox;
  std::set<std::string> in_listed(inbox.begin(), inbox.end());
  for (const auto& id : all) {
    if (in_listed.insert(id).second) listed.push_back(id);
  }

  auto conn = account.db();
  std::vector<std::string> fresh, stored;
  for (const auto& id : listed) {
    bool has = false;
    try {
      has = db::has_thread(*conn, id);
    } catch (const base::Error&) {
    }
    (has ? stored : fresh).push_back(id);
  }
  std::vector<std::string> list = fresh;
  list.insert(list.end(), stored.begin(), stored.end());
  for (auto& id : db::thread_ids_newest_first(*conn)) {
    if (!in_listed.count(id)) list.push_back(std::move(id));
  }
  write_backfill(*conn, list);
  db::set_meta(*conn, "history_id", history_id);
  db::set_meta(*conn, "notified_at", std::to_string(base::now_ms()));
}

namespace {

// One run of the account, its synchronisation lock held.
void run_account(App& app, Account& account) {
  gmail::Gmail gmail = app.gmail(account);
  // A change Gmail cannot take now stays queued; new mail still comes in, and the failure is
  // reported once the run is done.
  std::optional<base::Error> replay_failure = replay_pending(app, account, gmail);
  if (auto failure = finish_emptying(app, account, gmail); failure && !replay_failure) {
    replay_failure = failure;
  }
  replace_labels_from_server(gmail, account);

  std::optional<std::string> history_id;
  {
    auto conn = account.db();
    history_id = db::get_meta(*conn, "history_id");
  }
  bool new_mail = false;
  int64_t budget = static_cast<int64_t>(settings::sync_seconds(app.state().data_dir)) * 60;

  if (!history_id) {
    full_sync(gmail, account);
  } else {
    std::optional<std::pair<std::vector<std::string>, std::string>> history;
    try {
      history = read_history(gmail, *history_id);
    } catch (const base::Error& e) {
      if (!is_status(e, 404)) throw;
      full_sync(gmail, account);
    }
    if (history) {
      auto& [changed, reached] = *history;
      new_mail = !changed.empty();
      size_t keep = static_cast<size_t>(std::max<int64_t>(budget / kChangedCost, 1));
      if (changed.size() > keep) {
        enqueue(account, std::vector<std::string>(
                             changed.begin() + static_cast<std::ptrdiff_t>(keep), changed.end()));
        changed.resize(keep);
      }
      budget -= kChangedCost * static_cast<int64_t>(changed.size());
      fetch_changed(app, account, gmail, changed);
      {
        auto conn = account.db();
        db::set_meta(*conn, "history_id", reached);
      }
      if (new_mail) {
        try {
          notify_new_mail(app, account);
        } catch (const base::Error& e) {
          std::fprintf(stderr, "%s notification: %s\n", account.email().c_str(), e.text().c_str());
        }
        ai::spawn_auto_label(app, account.email());
      }
    }
  }

  bool selected = backfill_slice(app, account, gmail, budget);
  if (selected || new_mail) app.emit("mail-changed");
  if (!selected) prefetch_inbox(app, account, gmail, budget);
  correct_inbox_unread(gmail, account);
  if (replay_failure) throw *replay_failure;
  account.set_offline_until(0);  // Gmail answered the whole run
}

// One run with one retry after a 401, its lock held; a remaining failure becomes "sync-error".
void run_reporting(App& app, Account& account) {
  try {
    try {
      run_account(app, account);
    } catch (const base::Error& e) {
      if (!is_status(e, 401)) throw;
      account.drop_token();
      run_account(app, account);
    }
  } catch (const base::Error& e) {
    app.emit("sync-error", account.email() + ": " + e.text());
  } catch (const std::exception& e) {
    app.emit("sync-error", account.email() + ": " + e.what());
  }
}

}  // namespace

void sync_account(App& app, Account& account) {
  auto running = account.try_sync();
  if (running) run_account(app, account);
}

void sync_all(App& app, Account& account) {
  account.ask_sync();
  for (;;) {
    auto running = account.try_sync();
    // A busy account: its run goes once more for this ask when it ends.
    if (!running || !account.take_sync_ask()) return;
    run_reporting(app, account);
  }
}

void sync(App& app) {
  app.emit("syncing", true);
  struct Done {
    App& app;
    ~Done() { app.emit("syncing", false); }
  } done{app};

  for (auto& account : app.state().all()) {
    try {
      send_due(app, *account);
    } catch (const base::Error& e) {
      app.emit("sync-error", account->email() + ": scheduled send failed: " + e.text());
    }
  }
  if (app.state().demo) return;
  auto accounts = app.state().all();
  base::for_each_bounded(app.runtime().pool(), accounts, accounts.size(),
                         [&](const AccountRef& account) { sync_all(app, *account); });
}

void spawn_sync(App& app) {
  app.runtime().pool().post([&app] { sync(app); });
}

void start_sync_loop(App& app) {
  app.runtime().pool().post([&app] {
    try {
      sync(app);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "synchronisation pass failed: %s\n", e.what());
    }
    auto seconds = settings::sync_seconds(app.state().data_dir);
    try {
      app.runtime().timers().after(std::chrono::seconds(seconds), [&app] { start_sync_loop(app); });
    } catch (const base::Error&) {
      // The run time is stopping: so does the loop.
    }
  });
}
