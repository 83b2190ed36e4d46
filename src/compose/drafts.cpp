// Drafts on the server: saving, deleting and finding the draft of a thread.
#include "base/error.h"
#include "base/http.h"
#include "base/text.h"
#include "compose/compose.h"
#include "gmail/records.h"

namespace {

// Only the first page of the list is read.
constexpr const char* kListPage = "500";

}  // namespace

// Returns the id under which the draft is kept, for the page to pass as draftId next time.
// Recipients aren't required here, unlike when sending, but build_message still refuses a
// malformed address before Gmail is asked for anything.
base::Json cmd_save_draft(App& app, Args& args) {
  const std::string address = args.string("account");
  const Draft draft = args.record("draft", read_draft);
  const auto draft_id = args.optional_string("draftId");
  // The arguments are read before this test, so a malformed draft fails in demo mode as well.
  if (app.state().demo) return draft_id ? *draft_id : std::string("demo-draft");
  AccountRef account = app.state().account(address);
  const std::string raw = build_message(account->email(), draft);
  const gmail::Gmail gmail = app.gmail(*account);
  std::optional<std::string_view> replace;
  // An empty id counts as none. The view points into draft_id, which has to outlive the call
  // below.
  if (draft_id && !draft_id->empty()) replace = *draft_id;
  std::optional<std::string_view> thread;
  if (draft.thread_id) thread = *draft.thread_id;
  const base::Json answer = gmail.save_draft(replace, raw, thread);
  // Without an id the page's next save creates another draft.
  if (answer.is_object()) {
    auto id = answer.find("id");
    if (id != answer.end() && id->is_string()) return *id;
  }
  return "";
}

base::Json cmd_delete_draft(App& app, Args& args) {
  const std::string address = args.string("account");
  const std::string draft_id = args.string("draftId");
  // An empty id means nothing was saved on the server, so deleting it succeeds without a request.
  if (app.state().demo || draft_id.empty()) return nullptr;
  AccountRef account = app.state().account(address);
  app.gmail(*account).delete_draft(draft_id);
  return nullptr;
}

// Takes two requests: the list maps the thread to a draft id, then the draft itself is fetched for
// its Bcc. Gives null when no listed draft belongs to the thread.
base::Json cmd_find_draft(App& app, Args& args) {
  const std::string address = args.string("account");
  const std::string thread = args.string("thread");
  if (app.state().demo) return nullptr;
  AccountRef account = app.state().account(address);
  const gmail::Gmail gmail = app.gmail(*account);
  const auto list =
      gmail::read_value<gmail::DraftList>(gmail.get("/drafts", {{"maxResults", kListPage}}));
  // Points into list.drafts, so list must stay alive and unchanged until the result is built.
  const gmail::DraftRef* found = nullptr;
  for (const auto& ref : list.drafts) {
    if (ref.message.threadId == thread) {
      found = &ref;
      break;
    }
  }
  if (!found) return nullptr;
  const auto draft = gmail::read_value<gmail::DraftAnswer>(
      gmail.get("/drafts/" + base::encode_path_segment(found->id),
                {{"format", "metadata"}, {"metadataHeaders", "Bcc"}}));
  // Stays empty when the draft has no Bcc header; the first one counts if there are several.
  std::string bcc;
  if (draft.message.payload) {
    for (const auto& h : draft.message.payload->headers) {
      if (base::equal_ignoring_ascii_case(h.name, "bcc")) {
        bcc = h.value;
        break;
      }
    }
  }
  return base::Json::array({found->id, found->message.id, bcc});
}
