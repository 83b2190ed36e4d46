// The command dispatcher: the one handler the shell (the window's bridge, the test harness) calls
// for every command of the page. It knows nothing of the shell's transport.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/app.h"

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

// Reads a command's arguments, in the order the body asks for them. The first that is missing or
// of the wrong type throws the argument error ("invalid args `{key}` for command `{name}`: ...").
class Args {
 public:
  Args(std::string command, const base::Json& args) : command_(std::move(command)), args_(args) {}

  std::string string(const char* key) const;
  std::optional<std::string> optional_string(const char* key) const;
  bool boolean(const char* key) const;
  int64_t integer(const char* key) const;
  std::optional<int64_t> optional_integer(const char* key) const;
  std::vector<std::string> strings(const char* key) const;
  std::optional<std::vector<std::string>> optional_strings(const char* key) const;
  // Any JSON value, null included; only absence fails.
  base::Json value(const char* key) const;

  const std::string& command() const { return command_; }

 private:
  const base::Json* find(const char* key) const;
  const base::Json& required(const char* key) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

  std::string command_;
  const base::Json& args_;
};

// {"accounts": [...], "broken": [...]}
base::Json status(const State& state);
