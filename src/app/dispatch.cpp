#include "app/dispatch.h"

#include <cstdio>
#include <limits>

#include "app/command_names.h"
#include "app/commands.h"

namespace {

constexpr size_t kShortestName = 4;
constexpr size_t kLongestName = 17;

std::optional<Run> lookup(const std::string& name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (const auto& c : kCommandNames) {
    if (c.name == name) return c.run;
  }
  return std::nullopt;
}

// Runs the body and answers the call exactly once.
void answer(App& app, Call& call) {
  std::string result;
  try {
    Args args(call.name, call.args);
    result = base::dump_json(run_command(app, call.name, args));
  } catch (const base::Error& e) {
    call.resolve(false, command_error_text(e));
    return;
  } catch (const std::exception& e) {
    call.resolve(false, e.what());
    return;
  }
  call.resolve(true, std::move(result));
}

}  // namespace

bool command_handler(App& app, Call call) {
  auto how = lookup(call.name);
  if (!how) return false;
  if (*how == Run::now) {
    answer(app, call);
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  try {
    app.runtime().pool().post([&app, shared] { answer(app, *shared); });
  } catch (const base::Error& e) {
    // Only when the run time has stopped, at the very end of the process.
    shared->resolve(false, command_error_text(e));
  }
  return true;
}

std::string command_error_text(const base::Error& error) { return error.text(); }

const base::Json* Args::find(const char* key) const {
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

base::Json status(const State& state) {
  base::Json accounts = base::Json::array();
  for (const auto& a : state.all()) accounts.push_back(a->email());
  base::Json out = base::Json::object();
  out["accounts"] = std::move(accounts);
  out["broken"] = state.broken;
  return out;
}
