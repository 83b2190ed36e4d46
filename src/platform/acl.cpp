/*
 * Answers whether a window may run a command and whether a URL may be opened. Both checks go
 * through glob_match and refuse unless some pattern matches, so an empty grant list or scope
 * refuses everything.
 */
#include "platform/acl.h"

#include <algorithm>

namespace platform {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: the last "*" seen.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries again: "*ab" on "aab" fails at the
      // second a, resumes at index 1 and matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> refuse_command(const Context& context, std::string_view window,
                                          std::string_view command) {
  // A binary search, so the grants must be sorted by command. One command may have several grants,
  // and a single matching window pattern is enough.
  auto range =
      std::equal_range(context.grants.begin(), context.grants.end(), Grant{command, {}},
                       [](const Grant& a, const Grant& b) { return a.command < b.command; });
  for (auto it = range.first; it != range.second; ++it) {
    if (glob_match(it->window, window)) return std::nullopt;
  }
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::optional<std::string> refuse_url(const Context& context, std::string_view url) {
  for (auto pattern : context.opener_scope) {
    if (glob_match(pattern, url)) return std::nullopt;
  }
  return "Not allowed to open url " + std::string(url);
}

}  // namespace platform
