// Searching mail: Gmail's search with the matches brought into the store, and the store alone.
#include <algorithm>

#include "db/db.h"
#include "mail/fetch.h"
#include "mail/mail.h"

namespace {

constexpr size_t kServerMatches = 50;
constexpr size_t kLocalCap = 1000;

void newest_first(std::vector<db::ThreadRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const db::ThreadRow& a, const db::ThreadRow& b) { return a.date > b.date; });
}

base::Json to_json(const std::vector<db::ThreadRow>& rows) {
  base::Json out = base::Json::array();
  for (const auto& row : rows) out.push_back(db::to_json(row));
  return out;
}

std::vector<db::ThreadRow> local_rows(const std::vector<AccountRef>& accounts,
                                      const std::string& query) {
  std::vector<db::ThreadRow> rows;
  for (const auto& account : accounts) {
    std::vector<db::ThreadRow> found;
    {
      auto conn = account->reader();
      found = db::search_local(*conn, query);
    }
    for (auto& row : found) {
      row.account = account->email();
      rows.push_back(std::move(row));
    }
  }
  newest_first(rows);
  if (rows.size() > kLocalCap) rows.resize(kLocalCap);
  return rows;
}

// The server's matches of one account, stored ones as they are and the rest fetched first. The
// rows ignore the live flag: what the server finds is shown even when it is in Trash here.
std::vector<db::ThreadRow> server_rows(App& app, Account& account, const std::string& query) {
  gmail::Gmail gmail = app.gmail(account);
  std::vector<std::string> ids = gmail.thread_ids(query, std::nullopt, kServerMatches);
  std::vector<std::string> missing;
  {
    auto conn = account.db();
    for (const auto& id : ids) {
      bool stored = false;
      try {
        stored = db::has_thread(*conn, id);
      } catch (const base::Error&) {
      }
      if (!stored) missing.push_back(id);
    }
  }
  try {
    fetch_threads(app, account, gmail, missing);
  } catch (const base::Error&) {
    // fetch() reported each failure; those threads are left out of the answer.
  }
  std::vector<db::ThreadRow> rows;
  auto conn = account.db();
  for (const auto& id : ids) {
    auto row = db::find_thread(*conn, id);
    if (!row) continue;
    row->account = account.email();
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

base::Json cmd_search(App& app, Args& args) {
  auto query = args.string("query");
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  if (app.state().demo) return to_json(local_rows(accounts, query));
  std::vector<db::ThreadRow> rows;
  for (const auto& account : accounts) {
    auto found = server_rows(app, *account, query);
    rows.insert(rows.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  newest_first(rows);
  return to_json(rows);
}

base::Json cmd_search_local(App& app, Args& args) {
  auto query = args.string("query");
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  return to_json(local_rows(accounts, query));
}
