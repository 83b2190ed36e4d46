// Adding and removing accounts while the program runs.
#include <cstdio>
#include <mutex>

#include "app/bodies.h"
#include "auth/auth.h"
#include "base/error.h"
#include "base/http.h"
#include "base/text.h"
#include "db/db.h"
#include "sync/sync.h"

namespace fs = std::filesystem;

namespace {

// Serialises finding-or-creating an account, so two sign-ins of one address that finish together
// share one Account and its database file never has two connections.
std::mutex adding;

// The loaded account of the address, or a new one on its database file, appended to State.
AccountRef find_or_add(App& app, const std::string& address) {
  State& state = app.state();
  std::lock_guard lock(adding);
  for (const auto& account : state.all()) {
    if (base::equal_ignoring_ascii_case(account->email(), address)) return account;
  }
  auto conn = db::open(db_path(state.data_dir, address).string());
  // Different addresses can share a file name: never mix two accounts' mail in one store.
  auto stored = db::get_meta(*conn, "email");
  if (stored && !base::equal_ignoring_ascii_case(*stored, address)) {
    throw base::Error("The database file for " + address + " already holds the mail of " + *stored +
                      "; sign that account out first");
  }
  db::set_meta(*conn, "email", address);
  auto account = Account::create(address, std::move(conn));
  state.add(account);
  return account;
}

}  // namespace

base::Json cmd_add_account(App& app, Args&) {
  State& state = app.state();
  const Services& services = app.services();
  if (!services.browser) throw base::Error("No browser is available to sign in with");
  auth::SignInResult signed_in =
      auth::sign_in(*state.client, services.endpoints, *services.browser);

  gmail::Gmail gmail(*state.client, signed_in.access_token, services.endpoints, services.retry);
  std::string address = gmail.profile().first;
  if (address.empty()) throw base::Error("Gmail didn't tell which address this account has");

  auth::store_refresh(app.keychain(), services.identifier, address, signed_in.refresh_token);
  AccountRef account = find_or_add(app, address);
  account->set_token({signed_in.access_token, signed_in.expiry});
  spawn_sync(app);
  return address;
}

base::Json cmd_sign_out(App& app, Args& args) {
  State& state = app.state();
  const Services& services = app.services();
  AccountRef account = state.account(args.string("account"));
  const std::string address = account->email();
  // Held until the files are gone, so an add_account of the same address cannot open the
  // database that is about to be deleted.
  std::lock_guard lock(adding);
  state.remove(account);

  platform::Keychain* keychain = services.keychain;
  if (!state.demo && keychain) {
    std::optional<std::string> refresh;
    try {
      refresh = keychain->read(auth::keychain(services.identifier, address));
    } catch (const base::Error&) {
      // Nothing to revoke.
    }
    if (refresh) {
      base::HttpRequest request;
      request.method = "POST";
      request.url = services.endpoints.revocation;
      request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      request.body = base::form_encode({{"token", *refresh}});
      try {
        state.client->send(request);  // any answer counts as done
      } catch (const base::Error& e) {
        std::fprintf(stderr, "couldn't revoke %s's token: %s\n", address.c_str(), e.text().c_str());
      }
    }
  }
  if (keychain) {
    try {
      keychain->remove(auth::keychain(services.identifier, address));
    } catch (const base::Error&) {
      // Already gone.
    }
  }

  {
    auto conn = account->db();
    db::wipe(*conn);
  }

  if (!state.demo) {
    const fs::path path = db_path(state.data_dir, address);
    account.reset();
    for (const char* companion : {"", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(path.string() + companion, ec);
    }
  }
  return nullptr;
}
