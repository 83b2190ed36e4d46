// Listing and opening mail: labels, thread lists and whole threads.
#include <algorithm>

#include "db/db.h"
#include "mail/label_ids.h"
#include "mail/mail.h"

namespace {

constexpr size_t kListCap = 1000;

}  // namespace

base::Json cmd_labels(App& app, Args& args) {
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  base::Json out = base::Json::array();
  // One account's labels keep their own ids; only the merged list below names user labels by name.
  if (accounts.size() == 1) {
    auto conn = accounts.front()->db();
    for (const auto& row : db::labels(*conn)) out.push_back(db::to_json(row));
    return out;
  }
  std::vector<db::LabelRow> merged;
  for (auto& account : accounts) {
    std::vector<db::LabelRow> rows;
    {
      auto conn = account->db();
      rows = db::labels(*conn);
    }
    for (auto& row : rows) {
      // User label ids differ between accounts, so the name form is what lets two accounts' "Work"
      // rows meet in the search below; other rows are matched by the id they have.
      if (row.kind == "user") row.id = label_by_name(row.name);
      auto same = std::find_if(merged.begin(), merged.end(),
                               [&](const db::LabelRow& m) { return m.id == row.id; });
      if (same == merged.end()) {
        merged.push_back(std::move(row));
        continue;
      }
      // Unread counts add up, 3 and 2 giving 5, and the first account in scope order that has a
      // colour decides it.
      same->unread += row.unread;
      if (!same->color) same->color = row.color;
    }
  }
  for (const auto& row : merged) out.push_back(db::to_json(row));
  return out;
}

base::Json cmd_threads(App& app, Args& args) {
  auto label = args.optional_string("label");
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  std::vector<db::ThreadRow> rows;
  for (auto& account : accounts) {
    auto conn = account->db();
    std::optional<std::string> wanted = label;
    if (label) {
      wanted = resolve_label(*conn, *label);
      // An account without the named label is skipped; passing the empty value on would ask
      // db::threads for no label at all.
      if (!wanted) continue;
    }
    for (auto& row : db::threads(*conn, wanted)) {
      row.account = account->email();
      rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const db::ThreadRow& a, const db::ThreadRow& b) { return a.date > b.date; });
  // Cut only after the sort, so the newest 1,000 over all the accounts stay.
  if (rows.size() > kListCap) rows.resize(kListCap);
  base::Json out = base::Json::array();
  for (const auto& row : rows) out.push_back(db::to_json(row));
  return out;
}

base::Json cmd_thread(App& app, Args& args) {
  auto address = args.string("account");
  auto id = args.string("id");
  auto account = app.state().account(address);
  bool full;
  {
    auto conn = account->db();
    full = db::is_full(*conn, id);
    if (!full && app.state().demo && !db::has_thread(*conn, id)) {
      throw base::Error("This conversation isn't in the demo mailbox");
    }
  }
  if (!full) {
    // No connection from this function is held during the download. The full copy is stored first,
    // and the answer is then read from the store whichever way was taken.
    gmail::Thread thread = app.gmail(*account).thread(id, true);
    auto conn = account->db();
    db::store_server_copy(*conn, thread, true);
  }
  base::Json out = base::Json::array();
  auto conn = account->db();
  for (const auto& row : db::messages(*conn, id)) out.push_back(db::to_json(row));
  return out;
}
