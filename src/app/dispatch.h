// The command dispatcher: the one handler the shell (the window's bridge, the test harness) calls
// for every command of the page. It knows nothing of the shell's transport.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

// Answers a call once: ok with the result as compact JSON text, or not ok with the error text.
using Resolver = std::function<void(bool ok, std::string text)>;

struct Call {
  std::string name;
  base::Json args;  // the page's argument object
  Resolver resolve;
};

// Takes the call and answers it (at once, or from a task it starts); false when the name is not
// a command, in which case the shell answers the call itself.
bool command_handler(App& app, Call call);

// The text a failed command answers: the message and each cause, joined by ": ".
std::string command_error_text(const base::Error& error);

// {"accounts": [...], "broken": [...], "updating": [{"account", "done", "total"}, ...]}, the last
// naming the accounts whose store is being rebuilt after an upgrade, and how far each has got.
base::Json status(const State& state);
