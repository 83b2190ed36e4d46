// Finding the accounts on disk at start-up: one database per account in the "accounts" folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "platform/keychain.h"

// An account whose store is connected but not open yet, and its file.
struct StoreFile {
  AccountRef account;
  std::filesystem::path path;
};

struct LoadedAccounts {
  std::vector<AccountRef> accounts;  // oldest file first
  std::vector<std::string> broken;   // file names without their extension
  std::vector<StoreFile> opening;    // every account's store, still to be opened by open_stores
};

// Finds every "*.sqlite3" database of <data_dir>/accounts that names its address: it only
// connects and reads the address, which takes milliseconds whatever the store's size; the stores
// open (migrate) with open_stores. Damaged files are set aside with their companions as
// "<name>.broken-<seconds>"; every file that fails to connect is listed as broken. Throws
// base::Error when the folder cannot be listed.
LoadedAccounts load_accounts(const std::filesystem::path& data_dir);

// Opens the stores load_accounts found, each on a thread of its own, so that the window never
// waits for them; until a store is open its account's db() waits. A store rebuilt after an
// upgrade tells the page "store-updating" {account, done, total, ready: false} as it goes, then
// {account, ready: true} (with `error` when it failed) and "mail-changed". A store that fails is
// handled as load_accounts handles a damaged file, and its account leaves the list.
void open_stores(App& app, std::vector<StoreFile> stores);

// Carries the earlier single-account layout ("mail.sqlite3" in the data directory and the
// keychain item "google-refresh-token") over to the per-account layout, once. Throws base::Error;
// start-up reports it and goes on.
void migrate_single_account(const std::filesystem::path& data_dir, platform::Keychain& keychain,
                            const std::string& service);

// Moves `from` (and its -wal and -shm companions) to `to`, replacing whatever is there. Stale
// companions of the replaced database are removed first, so SQLite never replays a journal that
// belongs to another database. Throws base::Error on the first failed move.
void move_database(const std::filesystem::path& from, const std::filesystem::path& to);
