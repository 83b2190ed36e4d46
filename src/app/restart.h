// Starting the program again once this process has ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The command that waits for the process `pid` to end and then starts `executable`: "/bin/sh"
// with a fixed script; the executable and the pid are its arguments ($0 and $1), never part of
// the script's text.
std::vector<std::string> restart_command(pid_t pid, const std::filesystem::path& executable);

// Starts the command (argv[0] is the program's path) without a shell and without waiting for it;
// the child inherits the standard streams. Throws base::Error when it cannot be started.
void spawn_detached(const std::vector<std::string>& argv);
