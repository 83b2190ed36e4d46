// The application's shared state and its signed-in accounts, each keeping its locks and token
// cache to itself.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/auth.h"
#include "base/http.h"
#include "db/sqlite.h"

class Account {
 public:
  // An account with an empty token cache and all four locks free.
  static std::shared_ptr<Account> create(std::string email, std::unique_ptr<db::Connection> conn);
  // The same, with a store that is not open yet: db() waits until finish_opening has run.
  static std::shared_ptr<Account> opening(std::string email, std::unique_ptr<db::Connection> conn);

  // Runs `open` on the connection (the migration), then lets db() through; when `open` throws,
  // db() throws "The mail store of {email} couldn't be opened" with that cause from then on, and
  // so does this.
  void finish_opening(const std::function<void(db::Connection&)>& open);
  // While opening rebuilds the store (the first start after an upgrade): how far it has got.
  struct Progress {
    int64_t done = 0;
    int64_t total = 0;
  };
  void set_updating(Progress progress);
  // How far the rebuild has got; none when the store is open or opens without one.
  std::optional<Progress> updating();

  // Closes the database, then runs what when_closed asked for.
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  const std::string& email() const { return email_; }

  // Runs `done` once the account's last holder lets go and its database is closed (signing out
  // deletes the files only then, so that no late close touches a new database of that name).
  void when_closed(std::function<void()> done) { on_closed_ = std::move(done); }

  // The connection under the account's database mutex, held for one store operation.
  class Db {
   public:
    db::Connection& operator*() const { return *conn_; }
    db::Connection* operator->() const { return conn_; }

   private:
    friend class Account;
    Db(std::unique_lock<std::mutex> lock, db::Connection* conn)
        : lock_(std::move(lock)), conn_(conn) {}
    std::unique_lock<std::mutex> lock_;
    db::Connection* conn_;
  };
  Db db() {
    wait_open();
    return Db(std::unique_lock(db_mutex_), conn_.get());
  }
  // A connection for reads that answer typing (live search, sender suggestions), so that they
  // need not wait for a store operation under way, such as a synchronisation's batch, nor for
  // each other (live search asks for rows and senders at once): one of kReaders more connections
  // to the file, each under a mutex of its own and opened on first use, the first one free or else
  // the first. Without them (a store in memory, or one that can't be opened) it is db().
  Db reader();

  // The access token for Gmail: the cached one while it is valid, else one refreshed from
  // `source` (concurrent callers share one refresh). Throws what the refresh throws.
  std::string access_token(const auth::TokenSource& source) {
    return auth::access_token(source, tokens_, email_);
  }
  // Keeps the access token a sign-in just brought.
  void set_token(auth::CachedToken token) { tokens_.set(std::move(token)); }
  // Forgets the cached access token (Gmail answered 401), so the next request refreshes it.
  void drop_token() { tokens_.drop(); }
  // A copy of the cached access token, valid or not; none when nothing is cached.
  std::optional<auth::CachedToken> cached_token() const { return tokens_.peek(); }

  // Until when (now_ms) Gmail counts as out of reach after a transient failure: changes made
  // meanwhile are only queued. 0 once a request went through.
  void set_offline_until(int64_t ms) { offline_until_ = ms; }
  int64_t offline_until() const { return offline_until_; }

  // The account's synchronisation lock, tried: owned only when no other run holds it.
  [[nodiscard]] std::unique_lock<std::mutex> try_sync() { return try_hold(sync_lock_); }
  // A run asked for and not yet started: set before the lock is tried, taken by the run that
  // gets it, so that an ask meeting a busy account is served by a run once the current one ends.
  void ask_sync() { sync_asked_ = true; }
  bool take_sync_ask() { return sync_asked_.exchange(false); }
  // The account's sending lock, tried: owned only when no other send of it runs.
  [[nodiscard]] std::unique_lock<std::mutex> try_send() { return try_hold(send_lock_); }
  // The account's automatic-labelling lock, tried: owned only when no other labelling runs.
  [[nodiscard]] std::unique_lock<std::mutex> try_label() { return try_hold(label_lock_); }
  // The account's push lock, waited for: held while changes are queued and sent to Gmail, so
  // they reach it in the order they were made.
  [[nodiscard]] std::unique_lock<std::mutex> push_guard() {
    return std::unique_lock<std::mutex>(push_lock_);
  }

