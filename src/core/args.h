// The command argument reader: what every command body reads the page's arguments with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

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
  // A record read from the value by `read` (compose's Draft, ...); the reader's failure becomes
  // the argument error with its text.
  template <class T>
  T record(const char* key, T (*read)(const base::Json&)) const {
    const base::Json& v = required(key);
    try {
      return read(v);
    } catch (const base::Error& e) {
      fail(key, e.text());
    }
  }

  const std::string& command() const { return command_; }

 private:
  const base::Json* find(const char* key) const;
  const base::Json& required(const char* key) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

  std::string command_;
  const base::Json& args_;
};
