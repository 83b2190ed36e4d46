// Paging older mail of a mailbox in from Gmail, and marking a whole mailbox read.
#include "core/queue.h"
#include "db/db.h"
#include "mail/fetch.h"
#include "mail/label_ids.h"
#include "mail/mail.h"

namespace {

constexpr const char* kArchiveQuery = "-in:inbox -in:drafts -in:spam -in:trash";
constexpr int kPagesPerCall = 5;

// The server's listing of one mailbox for load_more.
struct Listing {
  std::string key;  // of the meta value "more:{key}"
  std::optional<std::string> label_id;
  std::string q;
};

// The listing of the mailbox in this account; none when the account has nothing to page.
std::optional<Listing> listing(Account& account, const std::optional<std::string>& label) {
  if (!label) return Listing{"ALL", std::nullopt, ""};
  if (*label == "SCHEDULED") return std::nullopt;
  if (*label == "ARCHIVE") return Listing{"ARCHIVE", std::nullopt, kArchiveQuery};
  std::optional<std::string> id;
  {
    auto conn = account.db();
    id = resolve_label(*conn, *label);
  }
  if (!id) return std::nullopt;
  return Listing{*id, id, ""};
}

struct Page {
  std::vector<std::string> ids;
  std::optional<std::string> next;
};

Page read_page(const gmail::Gmail& gmail, const Listing& listing,
               const std::optional<std::string>& token) {
  gmail::Query query = {{"q", listing.q}, {"maxResults", "50"}};
  if (listing.label_id) {
    query.emplace_back("labelIds", *listing.label_id);
    if (*listing.label_id == "SPAM" || *listing.label_id == "TRASH") {
      query.emplace_back("includeSpamTrash", "true");
    }
  }
  if (token && !token->empty()) query.emplace_back("pageToken", *token);
  base::Json answer = gmail.get("/threads", query);
  Page page;
  if (!answer.is_object()) return page;
  if (auto list = answer.find("threads"); list != answer.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id != item.end() && id->is_string()) page.ids.push_back(id->get<std::string>());
    }
  }
  // An empty token would only start the listing over, so it ends it like a missing one.
  if (auto next = answer.find("nextPageToken");
      next != answer.end() && next->is_string() && !next->get<std::string>().empty()) {
    page.next = next->get<std::string>();
  }
  return page;
}

void save_position(Account& account, const std::string& key,
                   const std::optional<std::string>& next) {
  auto conn = account.db();
  db::set_meta(*conn, "more:" + key, next.value_or("done"));
}

// Reads up to five pages of the account's mailbox, stopping at the first that brings threads the
// store lacks, and fetches those. The position moves past a page only once its threads are
// stored, so a failed fetch leaves the page to be read again. Answers (fetched, more).
std::pair<size_t, bool> page_in(App& app, Account& account, const Listing& listing) {
  std::optional<std::string> token;
  {
    auto conn = account.db();
    token = db::get_meta(*conn, "more:" + listing.key);
  }
  if (token == "done") return {0, false};
  gmail::Gmail gmail = app.gmail(account);
  Page page;
  std::vector<FetchItem> fresh;
  for (int read = 0; read < kPagesPerCall; ++read) {
    page = read_page(gmail, listing, token);
    {
      auto conn = account.db();
      for (const auto& id : page.ids) {
        try {
          if (!db::has_thread(*conn, id)) fresh.push_back({id, false});
        } catch (const base::Error&) {
        }
      }
    }
    if (!fresh.empty()) break;
    save_position(account, listing.key, page.next);
    if (!page.next) break;
    token = page.next;
  }
  if (!fresh.empty()) {
    auto failures = fetch(app, account, gmail, fresh);
    if (!failures.empty()) throw failures.front().error;
    save_position(account, listing.key, page.next);
  }
  return {fresh.size(), page.next.has_value()};
}

// One account's part of mark_all_read: its label (none for All Mail) and what was recorded.
struct Marked {
  AccountRef account;
  std::optional<std::string> label;
  db::Recorded recorded;
};

std::vector<std::string> unread_here(Account& account, const std::optional<std::string>& label) {
  std::vector<std::string> ids;
  auto conn = account.db();
  for (const auto& row : db::threads(*conn, label)) {
    if (row.unread) ids.push_back(row.id);
  }
  return ids;
}

// Marks every unread message of the mailbox read on the server, whatever of it is stored here.
GroupSend mark_read_on_server(const std::optional<std::string>& label) {
  return [label](const gmail::Gmail& gmail, const std::vector<db::PendingOp>&) {
    std::vector<std::string> label_ids = {"UNREAD"};
    std::string q;
    if (!label) {
      q = "-in:spam -in:trash";
    } else if (*label == "ARCHIVE") {
      q = "-in:inbox -in:drafts -in:trash -in:spam";
    } else {
      label_ids.insert(label_ids.begin(), *label);
    }
    gmail.batch_modify(gmail.message_ids(q, label_ids), {}, {"UNREAD"});
  };
}

}  // namespace

base::Json cmd_load_more(App& app, Args& args) {
  auto addresses = args.optional_strings("accounts");
  auto label = args.optional_string("label");
  if (app.state().demo) return base::Json::array({0, false});
  auto accounts = app.state().scope(addresses);
  size_t fetched = 0;
  bool more = false;
  for (const auto& account : accounts) {
    auto wanted = listing(*account, label);
    if (!wanted) continue;
    auto [count, further] = page_in(app, *account, *wanted);
    fetched += count;
    more = more || further;
  }
  app.emit("mail-changed");
  return base::Json::array({fetched, more});
}

base::Json cmd_mark_all_read(App& app, Args& args) {
  auto label = args.optional_string("label");
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  std::vector<Marked> marked;
  for (const auto& account : accounts) {
    std::optional<std::string> id = label;
    if (label) {
      auto conn = account->db();
      id = resolve_label(*conn, *label);
      if (!id) continue;
    }
    auto recorded =
        record_change(app, *account, unread_here(*account, id), {.add = {}, .remove = {"UNREAD"}});
    marked.push_back({account, id, std::move(recorded)});
  }
  app.emit("mail-changed");
  for (const auto& entry : marked) {
    push_change(app, *entry.account, entry.recorded, mark_read_on_server(entry.label), 1);
  }
  return nullptr;
}
