#include "core/state.h"

#include <algorithm>

#include "base/error.h"
#include "base/text.h"
#include "gmail/text.h"
#include "settings/settings.h"

std::shared_ptr<Account> Account::create(std::string email, std::unique_ptr<db::Connection> conn) {
  return std::shared_ptr<Account>(new Account(std::move(email), std::move(conn)));
}

State::State(std::filesystem::path data_dir, std::vector<std::string> broken,
             std::shared_ptr<base::HttpClient> client, std::shared_ptr<base::HttpClient> ai_client,
             std::vector<AccountRef> accounts, bool demo)
    : data_dir(std::move(data_dir)),
      broken(std::move(broken)),
      client(std::move(client)),
      ai_client(std::move(ai_client)),
      demo(demo),
      accounts_(std::move(accounts)) {}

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
  if (addresses && !addresses->empty()) {
    for (const auto& address : *addresses) out.push_back(account(address));
    return out;
  }
  base::Json doc = settings::load(data_dir);
  for (auto& a : all()) {
    const base::Json* unified = settings::lookup(doc, {"accounts", a->email().c_str(), "unified"});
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
