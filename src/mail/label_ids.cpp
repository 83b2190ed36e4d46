/*
 * Builds and reads the "name:" form: "name:Work" is cut after its first five characters and "Work"
 * looked up, while a raw id passes through unchecked.
 */
#include "mail/label_ids.h"

#include "db/db.h"

namespace {

constexpr std::string_view kByName = "name:";

}  // namespace

std::string label_by_name(std::string_view name) {
  return std::string(kByName) + std::string(name);
}

bool is_label_by_name(std::string_view label) { return label.starts_with(kByName); }

std::optional<std::string> resolve_label(db::Connection& conn, const std::string& label) {
  if (!is_label_by_name(label)) return label;
  return db::label_id(conn, label.substr(kByName.size()));
}
