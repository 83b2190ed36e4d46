// Emptying Trash or Spam: out of the store first, then deleted for good on the server.
#include <algorithm>
#include <set>

#include "core/queue.h"
#include "db/db.h"
#include "mail/fetch.h"
#include "mail/mail.h"

namespace {

constexpr size_t kDeleteChunk = 1000;

struct Emptied {
  AccountRef account;
  std::vector<std::string> thread_ids;
};

std::vector<std::string> remove_here(Account& account, const std::string& label) {
  std::vector<std::string> ids;
  {
    auto conn = account.db();
    ids = db::labelled_threads(*conn, label);
  }
  auto conn = account.db();
  db::delete_threads(*conn, ids);
  return ids;
}

// Messages of threads whose changes still wait for the server: a queued untrash must not be
// overtaken by deleting the thread for good.
std::set<std::string> held_back(Account& account) {
  auto conn = account.db();
  auto ids = db::held_back_messages(*conn);
  return {ids.begin(), ids.end()};
}

void delete_on_server(App& app, Account& account, const gmail::Gmail& gmail,
                      const std::string& label) {
  // What cannot be sent stays queued, and its threads are held back below.
  (void)replay_pending(app, account, gmail);
  // Changes made from here on wait for the deletion, or are already part of the listing.
  auto push = account.push_guard();
  const std::set<std::string> held = held_back(account);
  std::vector<std::string> ids = gmail.message_ids("", {label});
  std::erase_if(ids, [&](const std::string& id) { return held.count(id) > 0; });
  for (size_t start = 0; start < ids.size(); start += kDeleteChunk) {
    const size_t end = std::min(start + kDeleteChunk, ids.size());
    base::Json body = base::Json::object();
    body["ids"] = base::Json(std::vector<std::string>(ids.begin() + start, ids.begin() + end));
    gmail.post("/messages/batchDelete", body);
  }
}

bool lacks_permission(const base::Error& error) {
  const auto* api = error.find<gmail::ApiError>();
  return api && api->status == 403 &&
         (api->body.find("insufficientPermissions") != std::string::npos ||
          api->body.find("SCOPE_INSUFFICIENT") != std::string::npos);
}

}  // namespace

base::Json cmd_empty_mailbox(App& app, Args& args) {
  auto label = args.string("label");
  auto addresses = args.optional_strings("accounts");
  if (label != "TRASH" && label != "SPAM") throw base::Error("Only Trash and Spam can be emptied");
  auto accounts = app.state().scope(addresses);

  std::vector<Emptied> emptied;
  for (const auto& account : accounts) emptied.push_back({account, remove_here(*account, label)});
  app.emit("mail-changed");
  if (app.state().demo) return nullptr;

  for (const auto& [account, thread_ids] : emptied) {
    gmail::Gmail gmail = app.gmail(*account);
    try {
      delete_on_server(app, *account, gmail, label);
    } catch (const base::Error& e) {
      try {
        fetch_threads(app, *account, gmail, thread_ids);
      } catch (const base::Error&) {
      }
      app.emit("mail-changed");
      if (!lacks_permission(e)) throw;
      const std::string& email = account->email();
      throw base::Error(email +
                        " needs to sign in again to allow permanent deletion: Settings → "
                        "Accounts → Add account, then pick " +
                        email + " again.");
    }
  }
  return nullptr;
}
