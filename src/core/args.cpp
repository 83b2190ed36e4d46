/*
 * Turns one command's JSON arguments into typed C++ values, throwing at the first that does not
 * fit. The plain getters go through required(), which throws when the key is absent, then test the
 * JSON type before converting. The optional ones ask find() first and pass anything but an absent
 * or null value on to the plain getter, so a wrong type still throws.
 */
#include "core/args.h"

#include <limits>

#include "base/error.h"

const base::Json* Args::find(const char* key) const {
  // Arguments that are not an object count as having no keys. A key holding null is still found;
  // the result points into the caller's JSON, which must outlive it.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw base::Error("invalid args `" + std::string(key) + "` for command `" + command_ +
                    "`: " + reason);
}

const base::Json& Args::required(const char* key) const {
  const base::Json* v = find(key);
  if (!v) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

namespace {

std::string invalid_type(const base::Json& v, const char* expected) {
  return "invalid type: " + base::describe_json(v) + ", expected " + expected;
}

}  // namespace

std::string Args::string(const char* key) const {
  const auto& v = required(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_string(const char* key) const {
  const base::Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return string(key);
}

bool Args::boolean(const char* key) const {
  const auto& v = required(key);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

int64_t Args::integer(const char* key) const {
  const auto& v = required(key);
  // is_number_integer() is also true for unsigned numbers, hence the second test; those need the
  // range check below. 9223372036854775807 passes, 9223372036854775808 fails as an invalid value,
  // and 1.0 is a float, so it fails as an invalid type.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
    fail(key, "invalid value: integer `" + v.dump() + "`, expected a signed 64-bit integer");
  }
  fail(key, invalid_type(v, "a signed 64-bit integer"));
}

std::optional<int64_t> Args::optional_integer(const char* key) const {
  const base::Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return integer(key);
}

std::vector<std::string> Args::strings(const char* key) const {
  const auto& v = required(key);
  if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One bad element fails the whole list; the message names the array's key but describes the
    // element.
    if (!item.is_string()) fail(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> Args::optional_strings(const char* key) const {
  const base::Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return strings(key);
}

base::Json Args::value(const char* key) const { return required(key); }
