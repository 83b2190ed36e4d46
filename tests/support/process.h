// A child process for tests that run the real programs: its standard output read line by line,
// waited for with a time limit, and killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Process {
 public:
  // Starts argv[0] (looked up in PATH) with this process's environment, changed by `env`: a
  // value sets the variable, none removes it. Throws std::runtime_error when it can't start.
  explicit Process(const std::vector<std::string>& argv,
                   const std::map<std::string, std::optional<std::string>>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of standard output (without its newline), or none at its end or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // The exit status (128 + signal when killed by one), or none when it is still running then.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  void signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace testing_support
