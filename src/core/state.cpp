/*
 * Holds the signed-in accounts and controls when an account's database may be used. An account
 * starts ready, or pending until finish_opening has run; meanwhile db() and reader() block in
 * wait_open, and after a failure they throw the kept error. State guards its account list and its
 * broken list with one mutex and hands out copies, so a removed account lives until its last
 * holder lets go. Only then does the destructor close the connections and run the callback.
 */
#include "core/state.h"

#include <algorithm>

#include "base/error.h"
#include "base/text.h"
#include "db/db.h"
#include "gmail/text.h"
#include "settings/settings.h"

// file_ is read through conn_, so conn must not be null, and conn_ has to stay declared before
// file_: members are initialised in declaration order.
Account::Account(std::string email, std::unique_ptr<db::Connection> conn, Open state)
    : email_(std::move(email)),
      conn_(std::move(conn)),
      file_(db::file_name(*conn_)),
      open_state_(state) {}

std::shared_ptr<Account> Account::create(std::string email, std::unique_ptr<db::Connection> conn) {
  return std::shared_ptr<Account>(new Account(std::move(email), std::move(conn), Open::ready));
}

std::shared_ptr<Account> Account::opening(std::string email, std::unique_ptr<db::Connection> conn) {
  return std::shared_ptr<Account>(new Account(std::move(email), std::move(conn), Open::pending));
}

void Account::finish_opening(const std::function<void(db::Connection&)>& open) {
  std::optional<base::Error> failure;
  {
    std::lock_guard db_lock(db_mutex_);
    try {
      open(*conn_);
    } catch (const base::Error& e) {
      failure.emplace("The mail store of " + email_ + " couldn't be opened", e);
    }
  }
  {
    // Error and state change together under the mutex the waiters sleep on, so none can miss the
    // wake-up or see the failed state without its error.
    std::lock_guard lock(open_mutex_);
    open_error_ = failure;
    updating_.reset();
    open_state_ = failure ? Open::failed : Open::ready;
  }
  open_cv_.notify_all();
  if (failure) throw *failure;
}

void Account::set_updating(Progress progress) {
  std::lock_guard lock(open_mutex_);
  updating_ = progress;
}

std::optional<Account::Progress> Account::updating() {
  std::lock_guard lock(open_mutex_);
  return updating_;
}

void Account::wait_open() {
  // Only ready skips the mutex; failed goes on to throw the kept error.
  if (open_state_.load() == Open::ready) return;
  std::unique_lock lock(open_mutex_);
  open_cv_.wait(lock, [&] { return open_state_.load() != Open::pending; });
  if (open_error_) throw *open_error_;
}

Account::Db Account::reader() {
  wait_open();
  auto take = [this](Reader& r, std::unique_lock<std::mutex> lock) -> std::optional<Db> {
    if (!r.conn) {
      try {
        r.conn = db::open_reader(file_);
      } catch (const base::Error&) {
        // The store's own connection serves; the next read tries again.
      }
      if (!r.conn) return std::nullopt;
    }
    return Db(std::move(lock), r.conn.get());
  };
  for (Reader& r : readers_) {
    // The first idle reader is taken, and its lock travels into the returned Db. With two readers,
    // a third simultaneous read blocks on the first one's mutex; a reader that can't be opened
    // gives way to db().
    std::unique_lock lock(r.mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (auto found = take(r, std::move(lock))) return std::move(*found);
    return db();
  }
  if (auto found = take(readers_[0], std::unique_lock(readers_[0].mutex))) return std::move(*found);
  return db();
}

Account::~Account() {
  for (Reader& r : readers_) r.conn.reset();
  conn_.reset();
  if (!on_closed_) return;
  // An exception leaving a destructor would end the process.
  try {
    on_closed_();
  } catch (const std::exception&) {
    // What is left behind is taken care of at the next sign-in of the address.
  }
}

State::State(std::filesystem::path data_dir, std::vector<std::string> broken,
             std::shared_ptr<base::HttpClient> client, std::shared_ptr<base::HttpClient> ai_client,
             std::vector<AccountRef> accounts, bool demo)
    : data_dir(std::move(data_dir)),
      client(std::move(client)),
      ai_client(std::move(ai_client)),
      demo(demo),
      accounts_(std::move(accounts)),
      broken_(std::move(broken)) {}

std::vector<std::string> State::broken() const {
  std::lock_guard lock(accounts_mutex_);
  return broken_;
}

void State::add_broken(std::string stem) {
  std::lock_guard lock(accounts_mutex_);
  broken_.push_back(std::move(stem));
}

std::vector<AccountRef> State::all() const {
  std::lock_guard lock(accounts_mutex_);
  return accounts_;
}

AccountRef State::account(std::string_view address) const {
  for (auto& a : all()) {
    if (base::equal_ignoring_ascii_case(a->email(), address)) return a;
  }
  throw base::Error(std::string(address) + " isn't signed in");
}

std::vector<AccountRef> State::scope(
    const std::optional<std::vector<std::string>>& addresses) const {
  std::vector<AccountRef> out;
  // Named accounts are returned even when hidden from the unified view; a repeated address gives a
  // repeated entry, and an unknown one throws.
  if (addresses && !addresses->empty()) {
    for (const auto& address : *addresses) out.push_back(account(address));
    return out;
  }
  base::Json doc = settings::load(data_dir);
  for (auto& a : all()) {
    const base::Json* unified = settings::lookup(doc, {"accounts", a->email().c_str(), "unified"});
    // Only an explicit false hides an account; a missing or non-boolean setting leaves it in.
    if (unified && unified->is_boolean() && !unified->get<bool>()) continue;
    out.push_back(a);
  }
  return out;
}

void State::add(AccountRef account) {
  std::lock_guard lock(accounts_mutex_);
  accounts_.push_back(std::move(account));
}

bool State::remove(const AccountRef& account) {
  std::lock_guard lock(accounts_mutex_);
  // Compares pointers, not addresses: another Account object for the same address would stay
  // listed.
  auto it = std::find(accounts_.begin(), accounts_.end(), account);
  if (it == accounts_.end()) return false;
  accounts_.erase(it);
  return true;
}

std::string account_key(std::string_view address) {
  const std::string lower = gmail::lower_case(address);
  std::string out;
  out.reserve(lower.size());
  for (char ch : lower) {
    auto b = static_cast<unsigned char>(ch);
    // UTF-8 continuation bytes have the form 10xxxxxx. In "é+a", the bytes C3 A9 2B 61, C3 becomes
    // "_", A9 is skipped, 2B becomes "_" and 61 stays, giving "__a".
    if ((b & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                b == '.' || b == '@' || b == '_' || b == '-';
    out += keep ? ch : '_';
  }
  return out;
}

std::filesystem::path db_path(const std::filesystem::path& data_dir, std::string_view address) {
  return data_dir / "accounts" / (account_key(address) + ".sqlite3");
}
