/*
 * Takes a command call from the shell, checks its name against kCommandNames and answers it
 * through the call's resolver. A command marked Run::now runs on the calling thread before
 * command_handler returns; the others are posted to the run time's pool. Both ways end in answer,
 * which turns exceptions into error text. The posted task holds the App by reference, so the App
 * must outlive it.
 */
#include "app/dispatch.h"

#include <cstdio>

#include "app/command_names.h"
#include "app/commands.h"

namespace {

// These bounds turn a name away before the scan: "send" has 4 characters and "test_notification"
// has 17. A command with a shorter or longer name is never found unless they change with it.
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
    // Dumped inside the try, so an exception from it is answered as a failure. The successful
    // resolve stays outside, so an exception from the resolver can't cause a second answer.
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
  // Shared, so that the catch below can still answer the call after the lambda has taken its copy.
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

base::Json status(const State& state) {
  base::Json accounts = base::Json::array();
  base::Json updating = base::Json::array();
  for (const auto& a : state.all()) {
    accounts.push_back(a->email());
    if (auto progress = a->updating()) {
      updating.push_back(
          {{"account", a->email()}, {"done", progress->done}, {"total", progress->total}});
    }
  }
  base::Json out = base::Json::object();
  out["accounts"] = std::move(accounts);
  out["broken"] = state.broken();
  out["updating"] = std::move(updating);
  return out;
}
