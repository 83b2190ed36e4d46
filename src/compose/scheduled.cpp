/*
 * Keeps scheduled mail as rows in the account's store and hands them to Gmail when their time
 * comes. Scheduling and rescheduling write the row first, then start a timer that knows the
 * address but not the mail. On waking, send_due reads the store again, so an old timer doesn't
 * send a mail that was moved or taken back. Claiming a row settles the race between sending and
 * changing it. Database connections live in short scopes that end before network work or events
 * begin.
 */
#include "compose/scheduled.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "compose/compose.h"
#include "db/db.h"
#include "gmail/gmail.h"

namespace {

constexpr const char* ALREADY_SENDING = "It's already being sent";

// The longest a timer sleeps: 30 years of 365 days.
constexpr std::chrono::milliseconds LONGEST_WAIT{946'080'000'000LL};

// deliver rewraps a 404 under its own message but keeps the ApiError attached, so the status is
// still found here.
bool is_not_found(const base::Error& e) {
  auto* api = e.find<gmail::ApiError>();
  return api && api->status == 404;
}

// A new message cannot be asked about after a crash cut its send short, and sending it again
// could deliver it twice; a server draft is consumed by its send, so a retry of one that went out
// meets 404 and is dropped. The draft's id is stored before anything is sent.
std::string server_draft_for(App& app, Account& account, const db::ScheduledRow& row,
                             const Draft& draft) {
  // A retry reuses the stored id, so both attempts name the same server draft and can't create
  // two.
  if (row.draft_id && !row.draft_id->empty()) return *row.draft_id;
  std::optional<std::string_view> thread;
  if (draft.thread_id) thread = *draft.thread_id;
  base::Json answer =
      app.gmail(account).save_draft(std::nullopt, build_message(account.email(), draft), thread);
  auto id = answer.is_object() ? answer.find("id") : answer.end();
  if (!answer.is_object() || id == answer.end() || !id->is_string() ||
      id->get<std::string>().empty()) {
    throw base::Error("Gmail didn't keep the mail as a draft");
  }
  auto conn = account.db();
  db::set_scheduled_draft(*conn, row.id, id->get<std::string>());
  return id->get<std::string>();
}

// One claimed row handed to Gmail; throws what the delivery throws.
void deliver_row(App& app, Account& account, const db::ScheduledRow& row) {
  const Draft draft = read_draft(row.draft);
  // deliver returns at once in demo mode; branching here keeps server_draft_for from saving a
  // draft at Gmail.
  if (app.state().demo) return deliver(app, account, draft, row.draft_id);
  deliver(app, account, draft, server_draft_for(app, account, row, draft));
}

}  // namespace

void send_due(App& app, Account& account) {
  // Held until the function returns, so runs for one account never overlap.
  auto send_lock = account.try_send();
  if (!send_lock.owns_lock()) return;
  // One reading of the clock both selects and claims the rows; a mail falling due during the run
  // is left to a later one.
  const int64_t now = base::now_ms();
  std::vector<db::ScheduledRow> due;
  {
    auto conn = account.db();
    due = db::scheduled(*conn, now);
  }
  std::optional<base::Error> first_failure;
  for (const auto& row : due) {
    {
      auto conn = account.db();
      if (!db::claim_scheduled(*conn, row.id, now)) continue;  // taken, moved or cancelled
    }
    app.emit("mail-changed");
    // The failure is kept rather than thrown, so one bad mail doesn't hold up the rest.
    std::optional<base::Error> failure;
    try {
      deliver_row(app, account, row);
    } catch (const base::Error& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = base::Error(e.what());
    }
    // A 404 removes the row as a success does, but without "scheduled-sent", since this run didn't
    // send it.
    if (!failure || is_not_found(*failure)) {
      {
        auto conn = account.db();
        db::delete_scheduled(*conn, row.id);
      }
      if (!failure) app.emit("scheduled-sent");
      app.emit("mail-changed");
      continue;
    }
    {
      auto conn = account.db();
      db::fail_scheduled(*conn, row.id, failure->text());
    }
    app.emit("mail-changed");
    // Moving empties the error, so this must follow the fail_scheduled call that reads its text.
    if (!first_failure) first_failure = std::move(failure);
  }
  if (first_failure) throw *first_failure;
}

void send_when_due(App& app, std::string address, int64_t send_at) {
  // The address is copied because the task outlives this call; app is held by reference and must
  // outlive the task. The account is looked up on waking, not now.
  auto run = [&app, address] {
    AccountRef account;
    try {
      account = app.state().account(address);
    } catch (const base::Error&) {
      return;  // signed out meanwhile
    }
    try {
      send_due(app, *account);
    } catch (const base::Error& e) {
      app.emit("sync-error", account->email() + ": " + e.text());
    }
  };
  const int64_t now = base::now_ms();
  try {
    if (send_at > now) {
      // The difference is positive here: 5,000 ms ahead waits 5,000 ms, while 40 years ahead is
      // cut to 946,080,000,000 ms.
      const std::chrono::milliseconds wait(send_at - now);
      app.runtime().timers().after(std::min(wait, LONGEST_WAIT), run);
    } else {
      // A time already reached still goes through the pool, so the caller doesn't wait for the
      // delivery.
      app.runtime().pool().post(run);
    }
  } catch (const base::Error&) {
    // The run time is stopping; the next start's first pass sends what is due.
  }
}

base::Json cmd_schedule_send(App& app, Args& args) {
  const std::string address = args.string("account");
  const base::Json draft = args.value("draft");
  const auto draft_id = args.optional_string("draftId");
  const int64_t send_at = args.integer("sendAt");
  const base::Json ui = args.value("ui");
  // Recipients and draft id are checked before the insert, so a refused mail leaves no row behind.
  check_recipients(read_draft(draft));
  if (!draft_id) {
    throw base::Error(
        "Couldn't save it to Drafts first, so it isn't scheduled. Check your connection and try "
        "again");
  }
  AccountRef account = app.state().account(address);
  int64_t id = [&] {
    auto conn = account->db();
    return db::insert_scheduled(*conn, draft_id, send_at, base::dump_json(draft),
                                base::dump_json(ui));
  }();
  app.emit("mail-changed");
  send_when_due(app, address, send_at);
  return id;
}

base::Json cmd_scheduled(App& app, Args& args) {
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  std::vector<db::ScheduledRow> rows;
  for (const auto& account : accounts) {
    std::vector<db::ScheduledRow> own;
    {
      auto conn = account->db();
      own = db::scheduled(*conn, std::nullopt);
    }
    for (auto& row : own) {
      row.account = account->email();
      // Only this copy loses its attachments; the stored row keeps them for cmd_take_scheduled to
      // return.
      if (row.draft.is_object()) row.draft.erase("attachments");
      rows.push_back(std::move(row));
    }
  }
  // Stable, so mails with equal times keep the order of their accounts.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.send_at < b.send_at; });
  base::Json out = base::Json::array();
  for (const auto& row : rows) out.push_back(db::to_json(row));
  return out;
}

base::Json cmd_reschedule(App& app, Args& args) {
  std::string address = args.string("account");
  int64_t id = args.integer("id");
  std::optional<int64_t> send_at = args.optional_integer("sendAt");
  AccountRef account = app.state().account(address);
  bool changed = [&] {
    auto conn = account->db();
    return db::reschedule(*conn, id, send_at);
  }();
  if (!changed) throw base::Error(ALREADY_SENDING);
  app.emit("mail-changed");
  // The earlier timer keeps running: for a mail moved from 10:00 to 12:00 it wakes at 10:00, finds
  // the mail not due and leaves it.
  if (send_at) send_when_due(app, address, *send_at);
  return nullptr;
}

base::Json cmd_take_scheduled(App& app, Args& args) {
  std::string address = args.string("account");
  int64_t id = args.integer("id");
  AccountRef account = app.state().account(address);
  db::TakenScheduled taken = [&] {
    auto conn = account->db();
    return db::take_scheduled(*conn, id);
  }();
  switch (taken.outcome) {
    case db::TakenScheduled::Outcome::gone:
      throw base::Error("It has already been sent");
    case db::TakenScheduled::Outcome::claimed:
      throw base::Error(ALREADY_SENDING);
    case db::TakenScheduled::Outcome::taken:
      break;
  }
  // The row is already taken by now, so no timer can send it while the page edits it again.
  base::Json draft = base::parse_json(taken.draft);
  if (draft.is_object()) {
    if (auto it = draft.find("attachments"); it != draft.end()) return *it;
  }
  return nullptr;
}
