/*
 * Splits an address list in one pass over its bytes, cutting at separating commas, and hands each
 * piece to add_piece, which trims it, parts name from address and drops it if no "@" is found.
 */
#include "mail/addresses.h"

#include "base/text.h"

namespace {

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

void add_piece(std::string_view piece, std::vector<std::pair<std::string, std::string>>& out) {
  piece = base::trim_white_space(piece);
  std::string_view name, address = piece;
  // For "x, y" <a@b> the name becomes x, y without its quotes and the address a@b.
  if (size_t open = piece.find('<'); open != std::string_view::npos) {
    name = trim_char(base::trim_white_space(piece.substr(0, open)), '"');
    address = piece.substr(open + 1);
    while (!address.empty() && address.back() == '>') address.remove_suffix(1);
    address = base::trim_white_space(address);
  }
  if (address.find('@') == std::string_view::npos) return;
  out.emplace_back(std::string(name), std::string(address));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_addresses(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool quoted = false, bracketed = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Quotes inside brackets and brackets inside quotes are plain text, so neither can hide a
    // later comma.
    if (c == '"' && !bracketed) {
      quoted = !quoted;
    } else if (c == '<' && !quoted) {
      bracketed = true;
    } else if (c == '>' && !quoted) {
      bracketed = false;
    } else if (c == ',' && !quoted && !bracketed) {
      add_piece(text.substr(start, i - start), out);
      start = i + 1;
    }
  }
  // The last piece has no comma after it. Empty text also ends here and adds nothing.
  add_piece(text.substr(start), out);
  return out;
}
