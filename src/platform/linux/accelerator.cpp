/*
 * Splits an accelerator at its plus signs, maps each part but the last through the modifier table
 * and the last through the key rules, then joins the results. "CmdOrCtrl+Q" becomes "<Primary>q".
 */
#include "platform/linux/accelerator.h"

#include <cctype>
#include <map>
#include <vector>

#include "base/error.h"

namespace platform {

std::string gtk_accelerator(std::string_view accelerator) {
  // std::less<> lets the tables be searched with a string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> modifiers = {
      {"CmdOrCtrl", "<Primary>"}, {"CommandOrControl", "<Primary>"},
      {"Ctrl", "<Control>"},      {"Control", "<Control>"},
      {"Shift", "<Shift>"},       {"Alt", "<Alt>"},
      {"Super", "<Super>"}};
  static const std::map<std::string, std::string, std::less<>> keys = {
      {",", "comma"},       {".", "period"},     {"/", "slash"},       {";", "semicolon"},
      {"=", "equal"},       {"-", "minus"},      {"[", "bracketleft"}, {"]", "bracketright"},
      {"Space", "space"},   {"Enter", "Return"}, {"Escape", "Escape"}, {"Backspace", "BackSpace"},
      {"Delete", "Delete"}, {"Tab", "Tab"},      {"+", "plus"}};
  std::vector<std::string_view> parts;
  size_t start = 0;
  // "+" separates the parts, but a last part of "+" is the key itself.
  while (start < accelerator.size()) {
    // Searching from start + 1 keeps a "+" that begins a part. "Ctrl++" splits into "Ctrl" and
    // "+", giving "<Control>plus", while "Ctrl+" leaves "Ctrl" as the key and is refused as
    // unknown.
    size_t plus = accelerator.find('+', start + 1);
    if (plus == std::string_view::npos) plus = accelerator.size();
    parts.push_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) throw base::Error("empty accelerator");
  std::string out;
  // Written as i + 1 < size so that the last part, the key, is left out.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifiers.find(parts[i]);
    if (m == modifiers.end())
      throw base::Error("unknown modifier " + std::string(parts[i]) + " in " +
                        std::string(accelerator));
    out += m->second;
  }
  auto key = parts.back();
  if (auto k = keys.find(key); k != keys.end()) {
    out += k->second;
  } else if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  } else if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
             std::isdigit(static_cast<unsigned char>(key[1]))) {
    // Function keys keep their spelling: "F5" stays "F5".
    out += std::string(key);
  } else {
    throw base::Error("unknown key " + std::string(key) + " in " + std::string(accelerator));
  }
  return out;
}

}  // namespace platform
