// Automatic labelling of new Inbox mail after synchronisation, and labelling the Inbox on request.
#include <algorithm>

#include "ai/ai.h"
#include "base/text.h"
#include "base/time.h"

namespace ai {

namespace {

// The date of the newest Inbox mail automatic labelling has handled.
constexpr const char* kMark = "ai_labeled_at";

}  // namespace

void spawn_auto_label(App& app, const std::string& address) {
  try {
    app.runtime().pool().post([&app, address] { auto_label(app, address); });
  } catch (const base::Error&) {
    // The run time is stopping: the mail is offered again after the next start.
  }
}

void auto_label(App& app, const std::string& address) {
  AccountRef account;
  try {
    account = app.state().account(address);
  } catch (const base::Error&) {
    return;  // signed out meanwhile
  }
  auto running = account->try_label();
  if (!running.owns_lock()) return;
  if (settings::ai_label_rules(app.state().data_dir).empty()) return;
  try {
    std::vector<db::NewMail> mails;
    {
      auto conn = account->db();
      const auto stored = db::get_meta(*conn, kMark);
      const auto mark = stored ? base::parse_int64(*stored) : std::nullopt;
      if (!mark) {
        // The first run labels nothing: only mail that arrives from now on.
        db::set_meta(*conn, kMark, std::to_string(base::now_ms()));
        return;
      }
      mails = db::inbox_mail(*conn, *mark, false);
    }
    if (mails.empty()) return;
    app.gmail(*account);  // a sign-in that stopped working ends the run before the model is asked
    for (size_t from = 0; from < mails.size(); from += kLabelBatch) {
      const auto end =
          mails.begin() + static_cast<std::ptrdiff_t>(std::min(from + kLabelBatch, mails.size()));
      const std::vector<db::NewMail> batch(mails.begin() + static_cast<std::ptrdiff_t>(from), end);
      apply_label_rules(app, *account, batch);
      const auto newest = std::max_element(
          batch.begin(), batch.end(),
          [](const db::NewMail& a, const db::NewMail& b) { return a.date < b.date; });
      auto conn = account->db();
      db::set_meta(*conn, kMark, std::to_string(newest->date));
    }
  } catch (const base::Error& e) {
    app.emit("sync-error", account->email() + ": AI labelling: " + e.text());
  }
}

base::Json cmd_ai_label_inbox(App& app, Args& args) {
  const auto addresses = args.optional_strings("accounts");
  refuse_demo(app);
  size_t total = 0;
  for (const auto& account : app.state().scope(addresses)) {
    std::vector<db::NewMail> mails;
    {
      auto conn = account->db();
      mails = db::inbox_mail(*conn, 0, false);
    }
    if (mails.size() > kLabelBatch) {
      mails.erase(mails.begin(), mails.end() - static_cast<std::ptrdiff_t>(kLabelBatch));
    }
    app.gmail(*account);  // the sign-in is checked even when there is nothing to label
    total += apply_label_rules(app, *account, mails);
  }
  return total;
}

}  // namespace ai
