// The queue of changes of mail: every change is written to the store together with its queue row,
// in one transaction, before Gmail is asked; pushes and the replay then send what is queued, in
// order, and a row leaves the queue only once Gmail accepted or refused it for good. A quit or a
// crash at any point loses nothing that was recorded.
//
//   auto recorded = record_change(app, account, ids, {.add = {"STARRED"}});
//   app.emit("mail-changed");
//   push_change(app, account, recorded);  // throws Gmail's refusal, after fetching again
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "db/db.h"
#include "gmail/gmail.h"

// A change of the labels of threads. The trash flag only matters to the server.
struct Change {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  bool trash = false;
};

// How long an account counts as out of reach after a transient failure, unless a request goes
// through sooner: changes made meanwhile are queued without a network attempt.
inline constexpr int64_t kOfflineMs = 30'000;
bool is_offline(const Account& account);

// Whether a failure leaves a queued change queued: the Gmail client's transient test, and also a
// 401, which means only that the cached access token went stale (it is dropped; see below).
bool keeps_queued(const base::Error& error);

// After a failure that keeps changes queued: drops a stale (401) access token so the next attempt
// refreshes it; any other such failure starts the offline window.
void note_kept(Account& account, const base::Error& error);

// Sends one queued change: trash; or untrash then the label change; or the label change.
void apply_remote(const gmail::Gmail& gmail, const std::string& thread_id, const db::PendingOp& op);

// Changes the stored threads among `ids` and queues the change for each (not in demo mode), in one
// transaction under one hold of the database mutex. Ids not stored are skipped. A store failure
// reads "Couldn't change {n} threads: {cause}" and leaves everything as it was.
db::Recorded record_change(App& app, Account& account, const std::vector<std::string>& ids,
                           const Change& change);

// Sends a group of recorded changes as one request (a batch); throws its failure.
using GroupSend = std::function<void(const gmail::Gmail&, const std::vector<db::PendingOp>&)>;

// Sends recorded changes under the account's push lock. Nothing is sent while the account is
// offline; a change of a thread with an older queued change waits for the replay. The others go
// one thread at a time, or through `group` when given and at least `group_min` are due. A
// transient failure keeps the changes queued and answers normally; a refusal drops the refused
// changes, fetches their threads again and throws the first refusal.
void push_change(App& app, Account& account, const db::Recorded& recorded,
                 const GroupSend& group = {}, size_t group_min = 2);

// Sends every queued change of the account in order, under its push lock (the replay). Stops at
// the first failure that keeps the change queued and answers it; a refused change is dropped and
// its thread fetched again once no other change of it waits. Store failures are thrown.
std::optional<base::Error> replay_pending(App& app, Account& account, const gmail::Gmail& gmail);

// Deletes queued changes by their seqs.
void drop_pending(Account& account, const std::vector<int64_t>& seqs);

// Fetches one thread again, in the depth it is stored in, keeps its queued changes applied over
// the server's copy and sends "mail-changed". Failures are dropped: the store keeps what it had.
void refetch(App& app, Account& account, const gmail::Gmail& gmail, const std::string& id);
