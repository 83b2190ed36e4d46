// Mail: the bodies of the commands that list, open, change, search and page mail and manage
// labels, each reading its own arguments in order. The command table registers them by name.
#pragma once

#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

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
