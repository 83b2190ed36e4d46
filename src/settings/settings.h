// The settings file: one JSON document, "settings.json" in the data directory. The page owns its
// schema; the core reads a few keys at the moment it needs them, straight from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/keychain.h"

namespace settings {

struct NotificationSettings {
  bool enabled = true;
  bool sound = true;
  bool onlyPeople = false;
};

// The document, or an empty object when the file is missing, unreadable or not exactly one JSON
// value. Never fails.
base::Json load(const std::filesystem::path& data_dir);

// general.syncSeconds clamped to 15..3600; anything but a non-negative integer counts as 30.
uint64_t sync_seconds(const std::filesystem::path& data_dir);
uint64_t sync_seconds_of(const base::Json& document);

NotificationSettings notifications(const std::filesystem::path& data_dir);
NotificationSettings notifications_of(const base::Json& document);

// Writes the object: keys in byte order at every depth, two-space indent, no final newline.
// Serialised by WRITING; the old file stays whole on any failure. Throws base::Error.
void save(const std::filesystem::path& data_dir, const base::Json& object);
inline std::mutex WRITING;

// The written form of a document.
std::string written_form(const base::Json& object);

// The bodies of the `get_settings` and `set_settings` commands.
base::Json get_settings(const std::filesystem::path& data_dir);
void set_settings(const std::filesystem::path& data_dir, const base::Json& value);

// The keychain item of an AI provider's API key: account name "ai-" and the provider id, in
// `service` (the bundle identifier). The id must be 1 to 32 ASCII letters, digits or "-", else
// the error "invalid provider id". Touches no item.
platform::KeychainEntry ai_entry(std::string_view service, std::string_view provider);

// One label rule: a Gmail label's name as stored, and the user's words for what belongs there.
struct LabelRule {
  std::string name;
  std::string rule;  // trimmed, never empty
};

// The label rules in byte order of the names, or none when ai.autoLabel is not true, ai.labelRules
// is not an object, or no rule has text.
std::vector<LabelRule> ai_label_rules(const std::filesystem::path& data_dir);

// The member at a dotted path such as "general.syncSeconds", or nullptr when any step is missing
// or not an object.
const base::Json* lookup(const base::Json& document, std::initializer_list<const char*> path);

}  // namespace settings
