// Sending a draft: the `send` command and `deliver`, which scheduled sending calls too.
#include <mutex>
#include <set>

#include "base/error.h"
#include "compose/compose.h"

namespace {

// One server draft being handed to Gmail: at most one claim per account and draft id is held.
class DraftClaim {
 public:
  DraftClaim(const std::string& account, std::string_view draft_id) : key_(account, draft_id) {
    std::lock_guard lock(mutex());
    held_ = keys().insert(key_).second;
  }
  ~DraftClaim() {
    if (!held_) return;
    std::lock_guard lock(mutex());
    keys().erase(key_);
  }
  DraftClaim(const DraftClaim&) = delete;
  DraftClaim& operator=(const DraftClaim&) = delete;

  bool held() const { return held_; }

 private:
  using Key = std::pair<std::string, std::string>;
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<Key>& keys() {
    static std::set<Key> k;
    return k;
  }

  Key key_;
  bool held_ = false;
};

std::optional<std::string_view> thread_of(const Draft& draft) {
  if (!draft.thread_id) return std::nullopt;
  return std::string_view(*draft.thread_id);
}

}  // namespace

void deliver(App& app, Account& account, const Draft& draft,
             std::optional<std::string_view> draft_id) {
  if (app.state().demo) return;
  if (draft_id && draft_id->empty()) draft_id.reset();
  // A second send of the same server draft would find it consumed, or send it twice.
  std::optional<DraftClaim> claim;
  if (draft_id) {
    claim.emplace(account.email(), *draft_id);
    if (!claim->held()) throw base::Error("This draft is already being sent");
  }
  const std::string raw = build_message(account.email(), draft);
  const gmail::Gmail gmail = app.gmail(account);
  if (draft_id) {
    try {
      gmail.send_draft(*draft_id, raw, thread_of(draft));
    } catch (const base::Error& e) {
      // Gmail no longer knows the draft: a send before this one consumed it. The answer stays
      // attached for the callers that test for it.
      for (const auto& link : e.chain()) {
        auto* api = dynamic_cast<const gmail::ApiError*>(link.detail.get());
        if (api && api->status == 404) {
          throw base::Error("This draft has already been sent", link.detail);
        }
      }
      throw;
    }
  } else {
    gmail.send(raw, thread_of(draft));
  }
}

base::Json cmd_send(App& app, Args& args) {
  const std::string address = args.string("account");
  const Draft draft = args.record("draft", read_draft);
  const auto draft_id = args.optional_string("draftId");
  check_recipients(draft);
  AccountRef account = app.state().account(address);
  deliver(app, *account, draft, draft_id);
  return nullptr;
}
