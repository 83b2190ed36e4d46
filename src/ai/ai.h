// AI assistance: the language-model endpoint of a task, one request per prompt in the provider's
// protocol, and the prompts and answer filters of labelling, Inbox clean-up and writing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "core/app.h"
#include "core/args.h"
#include "db/db.h"
#include "platform/keychain.h"
#include "settings/settings.h"

namespace ai {

// ---- Provider configuration -------------------------------------------------------------------

// The resolved endpoint of one request.
struct Config {
  std::string provider;            // as written in the settings
  std::string model;               // never empty
  std::string base;                // the API's base URL; requests append their path
  std::optional<std::string> key;  // absent only for "ollama" without a stored key
};

// Where provider keys are kept and where the fixed providers live.
struct Providers {
  platform::Keychain* keychain = nullptr;  // none: no key can be read
  std::string service;                     // the keychain service: the bundle identifier
  AiRoots roots;
};

// The endpoint of the sorting task (true) or the writing task (false), from the settings section
// `ai` read afresh and the keychain. Throws base::Error with a sentence for the user.
Config config(const std::filesystem::path& data_dir, bool sorting, const Providers& providers);

// Fixes the provider's base URL and reads its key.
Config resolve(const std::string& provider, const std::string& model, const std::string& base,
               const Providers& providers);

// ---- Requests ---------------------------------------------------------------------------------

struct Prompt {
  std::string system;
  std::string user;
  std::optional<base::Json> schema;  // the answer's JSON schema (sorting); none for writing
  std::optional<std::string> effort;
};

// The largest answer body taken from a provider.
inline constexpr size_t kMaxAnswerBytes = 8 * 1024 * 1024;

// Sends the prompt to the model in its provider's protocol (one exchange, no retry) and answers
// its text, trimmed. Throws base::Error with a sentence for the user; the key never appears in it.
std::string complete(base::HttpClient& client, const Config& config, const Prompt& prompt);

// The Anthropic Messages protocol (provider "anthropic").
namespace anthropic {
base::HttpRequest request(const Config& config, const Prompt& prompt);
std::string answer(const base::Json& body, bool schema);
}  // namespace anthropic

// OpenAI-compatible chat completions (every other provider).
namespace openai_compatible {
base::HttpRequest request(const Config& config, const Prompt& prompt);
std::string answer(const base::Json& body, bool schema);
}  // namespace openai_compatible

// Sends the request without following redirects and answers its body as JSON (null when it is
// not JSON). Transport failures, oversized answers and non-2xx statuses throw (a 429 names the
// wait its Retry-After asks for); `secret` is cut out of every text the provider sent back.
base::Json send(base::HttpClient& client, base::HttpRequest request, std::string_view secret);

// The JSON object from the first "{" through the last "}" of an answer; one that does not parse
// throws "The AI's answer wasn't valid JSON".
base::Json json_in(std::string_view text);

// Where a name the model answered stands among the names it was offered: the exact name first,
// else the first one equal to it without regard to case, since structured output does not
// guarantee the case of enum values.
std::optional<size_t> match_name(std::string_view name, const std::vector<std::string_view>& names);

// The schema of {"results": [{"id": ..., <field>: ...}, ...]}.
base::Json results_schema(const std::string& field, const base::Json& field_schema);

// ---- Label rules ------------------------------------------------------------------------------

// The most mails one labelling request carries.
inline constexpr size_t kLabelBatch = 40;

// The labelling request for the first kLabelBatch mails under the rules.
Prompt label_prompt(const std::vector<settings::LabelRule>& rules,
                    const std::vector<db::NewMail>& mails);

// One thread's labels to add.
struct ThreadLabels {
  std::string thread_id;
  std::vector<std::string> label_ids;  // each once, in the model's order
};

// The labels the answer's results give the mails, one entry per thread in the order the model
// first gave it a label: only ids of the mails sent count, and only names of the rules, matched
// with match_name and mapped to their ids (`ids` maps label name to id). A thread named twice
// gets the labels of both, each once.
std::vector<ThreadLabels> label_results(
    const base::Json& answer, const std::vector<db::NewMail>& mails,
    const std::vector<std::pair<std::string, std::string>>& ids);

// ---- Inbox clean-up ---------------------------------------------------------------------------

// Inbox threads considered per account, and threads per request.
inline constexpr size_t kCleanupThreads = 150;
inline constexpr size_t kCleanupBatch = 50;

Prompt cleanup_prompt(const std::vector<db::ThreadRow>& batch);

// The answer's results in order as items {account, id, group, sender, subject}: only those whose
// id names a thread of the batch and whose group is one of the four groups (matched with
// match_name; the item carries the group's own name).
std::vector<base::Json> cleanup_items(const base::Json& answer, const std::string& account,
                                      const std::vector<db::ThreadRow>& batch);

// ---- Writing ----------------------------------------------------------------------------------

Prompt rewrite_prompt(const std::string& text, const std::string& instruction,
                      const std::string& rules);
Prompt reply_prompt(const std::string& conversation, const std::string& notes,
                    const std::string& me, const std::string& rules);

// ---- Commands and background work ------------------------------------------------------------

// The application's keychain, its service and the AI hosts.
Providers providers(const App& app);

// Throws "AI features need a real account, not the demo" in demo mode.
void refuse_demo(const App& app);

// Labels the mails (the first kLabelBatch) by the user's rules: the labels a thread lacked go on
// in the store, recorded as the AI's and queued, then "mail-changed" when any got one, then they
// are pushed under the account's push lock. Answers how many mails got at least one. Callers
// never run it in demo mode.
size_t apply_label_rules(App& app, Account& account, const std::vector<db::NewMail>& mails);

// Starts auto_label for the account as a task of its own and returns at once.
void spawn_auto_label(App& app, const std::string& address);

// Labels the account's Inbox mail newer than its mark `ai_labeled_at`, in batches of kLabelBatch,
// the mark advancing after each; the first run only sets the mark. Skipped while another run of
// the account holds its labelling lock. A failure reaches the page as "sync-error".
void auto_label(App& app, const std::string& address);

base::Json cmd_ai_labels(App& app, Args& args);
base::Json cmd_ai_undo_labels(App& app, Args& args);
base::Json cmd_ai_label_inbox(App& app, Args& args);
base::Json cmd_ai_cleanup(App& app, Args& args);
base::Json cmd_ai_rewrite(App& app, Args& args);
base::Json cmd_ai_draft_reply(App& app, Args& args);

}  // namespace ai
