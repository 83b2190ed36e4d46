/*
 * Reads and writes settings.json as one JSON document and picks typed values out of it. The typed
 * readers load the file afresh and walk it with lookup, falling back to defaults when the file is
 * missing or malformed or a value has the wrong type. Saving replaces the whole document and
 * merges nothing, so a caller must pass every setting it wants kept.
 */
#include "settings/settings.h"

#include <algorithm>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"

namespace settings {

namespace fs = std::filesystem;

base::Json load(const fs::path& data_dir) {
  std::string text;
  try {
    text = base::read_file(data_dir / "settings.json");
  } catch (const base::Error&) {
    return base::Json::object();
  }
  // With exceptions off, malformed text gives a discarded value. Valid JSON that isn't an object
  // is returned as it is, and lookup then answers null for any key.
  base::Json value = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return base::Json::object();
  return value;
}

// The result points into document, so it must not outlive it. Null means that a key is missing or
// that a step on the way is not an object.
const base::Json* lookup(const base::Json& document, std::initializer_list<const char*> path) {
  const base::Json* at = &document;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

uint64_t sync_seconds_of(const base::Json& document) {
  const base::Json* v = lookup(document, {"general", "syncSeconds"});
  // Negative, fractional and text values give 30. Whole numbers are clamped, so 5 becomes 15 and
  // 9000 becomes 3600.
  if (!v || !v->is_number_unsigned()) return 30;
  return std::clamp<uint64_t>(v->get<uint64_t>(), 15, 3600);
}

uint64_t sync_seconds(const fs::path& data_dir) { return sync_seconds_of(load(data_dir)); }

NotificationSettings notifications_of(const base::Json& document) {
  NotificationSettings out;
  auto flag = [&](const char* key, bool& into) {
    const base::Json* v = lookup(document, {"notifications", key});
    // Otherwise the struct's own default stays.
    if (v && v->is_boolean()) into = v->get<bool>();
  };
  flag("enabled", out.enabled);
  flag("sound", out.sound);
  flag("onlyPeople", out.onlyPeople);
  return out;
}

NotificationSettings notifications(const fs::path& data_dir) {
  return notifications_of(load(data_dir));
}

std::string written_form(const base::Json& object) {
  return base::dump_json_pretty(base::sorted_keys(object));
}

void save(const fs::path& data_dir, const base::Json& object) {
  // Writers share one temporary file name, so they must take turns.
  std::lock_guard lock(WRITING);
  base::replace_file(data_dir / "settings.json", data_dir / "settings.json.tmp",
                     written_form(object));
}

base::Json get_settings(const fs::path& data_dir) { return load(data_dir); }

void set_settings(const fs::path& data_dir, const base::Json& value) {
  if (!value.is_object()) throw base::Error("settings must be a JSON object");
  save(data_dir, value);
}

platform::KeychainEntry ai_entry(std::string_view service, std::string_view provider) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  // The id becomes part of the keychain account: my-ai gives ai-my-ai, while my_ai, an empty id or
  // one of 33 characters throws.
  if (provider.empty() || provider.size() > 32 ||
      !std::all_of(provider.begin(), provider.end(), allowed)) {
    throw base::Error("invalid provider id");
  }
  return {std::string(service), "ai-" + std::string(provider)};
}

std::vector<LabelRule> ai_label_rules(const fs::path& data_dir) {
  const base::Json document = load(data_dir);
  const base::Json* on = lookup(document, {"ai", "autoLabel"});
  const base::Json* rules = lookup(document, {"ai", "labelRules"});
  // Rules apply only when autoLabel is exactly true; a missing or mistyped value turns them off.
  if (!on || !on->is_boolean() || !on->get<bool>() || !rules || !rules->is_object()) return {};
  std::vector<LabelRule> out;
  for (auto it = rules->begin(); it != rules->end(); ++it) {
    if (!it.value().is_string()) continue;
    auto text = base::trim_white_space(it.value().get_ref<const std::string&>());
    if (!text.empty()) out.push_back({it.key(), std::string(text)});
  }
  // Ordered by name, so the result doesn't depend on the document's key order.
  std::sort(out.begin(), out.end(),
            [](const LabelRule& a, const LabelRule& b) { return a.name < b.name; });
  return out;
}

}  // namespace settings
