#include "compose/scheduled.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "db/db.h"
#include "gmail/gmail.h"

namespace {

constexpr const char* ALREADY_SENDING = "It's already being sent";

// The longest a timer sleeps: 30 years of 365 days.
constexpr std::chrono::milliseconds LONGEST_WAIT{946'080'000'000LL};

}  // namespace

void send_when_due(App& app, std::string address, int64_t send_at) {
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
  int64_t wait = send_at - base::now_ms();
  try {
    if (wait > 0) {
      app.runtime().timers().after(std::min(std::chrono::milliseconds(wait), LONGEST_WAIT), run);
    } else {
      app.runtime().pool().post(run);
    }
  } catch (const base::Error&) {
    // The run time is stopping; the next start's first pass sends what is due.
  }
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
      if (row.draft.is_object()) row.draft.erase("attachments");
      rows.push_back(std::move(row));
    }
  }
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
  base::Json draft = base::parse_json(taken.draft);
  if (draft.is_object()) {
    if (auto it = draft.find("attachments"); it != draft.end()) return *it;
  }
  return nullptr;
}
