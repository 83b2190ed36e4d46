// Address lists and message ids of a draft.
#include "base/error.h"
#include "base/text.h"
#include "compose/compose.h"
#include "compose/headers.h"

namespace {

// Turns one list entry into a (name, address) pair. Without a "<" the entry is kept only if it
// holds an "@", so the empty piece in "a@b,,c@d" disappears silently.
void read_piece(std::string_view piece, std::vector<AddressPair>& out) {
  piece = base::trim_white_space(piece);
  const size_t open = piece.find('<');
  if (open == std::string_view::npos) {
    if (piece.find('@') != std::string_view::npos) out.emplace_back("", std::string(piece));
    return;
  }
  std::string_view name = base::trim_chars(base::trim_white_space(piece.substr(0, open)), "\"");
  std::string_view addr = piece.substr(open + 1);
  while (!addr.empty() && addr.back() == '>') addr.remove_suffix(1);
  // An entry such as "Ann <>" is kept with an empty address, which check_recipients later reports.
  out.emplace_back(std::string(name), std::string(base::trim_white_space(addr)));
}

}  // namespace

std::vector<AddressPair> parse_addresses(std::string_view text) {
  std::vector<AddressPair> out;
  // The two flags are independent: a "<" inside quotes still opens, a quote inside "<...>"
  // still flips.
  bool quoted = false, angled = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        quoted = !quoted;
        break;
      case '<':
        angled = true;
        break;
      case '>':
        angled = false;
        break;
      case ',':
        // Only a comma outside both quotes and angle brackets separates entries, so "Doe, J"
        // <a@b>, c@d gives two.
        if (!quoted && !angled) {
          read_piece(text.substr(start, i - start), out);
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  // The last entry has no comma after it. An unclosed quote or "<" makes the rest of the text part
  // of this one piece.
  read_piece(text.substr(start), out);
  return out;
}

std::string address(std::string_view text) { return headers::mailbox_list(parse_addresses(text)); }

std::vector<std::string> bare_ids(std::string_view text) {
  std::vector<std::string> ids;
  for (std::string_view piece : base::split_white_space(text)) {
    // Only the ends are trimmed, so ids must be separated by white space: "<a> <b>" gives two,
    // "<a><b>" gives the single id "a><b".
    piece = base::trim_chars(piece, "<>");
    if (!piece.empty()) ids.emplace_back(piece);
  }
  return ids;
}

bool has_recipients(const Draft& draft) {
  for (const std::string* field : {&draft.to, &draft.cc, &draft.bcc}) {
    for (const auto& pair : parse_addresses(*field)) {
      if (!pair.second.empty()) return true;
    }
  }
  return false;
}

void check_recipients(const Draft& draft) {
  // Comes first, so a draft with nothing but empty addresses gets this message; the one below
  // needs at least one filled address beside the empty one.
  if (!has_recipients(draft)) throw base::Error("Add at least one recipient");
  for (const std::string* field : {&draft.to, &draft.cc, &draft.bcc}) {
    for (const auto& [name, addr] : parse_addresses(*field)) {
      if (addr.empty()) {
        throw base::Error("Not a valid address: " + (name.empty() ? "" : name + " ") + "<>");
      }
    }
  }
}
