// The command bodies, each reading its own arguments in order. Registered by name in commands.cpp.
#pragma once

#include "app/dispatch.h"
#include "base/json.h"
#include "core/app.h"

base::Json cmd_labels(App& app, Args& args);
base::Json cmd_threads(App& app, Args& args);
base::Json cmd_thread(App& app, Args& args);
base::Json cmd_modify(App& app, Args& args);
base::Json cmd_modify_many(App& app, Args& args);
base::Json cmd_search(App& app, Args& args);
base::Json cmd_search_local(App& app, Args& args);
base::Json cmd_create_label(App& app, Args& args);
base::Json cmd_rename_label(App& app, Args& args);
base::Json cmd_set_label_color(App& app, Args& args);
base::Json cmd_delete_label(App& app, Args& args);
base::Json cmd_load_more(App& app, Args& args);
base::Json cmd_mark_all_read(App& app, Args& args);
base::Json cmd_empty_mailbox(App& app, Args& args);
base::Json cmd_suggest_senders(App& app, Args& args);
base::Json cmd_suggest_contacts(App& app, Args& args);
base::Json cmd_restart_app(App& app, Args& args);
base::Json cmd_set_ai_key(App& app, Args& args);
base::Json cmd_has_ai_key(App& app, Args& args);
base::Json cmd_delete_ai_key(App& app, Args& args);
base::Json cmd_test_notification(App& app, Args& args);
base::Json cmd_open_at_login(App& app, Args& args);
base::Json cmd_set_open_at_login(App& app, Args& args);
base::Json cmd_add_account(App& app, Args& args);
base::Json cmd_sign_out(App& app, Args& args);
