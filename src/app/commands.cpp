/*
 * Maps the name of a page command to the function that does its work, and runs it. A call comes in
 * from the dispatcher through run_command, which finds the name in one static table and passes the
 * App and the Args on; what the body returns or throws goes back to the dispatcher unchanged. The
 * small bodies defined here fit calls into other subsystems to the table's common signature.
 * has_body looks in the same table, so it and run_command can't disagree.
 */
#include "app/commands.h"

#include <map>

#include "ai/ai.h"
#include "app/bodies.h"
#include "app/dispatch.h"
#include "compose/attachments.h"
#include "compose/compose.h"
#include "compose/scheduled.h"
#include "mail/mail.h"
#include "settings/settings.h"
#include "sync/sync.h"

namespace {

using Body = base::Json (*)(App&, Args&);

base::Json cmd_status(App& app, Args&) { return status(app.state()); }

base::Json cmd_get_settings(App& app, Args&) {
  return settings::get_settings(app.state().data_dir);
}

base::Json cmd_sync_now(App& app, Args&) {
  spawn_sync(app);
  return nullptr;
}

// The page has saved what it needed to: quit now.
base::Json cmd_quit_now(App& app, Args&) {
  // Set before the exit call: on_exit_request lets a quit through once this flag is true, and
  // otherwise holds it and sends the page "before-quit".
  QUIT_READY = true;
  if (auto* shell = app.services().shell) shell->exit(0);
  return nullptr;
}

base::Json cmd_set_settings(App& app, Args& args) {
  settings::set_settings(app.state().data_dir, args.value("value"));
  return nullptr;
}

// A message Gmail took reaches the store with the pass this starts.
base::Json cmd_send_then_sync(App& app, Args& args) {
  // If cmd_send throws, the exception leaves here before spawn_sync, so a failed send starts no
  // pass.
  base::Json answer = cmd_send(app, args);
  spawn_sync(app);
  return answer;
}

const std::map<std::string_view, Body>& bodies() {
  // Built on the first call, which the language makes safe between threads, and only read
  // afterwards, so lookups need no lock. The string_view keys point at string literals, which live
  // as long as the program.
  static const std::map<std::string_view, Body> table = {
      {"status", cmd_status},
      {"get_settings", cmd_get_settings},
      {"sync_now", cmd_sync_now},
      {"quit_now", cmd_quit_now},
      {"restart_app", cmd_restart_app},
      {"set_settings", cmd_set_settings},
      {"set_ai_key", cmd_set_ai_key},
      {"has_ai_key", cmd_has_ai_key},
      {"delete_ai_key", cmd_delete_ai_key},
      {"test_notification", cmd_test_notification},
      {"open_at_login", cmd_open_at_login},
      {"set_open_at_login", cmd_set_open_at_login},
      {"add_account", cmd_add_account},
      {"sign_out", cmd_sign_out},
      {"labels", cmd_labels},
      {"threads", cmd_threads},
      {"thread", cmd_thread},
      {"modify", cmd_modify},
      {"modify_many", cmd_modify_many},
      {"search", cmd_search},
      {"search_local", cmd_search_local},
      {"create_label", cmd_create_label},
      {"rename_label", cmd_rename_label},
      {"set_label_color", cmd_set_label_color},
      {"delete_label", cmd_delete_label},
      {"load_more", cmd_load_more},
      {"mark_all_read", cmd_mark_all_read},
      {"empty_mailbox", cmd_empty_mailbox},
      {"suggest_senders", cmd_suggest_senders},
      {"suggest_contacts", cmd_suggest_contacts},
      {"ai_cleanup", ai::cmd_ai_cleanup},
      {"ai_labels", ai::cmd_ai_labels},
      {"ai_undo_labels", ai::cmd_ai_undo_labels},
      {"ai_label_inbox", ai::cmd_ai_label_inbox},
      {"ai_rewrite", ai::cmd_ai_rewrite},
      {"ai_draft_reply", ai::cmd_ai_draft_reply},
      {"send", cmd_send_then_sync},
      {"save_draft", cmd_save_draft},
      {"delete_draft", cmd_delete_draft},
      {"find_draft", cmd_find_draft},
      {"schedule_send", cmd_schedule_send},
      {"scheduled", cmd_scheduled},
      {"reschedule", cmd_reschedule},
      {"take_scheduled", cmd_take_scheduled},
      {"attachment_data", cmd_attachment_data},
      {"open_attachment", cmd_open_attachment},
  };
  return table;
}

}  // namespace

bool has_body(std::string_view name) { return bodies().count(name) > 0; }

base::Json run_command(App& app, const std::string& name, Args& args) {
  auto it = bodies().find(name);
  // Reached when the dispatcher's list knows a name that this table lacks; the dispatcher turns
  // the exception into the call's error text.
  if (it == bodies().end()) throw base::Error("`" + name + "` isn't available in this build yet");
  return it->second(app, args);
}
