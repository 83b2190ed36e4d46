// The command table: the bodies of the page's commands by name, from app and each subsystem.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

// Runs the body of a command. A command whose body this build lacks fails with a clear text.
base::Json run_command(App& app, const std::string& name, Args& args);

// Whether this build has a body for the command.
bool has_body(std::string_view name);
