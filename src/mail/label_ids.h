// The label ids of the unified view: over several accounts the page names a user label by its
// name, "name:{name}", because each account gives its copy of the label an id of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

// The id the page knows a user label by over several accounts.
std::string label_by_name(std::string_view name);

// Whether the page named the label by its name.
bool is_label_by_name(std::string_view label);

// The account's id of a label the page named: one named by its name is looked up (none when the
// account has no label of that name); any other id is answered as it is.
std::optional<std::string> resolve_label(db::Connection& conn, const std::string& label);
