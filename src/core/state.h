// The application's shared state and its signed-in accounts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/http.h"
#include "db/sqlite.h"

// A cached access token and the wall-clock time it stops being valid.
struct CachedToken {
  std::string access_token;
  std::chrono::system_clock::time_point expiry;
};

class Account {
 public:
  // Account::new: an account with an empty token cache and all four locks free.
  static std::shared_ptr<Account> create(std::string email, std::unique_ptr<db::Connection> conn);

  const std::string& email() const { return email_; }

  // The connection under the account's database mutex, held for one store operation.
  class Db {
   public:
    db::Connection& operator*() const { return *conn_; }
    db::Connection* operator->() const { return conn_; }

   private:
    friend class Account;
    Db(std::mutex& m, db::Connection* conn) : lock_(m), conn_(conn) {}
    std::unique_lock<std::mutex> lock_;
    db::Connection* conn_;
  };
  Db db() { return Db(db_mutex_, conn_.get()); }

  // The cached access token; read and refreshed under `token_mutex` (auth::access_token).
  std::mutex token_mutex;
  std::optional<CachedToken> token;

  // Data-less locks. sync, send and label are only ever tried; push is waited for.
  std::mutex sync_lock;
  std::mutex send_lock;
  std::mutex label_lock;
  std::mutex push_lock;

 private:
  Account(std::string email, std::unique_ptr<db::Connection> conn)
      : email_(std::move(email)), conn_(std::move(conn)) {}

  const std::string email_;
  std::mutex db_mutex_;
  std::unique_ptr<db::Connection> conn_;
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
  const std::vector<std::string> broken;
  const std::shared_ptr<base::HttpClient> client;
  const std::shared_ptr<base::HttpClient> ai_client;
  const bool demo;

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

  using SavedKey = std::tuple<std::string, std::string, int64_t>;  // account, message id, index
  std::mutex saved_attachments_mutex;
  std::map<SavedKey, SavedAttachment> saved_attachments;

 private:
  mutable std::mutex accounts_mutex_;
  std::vector<AccountRef> accounts_;
};

// The account key of an address: fully lower-cased, every character other than an ASCII letter,
// digit, ".", "@", "_" or "-" replaced by one "_".
std::string account_key(std::string_view address);

// <data_dir>/accounts/<account key>.sqlite3
std::filesystem::path db_path(const std::filesystem::path& data_dir, std::string_view address);
