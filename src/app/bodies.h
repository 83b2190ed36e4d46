// The bodies of the application's and the accounts' commands, each reading its own arguments in
// order. Registered by name in commands.cpp with those of the subsystems.
#pragma once

#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

base::Json cmd_restart_app(App& app, Args& args);
base::Json cmd_set_ai_key(App& app, Args& args);
base::Json cmd_has_ai_key(App& app, Args& args);
base::Json cmd_delete_ai_key(App& app, Args& args);
base::Json cmd_test_notification(App& app, Args& args);
base::Json cmd_open_at_login(App& app, Args& args);
base::Json cmd_set_open_at_login(App& app, Args& args);
base::Json cmd_add_account(App& app, Args& args);
base::Json cmd_sign_out(App& app, Args& args);
