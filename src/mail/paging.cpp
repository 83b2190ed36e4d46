// Paging older mail of a mailbox in from Gmail, and marking a whole mailbox read.
#include "db/db.h"
#include "mail/changes.h"
#include "mail/fetch.h"
#include "mail/mail.h"

namespace {

constexpr std::string_view kByName = "name:";
constexpr const char* kArchiveQuery = "-in:inbox -in:drafts -in:spam -in:trash";
constexpr int kPagesPerCall = 5;

bool names_label(const std::optional<std::string>& label) {
  return label && label->starts_with(kByName);
}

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
  if (names_label(label)) {
    std::optional<std::string> id;
    {
      auto conn = account.db();
      id = db::label_id(*conn, label->substr(kByName.size()));
    }
    if (!id) return std::nullopt;
    return Listing{*id, id, ""};
  }
  return Listing{*label, label, ""};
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
  conn->prepare("INSERT OR REPLACE INTO meta (k, v) VALUES (?1, ?2)")
      .bind("more:" + key, next.value_or("done"))
      .run();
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

// One account's part of mark_all_read: its label (none for All Mail) and the threads changed here.
struct Marked {
  AccountRef account;
  std::optional<std::string> label;
  std::vector<std::string> ids;
};

void mark_read_here(Account& account, const std::optional<std::string>& label,
                    std::vector<std::string>& ids) {
  auto conn = account.db();
  for (const auto& row : db::threads(*conn, label)) {
    if (row.unread) ids.push_back(row.id);
  }
  db::Transaction tx(*conn);
  auto stmt =
      conn->prepare("DELETE FROM thread_labels WHERE label_id = 'UNREAD' AND thread_id = ?1");
  for (const auto& id : ids) {
    stmt.reset();
    stmt.bind(id).run();
  }
  tx.commit();
}

void mark_read_on_server(const gmail::Gmail& gmail, const std::optional<std::string>& label) {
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
}

// Leaves the change to the queue of pending changes, so the replay brings it to the server.
void queue_read(Account& account, const std::vector<std::string>& ids) {
  auto push = account.push_guard();
  auto conn = account.db();
  for (const auto& id : ids) db::add_pending(*conn, id, {}, {"UNREAD"}, false);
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
    if (names_label(label)) {
      auto conn = account->db();
      id = db::label_id(*conn, label->substr(kByName.size()));
      if (!id) continue;
    }
    Marked entry{account, id, {}};
    mark_read_here(*account, id, entry.ids);
    marked.push_back(std::move(entry));
  }
  app.emit("mail-changed");
  if (app.state().demo) return nullptr;

  // Once the server proved unreachable, the later accounts' changes are only queued.
  bool offline = false;
  for (const auto& entry : marked) {
    if (entry.ids.empty()) continue;
    if (offline) {
      queue_read(*entry.account, entry.ids);
      continue;
    }
    std::optional<gmail::Gmail> gmail;
    try {
      gmail.emplace(app.gmail(*entry.account));
      mark_read_on_server(*gmail, entry.label);
    } catch (const base::Error& e) {
      if (keeps_queued(e)) {
        forget_stale_token(*entry.account, e);
        queue_read(*entry.account, entry.ids);
        offline = true;
        continue;
      }
      if (!gmail) throw;
      try {
        fetch_threads(app, *entry.account, *gmail, entry.ids);
      } catch (const base::Error&) {
      }
      app.emit("mail-changed");
      throw;
    }
  }
  return nullptr;
}
