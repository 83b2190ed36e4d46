// What the tests of the AI commands share: a TestApp whose settings name a sorting and a writing
// model with a stored key, Inbox threads on the fake Gmail and in the store, and user labels.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "db/db.h"
#include "settings/settings.h"
#include "support/test_app.h"

namespace ai_testing {

using testing_support::TestApp;

inline constexpr const char* kMe = "me@example.com";

// Settings with the Anthropic model "claude-sonnet-4-6" and its key, plus the given members of
// the section `ai` (label rules, task overrides, ...).
inline void configure(TestApp& t, const base::Json& ai = base::Json::object()) {
  base::Json section = {{"provider", "anthropic"}, {"model", "claude-sonnet-4-6"}};
  for (auto it = ai.begin(); it != ai.end(); ++it) section[it.key()] = it.value();
  settings::save(t.dir.path(), {{"ai", section}});
  t.keychain.write({TestApp::kService, "ai-anthropic"}, "sk-ant-test");
}

// Rules switched on for the labels, each with the rule "about {name}".
inline base::Json rules_for(const std::vector<std::string>& names) {
  base::Json rules = base::Json::object();
  for (const auto& name : names) rules[name] = "about " + name;
  return {{"autoLabel", true}, {"labelRules", rules}};
}

// A user label on the server and in the store of account i.
inline void user_label(TestApp& t, size_t i, const std::string& id, const std::string& name) {
  t.mailbox(i).add_label({id, name});
  auto conn = t.account(i).db();
  db::insert_label(*conn, {id, name, "user", std::nullopt});
}

// Inbox threads {prefix}1..{prefix}n of account i, the k-th dated first_date + k, on the server
// and stored.
inline std::vector<std::string> inbox(TestApp& t, size_t i, int n, int64_t first_date = 1'000,
                                      const std::string& prefix = "t") {
  std::vector<std::string> ids;
  for (int k = 1; k <= n; ++k) {
    ids.push_back(prefix + std::to_string(k));
    t.mailbox(i).add_thread(fakes::one_message_thread(ids.back(), {"INBOX"}, first_date + k));
    t.store(i, ids.back(), false);
  }
  return ids;
}

// The thread ids a sorting request carried, in order (labelling or clean-up).
inline std::vector<std::string> sent_ids(const fakes::AiRequest& request) {
  std::string user = request.user;
  const auto emails = user.find("Emails:\n");
  if (emails != std::string::npos) user = user.substr(emails + 8);
  std::vector<std::string> out;
  for (const auto& mail : base::parse_json(user)) out.push_back(mail["id"].get<std::string>());
  return out;
}

// An answer that gives every mail of the request the label names.
inline fakes::Reply label_all(const fakes::AiRequest& request,
                              const std::vector<std::string>& names) {
  base::Json results = base::Json::array();
  for (const auto& id : sent_ids(request)) results.push_back({{"id", id}, {"labels", names}});
  return fakes::Reply::of(base::dump_json({{"results", results}}));
}

// The AI label ids recorded for the thread, sorted.
inline std::vector<std::string> recorded(TestApp& t, size_t i, const std::string& thread) {
  auto conn = t.account(i).db();
  auto ids = db::ai_labels(*conn, thread);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The payloads of the "sync-error" events, in order.
inline std::vector<std::string> sync_errors(const TestApp& t) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : t.events.all()) {
    if (name == "sync-error") out.push_back(payload.get<std::string>());
  }
  return out;
}

}  // namespace ai_testing
