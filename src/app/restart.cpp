/*
 * Builds the shell command that starts the program again after this process has gone, and spawns a
 * command without waiting for it.
 */
#include "app/restart.h"

#include <spawn.h>

#include <cstring>

#include "base/error.h"

extern char** environ;

std::vector<std::string> restart_command(pid_t pid, const std::filesystem::path& executable) {
  // kill -0 sends no signal and only tests whether the pid can be signalled, so the loop looks
  // about ten times a second; exec then replaces the shell with the program.
  return {"/bin/sh", "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"",
          executable.string(), std::to_string(pid)};
}

void spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) throw base::Error("couldn't start " + argv[0], base::Error(std::strerror(rc)));
}
