// New-mail notifications after a synchronisation run.
#include "base/text.h"
#include "base/time.h"
#include "db/db.h"
#include "settings/settings.h"
#include "sync/sync.h"

std::string sender_name(const std::string& sender) {
  std::string_view name = std::string_view(sender).substr(0, sender.find('<'));
  name = base::trim_chars(base::trim_white_space(name), "\"");
  return name.empty() ? sender : std::string(name);
}

bool may_present(const App& app) {
  const auto& active = app.services().window_active;
  if (!active || !active()) return true;
  return PRESENT_NEXT.exchange(false);
}

void notify_new_mail(App& app, Account& account) {
  auto prefs = settings::notifications(app.state().data_dir);
  std::vector<db::NewMail> rows;
  {
    auto conn = account.db();
    auto since = base::parse_int64(db::get_meta(*conn, "notified_at").value_or(""));
    if (!since) {
      db::set_meta(*conn, "notified_at", std::to_string(base::now_ms()));
      return;
    }
    rows = db::inbox_mail(*conn, *since, true);
    if (!rows.empty()) {
      int64_t newest = rows.front().date;
      for (const auto& r : rows) newest = std::max(newest, r.date);
      db::set_meta(*conn, "notified_at", std::to_string(newest));
    }
  }
  if (prefs.onlyPeople) {
    std::erase_if(rows, [](const db::NewMail& r) { return !r.primary; });
  }
  if (!prefs.enabled || rows.empty()) return;

  platform::Notification note;
  note.extras["account"] = account.email();
  if (rows.size() == 1) {
    note.title = sender_name(rows.front().sender);
    note.body = rows.front().subject;
    note.extras["thread"] = rows.front().id;
  } else {
    note.title = std::to_string(rows.size()) + " new emails";
    std::string previous;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string name = sender_name(rows[i].sender);
      if (i > 0 && name == previous) continue;
      if (!note.body.empty()) note.body += ", ";
      note.body += name;
      previous = std::move(name);
    }
  }
  if (prefs.sound) note.sound = "default";
  if (!app.services().notifier || !may_present(app)) return;
  app.services().notifier->show(note);
}
