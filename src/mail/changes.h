// The queue of label changes that Gmail has not accepted yet, and sending them.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "db/db.h"
#include "gmail/gmail.h"

// Whether a failure leaves a queued change queued: the Gmail client's transient test, and also a
// 401, which means only that the cached access token went stale (it is dropped; see below).
bool keeps_queued(const base::Error& error);

// After a failure that carries a 401, drops the account's cached access token so the next
// attempt refreshes it.
void forget_stale_token(Account& account, const base::Error& error);

// Sends one queued change: trash; or untrash then the label change; or the label change.
void apply_remote(const gmail::Gmail& gmail, const std::string& thread_id, const db::PendingOp& op);

// Sends every queued change of the account in order, under its push lock. Stops at the first
// failure that keeps the change queued and throws it; a refused change is dropped and its thread
// fetched again. Store failures are thrown.
void replay_pending(App& app, Account& account, const gmail::Gmail& gmail);

enum class Pushed {
  sent,     // the server accepted it
  waiting,  // queued behind an older change of the thread, for the replay
  kept,     // the server could not be reached (or the token was stale); queued for the replay
};

// Queues one change and sends it unless an older change of the thread waits. The caller holds the
// account's push lock. A refusal drops the change, fetches the thread again and throws.
Pushed push_change(App& app, Account& account, const std::string& thread_id,
                   const std::vector<std::string>& add, const std::vector<std::string>& remove,
                   bool trash);

// Deletes one queued change by its seq.
void drop_pending(Account& account, int64_t seq);
