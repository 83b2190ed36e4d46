// Scheduled mail: sending it when due, the timer that waits for a send time, and the commands
// that schedule, list, move, cancel and take back a mail.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

// Sends every mail of the account that is due now, one claimed row at a time, outside any
// database lock. Returns at once when another run holds the account's send lock. Throws the first
// failed delivery of the run (after the run), or a store failure (at once).
void send_due(App& app, Account& account);

// Starts a task that waits until `send_at` (at most 30 years) and then runs send_due for the
// account with that address, if it is still signed in; a failure becomes "sync-error".
void send_when_due(App& app, std::string address, int64_t send_at);

// schedule_send: {account, draft, draftId, sendAt, ui} -> the new row id.
base::Json cmd_schedule_send(App& app, Args& args);
// scheduled: {accounts} -> every scheduled mail in scope, earliest first, without attachments.
base::Json cmd_scheduled(App& app, Args& args);
// reschedule: {account, id, sendAt} -> null; a null time cancels the mail.
base::Json cmd_reschedule(App& app, Args& args);
// take_scheduled: {account, id} -> the taken mail's attachments (null when it had none).
base::Json cmd_take_scheduled(App& app, Args& args);
