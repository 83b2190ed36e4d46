// Synchronisation: passes over every account, one account's run, full synchronisation and the
// backfill list, new-mail notifications.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"
#include "gmail/gmail.h"

// Starts the periodic task: a pass at once, then one `general.syncSeconds` after each pass ends.
void start_sync_loop(App& app);

// Starts one pass as a detached task and returns at once.
void spawn_sync(App& app);

// One pass: "syncing" true, every account's due scheduled mail, then (outside demo mode) every
// account synchronised concurrently, "syncing" false.
void sync(App& app);

// One account's synchronisation with one retry after a 401; a remaining failure becomes
// "sync-error". One run per account at a time: asked for while a run goes on, it runs once more
// right after that run, once for all the asks made meanwhile.
void sync_all(App& app, Account& account);

// One run for the account; returns at once when another run holds its synchronisation lock.
void sync_account(App& app, Account& account);

// Rebuilds the backfill list from the server's newest threads and sets history_id.
void full_sync(const gmail::Gmail& gmail, Account& account);

// Appends ids to the backfill list, skipping those already in it.
void enqueue(Account& account, const std::vector<std::string>& ids);

// The backfill list; a stored value that is not a list of strings counts as empty (it is then
// overwritten by the next write instead of stopping the account's synchronisation for good).
std::vector<std::string> read_backfill(db::Connection& conn);

// Whether a notification may show now: always while the window is not in front, else only when
// PRESENT_NEXT was set (which this clears).
bool may_present(const App& app);

// Shows one notification for the account's new unread Inbox mail, as the settings allow.
void notify_new_mail(App& app, Account& account);

// The display name of a sender text: before "<", trimmed of white space and quotes; else the text.
std::string sender_name(const std::string& sender);
