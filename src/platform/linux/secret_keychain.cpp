/*
 * Stores, reads and deletes passwords through libsecret's blocking calls. Each operation gets the
 * service proxy, finds items by schema and the entry's two attributes, and releases its references
 * before it reports a failure. Failures are thrown as base::Error naming the account, with the
 * service's own message as the cause where there is one.
 */
#include "platform/linux/secret_keychain.h"

#include <libsecret/secret.h>

#include <memory>

#include "base/error.h"

namespace platform {

namespace {

// The schema name and both attribute names are part of how stored items are found, so changing one
// would leave existing items unreachable. The null name ends the attribute list.
const SecretSchema kSchema = {
    "app.zarvo.Password",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

// Takes ownership of `error`, which may be null, and frees it as the throw unwinds. Callers must
// release their own references first, since this never returns.
[[noreturn]] void fail(const std::string& what, const KeychainEntry& entry, GError* error) {
  ErrorPtr owned(error);
  std::string message = what + " " + entry.account;
  if (owned) throw base::Error(message, base::Error(owned->message));
  throw base::Error(message);
}

// The Secret Service proxy, connected on first use. libsecret keeps it for the process.
SecretService* service(const KeychainEntry& entry) {
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!svc) {
    ErrorPtr owned(error);
    base::Error cause(owned ? owned->message : "no Secret Service answered");
    throw base::Error("the keychain (Secret Service) isn't available for " + entry.account, cause);
  }
  // The caller gets a reference of its own and must unref it.
  return svc;
}

std::unique_ptr<GHashTable, HashTableUnref> attributes(const KeychainEntry& entry) {
  // The names and values are read as pairs up to the final nullptr.
  return std::unique_ptr<GHashTable, HashTableUnref>(secret_attributes_build(
      &kSchema, "service", entry.service.c_str(), "account", entry.account.c_str(), nullptr));
}

}  // namespace

std::string SecretKeychain::read(const KeychainEntry& entry) {
  SecretService* svc = service(entry);
  GError* error = nullptr;
  SecretValue* value =
      secret_service_lookup_sync(svc, &kSchema, attributes(entry).get(), nullptr, &error);
  g_object_unref(svc);
  if (error) fail("couldn't read the keychain item", entry, error);
  // Null without an error means that nothing matched, which is told apart from a failed lookup.
  if (!value) throw base::Error("no keychain item for " + entry.account);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, before the value that owns the bytes is released.
  std::string secret(bytes, length);
  secret_value_unref(value);
  return secret;
}

void SecretKeychain::write(const KeychainEntry& entry, const std::string& secret) {
  SecretService* svc = service(entry);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  std::string label = entry.service + " " + entry.account;
  GError* error = nullptr;
  gboolean stored =
      secret_service_store_sync(svc, &kSchema, attributes(entry).get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_object_unref(svc);
  if (!stored) fail("couldn't write the keychain item", entry, error);
}

void SecretKeychain::remove(const KeychainEntry& entry) {
  SecretService* svc = service(entry);
  GError* error = nullptr;
  gboolean removed =
      secret_service_clear_sync(svc, &kSchema, attributes(entry).get(), nullptr, &error);
  g_object_unref(svc);
  if (error) fail("couldn't delete the keychain item", entry, error);
  // False without an error means there was nothing to delete, which is reported as a failure too.
  if (!removed) throw base::Error("no keychain item for " + entry.account);
}

}  // namespace platform
