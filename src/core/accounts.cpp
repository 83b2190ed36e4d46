#include "core/accounts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "auth/auth.h"
#include "base/error.h"
#include "db/db.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompanions[] = {"", "-wal", "-shm"};

// The nice value of the threads that open the stores.
constexpr int kOpeningNice = 10;

fs::path with_suffix(const fs::path& p, const std::string& suffix) {
  return fs::path(p.string() + suffix);
}

// The extension as the text after the last "."; a name whose only "." leads has none.
bool has_database_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "sqlite3") == 0;
}

std::string stem(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The file's birth time in nanoseconds, when the file system records one.
std::optional<int64_t> creation_time(const fs::path& p) {
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &st) != 0) return std::nullopt;
  if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
  return static_cast<int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
}

void set_aside(const fs::path& database) {
  time_t now = std::time(nullptr);
  std::string suffix = ".broken-" + std::to_string(now < 0 ? 0 : static_cast<int64_t>(now));
  for (const char* companion : kCompanions) {
    fs::path from = with_suffix(database, companion);
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::path to = with_suffix(from, suffix);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      std::fprintf(stderr, "Couldn't set %s aside: %s\n", from.c_str(), std::strerror(errno));
    }
  }
}

// Reports a file that failed to open, and sets it aside when it is damaged.
void set_broken(const fs::path& database, const base::Error& e) {
  std::fprintf(stderr, "Couldn't open %s: %s\n", database.c_str(), e.text().c_str());
  if (db::is_corrupt(e)) set_aside(database);
}

}  // namespace

LoadedAccounts load_accounts(const fs::path& data_dir) {
  struct Found {
    std::optional<int64_t> created;
    StoreFile store;
  };
  std::vector<Found> found;
  LoadedAccounts out;

  std::error_code ec;
  fs::directory_iterator it(data_dir / "accounts", ec);
  if (ec) throw base::Error(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw base::Error(ec.message());
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (!has_database_extension(name)) continue;
    auto created = creation_time(path);
    try {
      auto conn = db::connect(path.string());
      db::schema_version(*conn);  // the first read: a file that is no database fails here
      auto email = db::stored_email(*conn);
      if (!email) continue;  // not an account; the connection closes here
      found.push_back({created, {Account::opening(*email, std::move(conn)), path}});
    } catch (const base::Error& e) {
      set_broken(path, e);
      out.broken.push_back(stem(name));
    }
  }
  if (ec) throw base::Error(ec.message());

  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (!a.created || !b.created) return !a.created && b.created;
    return *a.created < *b.created;
  });
  for (auto& f : found) {
    out.accounts.push_back(f.store.account);
    out.opening.push_back(std::move(f.store));
  }
  return out;
}

void open_stores(App& app, std::vector<StoreFile> stores) {
  for (StoreFile& store : stores) {
    // A thread of its own, below the others' priority: a rebuild takes seconds of CPU that the
    // window's start needs more. (A pool thread could not be raised again afterwards.)
    std::thread([&app, store = std::move(store)] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kOpeningNice);
      const std::string& email = store.account->email();
      bool rebuilt = false;
      base::Json done = {{"account", email}, {"ready", true}};
      try {
        store.account->finish_opening([&](db::Connection& conn) {
          db::migrate(conn, [&](int64_t step, int64_t total) {
            rebuilt = true;
            store.account->set_updating({step, total});
            app.emit("store-updating",
                     {{"account", email}, {"done", step}, {"total", total}, {"ready", false}});
          });
        });
      } catch (const base::Error& e) {
        set_broken(store.path, e);
        app.state().remove(store.account);
        app.state().add_broken(stem(store.path.filename().string()));
        done["error"] = e.text();
        rebuilt = true;
      }
      if (!rebuilt) return;
      app.emit("store-updating", done);
      app.emit("mail-changed");
    }).detach();
  }
}

void migrate_single_account(const fs::path& data_dir, platform::Keychain& keychain,
                            const std::string& service) {
  const fs::path old_path = data_dir / "mail.sqlite3";
  std::error_code ec;
  if (!fs::exists(old_path, ec)) return;
  std::optional<std::string> email;
  {
    // Its address only: the store opens (and migrates) where it is going, off the main thread.
    auto conn = db::connect(old_path.string());
    email = db::stored_email(*conn);
  }
  if (!email) {
    if (!fs::remove(old_path, ec) && ec) throw base::Error(ec.message());
    return;
  }
  move_database(old_path, db_path(data_dir, *email));
  const platform::KeychainEntry single{service, "google-refresh-token"};
  try {
    std::string refresh = keychain.read(single);
    auth::store_refresh(keychain, service, *email, refresh);
    keychain.remove(single);
  } catch (const base::Error&) {
    // The account then reports at its first token request that it has to sign in again.
  }
}

void move_database(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // A companion of the database being replaced would otherwise be read with the new one.
  for (const char* companion : {"-wal", "-shm"}) {
    if (!fs::exists(with_suffix(from, companion), ec)) fs::remove(with_suffix(to, companion), ec);
  }
  for (const char* companion : kCompanions) {
    fs::path source = with_suffix(from, companion);
    if (!fs::exists(source, ec)) continue;
    if (std::rename(source.c_str(), with_suffix(to, companion).c_str()) != 0) {
      throw base::Error(std::strerror(errno));
    }
  }
}