 private:
  enum class Open { pending, ready, failed };

  Account(std::string email, std::unique_ptr<db::Connection> conn, Open state);

  void wait_open();

  static std::unique_lock<std::mutex> try_hold(std::mutex& m) {
    return std::unique_lock<std::mutex>(m, std::try_to_lock);
  }

  const std::string email_;
  std::mutex db_mutex_;
  std::unique_ptr<db::Connection> conn_;
  const std::string file_;  // the store's file; empty for a store in memory
  static constexpr size_t kReaders = 2;
  struct Reader {
    std::mutex mutex;
    std::unique_ptr<db::Connection> conn;
  };
  std::array<Reader, kReaders> readers_;
  // Whether the store is open yet; the failure kept for every later db().
  std::atomic<Open> open_state_;
  std::mutex open_mutex_;
  std::condition_variable open_cv_;
  std::optional<base::Error> open_error_;
  std::optional<Progress> updating_;
  auth::TokenCache tokens_;
  std::atomic<int64_t> offline_until_{0};
  std::atomic<bool> sync_asked_{false};
  std::function<void()> on_closed_;
  // Data-less locks.
  std::mutex sync_lock_;
  std::mutex send_lock_;
  std::mutex label_lock_;
  std::mutex push_lock_;
};

using AccountRef = std::shared_ptr<Account>;

// An attachment already written to the Downloads folder.
struct SavedAttachment {
  std::filesystem::path path;
  bool quarantined = false;
};

class State {
 public:
  State(std::filesystem::path data_dir, std::vector<std::string> broken,
        std::shared_ptr<base::HttpClient> client, std::shared_ptr<base::HttpClient> ai_client,
        std::vector<AccountRef> accounts, bool demo);

  const std::filesystem::path data_dir;
  const std::shared_ptr<base::HttpClient> client;
  const std::shared_ptr<base::HttpClient> ai_client;
  const bool demo;

  // The file stems of the account databases that failed to open.
  std::vector<std::string> broken() const;
  // Lists one more (a store that failed while it was opened after start-up).
  void add_broken(std::string stem);

  // A snapshot of the account list in list order.
  std::vector<AccountRef> all() const;

  // The first account whose address equals `address` ignoring ASCII case, or the error
  // "{address} isn't signed in".
  AccountRef account(std::string_view address) const;

  // The accounts an `accounts` argument names: each address in order, or, for none or an empty
  // list, every account the unified view shows (settings accounts.<email>.unified not false).
  std::vector<AccountRef> scope(const std::optional<std::vector<std::string>>& addresses) const;

  // Appends an account (adding an account).
  void add(AccountRef account);
  // Removes exactly this reference (signing out); true when it was listed.
  bool remove(const AccountRef& account);

  // The attachments saved to the Downloads folder in this run, under `files_mutex`.
  using SavedKey = std::tuple<std::string, std::string, int64_t>;  // account, message id, index
  std::mutex files_mutex;
  std::map<SavedKey, SavedAttachment> files;

 private:
  mutable std::mutex accounts_mutex_;
  std::vector<AccountRef> accounts_;
  std::vector<std::string> broken_;
};

// The account key of an address: fully lower-cased, every character other than an ASCII letter,
// digit, ".", "@", "_" or "-" replaced by one "_".
std::string account_key(std::string_view address);

// <data_dir>/accounts/<account key>.sqlite3
std::filesystem::path db_path(const std::filesystem::path& data_dir, std::string_view address);
