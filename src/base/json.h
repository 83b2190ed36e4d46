// JSON helpers over nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Objects keep their members in insertion order, so records print with a fixed key order.
using Json = nlohmann::ordered_json;

// Parses exactly one JSON value (trailing whitespace only). Throws base::Error.
Json parse_json(std::string_view text);

// Parses bytes from the network: invalid UTF-8 is replaced by U+FFFD first.
Json parse_json_lossy(std::string_view bytes);

// Compact text; invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string dump_json(const Json& value);

// Pretty text with a two-space indent, members in the order the value holds them.
std::string dump_json_pretty(const Json& value);

// A value as a JSON reader's invalid-type error names it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& value);

// A copy with the members of every object, at every depth, in ascending byte order of their keys.
Json sorted_keys(const Json& value);

// A JSON array of strings, or none when the value is anything else.
std::optional<std::vector<std::string>> string_list(const Json& value);

// The compact JSON text of a list of strings, e.g. ["INBOX","UNREAD"].
std::string string_list_json(const std::vector<std::string>& list);

// The JSON text parsed as an array of strings; anything else gives an empty list.
std::vector<std::string> string_list_or_empty(std::string_view text);

}  // namespace base
