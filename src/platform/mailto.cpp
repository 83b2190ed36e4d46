/*
 * Rebuilds a mailto address from three slices: the part before the first question mark, the query
 * parameters whose names pass, and the fragment. Kept parameters are copied as written, since
 * decoding and lower-casing serve only the comparison.
 */
#include "platform/mailto.h"

#include <cctype>

namespace platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The parameter's name, percent-decoded and in lower case.
std::string name_of(std::string_view parameter) {
  std::string_view raw = parameter.substr(0, parameter.find('='));
  std::string name;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Both digits must lie inside the name; an escape that is cut short or not hexadecimal stays
    // as literal text. For %41ttach the value is 4 * 16 + 1 = 65, an A, which the lower-casing
    // below turns into attach.
    if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

bool starts_mailto(std::string_view url) {
  constexpr std::string_view scheme = "mailto:";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string without_mailto_attachments(std::string_view url) {
  size_t query = url.find('?');
  if (!starts_mailto(url) || query == std::string_view::npos) return std::string(url);
  size_t fragment = url.find('#', query);
  std::string_view rest =
      url.substr(query + 1, fragment == std::string_view::npos ? fragment : fragment - query - 1);
  std::string kept;
  while (true) {
    size_t end = rest.find('&');
    std::string_view parameter = rest.substr(0, end);
    std::string name = name_of(parameter);
    // Empty parameters are dropped as well: ?attach=x&&cc=b#f keeps cc=b and ends as ?cc=b#f. When
    // nothing is kept, the question mark goes too.
    if (!parameter.empty() && name != "attach" && name != "attachment") {
      kept += kept.empty() ? "" : "&";
      kept += parameter;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string out(url.substr(0, query));
  if (!kept.empty()) out += "?" + kept;
  if (fragment != std::string_view::npos) out += url.substr(fragment);
  return out;
}

}  // namespace platform
