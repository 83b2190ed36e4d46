// Finding the accounts on disk at start-up: one database per account in the "accounts" folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/keychain.h"

struct LoadedAccounts {
  std::vector<AccountRef> accounts;  // oldest file first
  std::vector<std::string> broken;   // file names without their extension
};

// Opens every "*.sqlite3" database of <data_dir>/accounts that names its address. Damaged files
// are set aside with their companions as "<name>.broken-<seconds>"; every file that fails to open
// is listed as broken. Throws base::Error when the folder cannot be listed.
LoadedAccounts load_accounts(const std::filesystem::path& data_dir);

// Carries the earlier single-account layout ("mail.sqlite3" in the data directory and the
// keychain item "google-refresh-token") over to the per-account layout, once. Throws base::Error;
// start-up reports it and goes on.
void migrate_single_account(const std::filesystem::path& data_dir, platform::Keychain& keychain,
                            const std::string& service);

// Moves `from` (and its -wal and -shm companions) to `to`, replacing whatever is there. Stale
// companions of the replaced database are removed first, so SQLite never replays a journal that
// belongs to another database. Throws base::Error on the first failed move.
void move_database(const std::filesystem::path& from, const std::filesystem::path& to);
