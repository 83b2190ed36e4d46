/*
 * Wraps nlohmann/json so that parse failures reach callers as base::Error and invalid UTF-8 in
 * printed text is replaced rather than thrown on. Network bytes are repaired first where needed
 * and then take the same strict parse path as other text. The remaining helpers inspect, reorder
 * or convert values, and they return new values without changing their argument.
 */
#include "base/json.h"

#include <algorithm>

#include "base/error.h"
#include "base/utf8.h"

namespace base {

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw Error(e.what());
  }
}

Json parse_json_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return parse_json(bytes);
  // The repaired string is a temporary that lives until this full expression ends, long enough for
  // the parser, whose result owns its own strings.
  return parse_json(utf8_lossy(bytes));
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Uses dump_json because a plain dump() throws when the string holds invalid UTF-8.
      return "string " + dump_json(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Sorting pointers to the members avoids copying whole subtrees; they stay valid because value
  // isn't changed here.
  std::vector<std::pair<std::string, const Json*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it)
    members.emplace_back(it.key(), &it.value());
  // std::string compares as unsigned bytes, which is the byte order the file promises.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  // A new key is appended to an ordered object, so inserting in sorted order fixes the print
  // order: {"b":1,"a":2} becomes {"a":2,"b":1}.
  for (const auto& [key, member] : members) out[key] = sorted_keys(*member);
  return out;
}

std::optional<std::vector<std::string>> string_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // One item of another type rejects the whole list: ["a",1] gives none, not ["a"].
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string string_list_json(const std::vector<std::string>& list) { return dump_json(Json(list)); }

std::vector<std::string> string_list_or_empty(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value, which is no array and so ends
  // as the empty list.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  return string_list(value).value_or(std::vector<std::string>{});
}

}  // namespace base
