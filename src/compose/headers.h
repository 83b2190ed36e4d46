// The header-level pieces of the MIME writer, shared by address lists and the message builder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compose/compose.h"

namespace headers {

// The text with every control character (C0, DEL, C1) replaced by a space, or with `drop`
// removed.
std::string without_controls(std::string_view text, bool drop = false);

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that starts none).
size_t sequence_length(unsigned char lead);

// The text as a quoted string, with "\" before each quote and backslash.
std::string quoted_string(std::string_view text);

// UTF-8 encoded words ("=?utf-8?b?...?="), each short enough for a folded line, joined by spaces;
// a decoder ignores the spaces between them.
std::string encoded_words(std::string_view text);

// A display name as a phrase: bare atoms when it is plain, a quoted string when it is other
// printable ASCII, else encoded words. Control characters become spaces first.
std::string phrase(std::string_view name);

// "name <address>" or the bare address for each pair, joined by ", ".
std::string mailbox_list(const std::vector<AddressPair>& pairs);

// An unstructured value (Subject): the text as it is when that is safe, else encoded words.
// Control characters become spaces first.
std::string unstructured(std::string_view text);

// Appends "Name: value" CRLF, folded before white space so lines stay within 78 columns when
// they can (never inside a quoted string of a structured value). Throws base::Error when a
// piece that cannot be folded would make a line longer than 998 bytes.
void write(std::string& out, std::string_view name, std::string_view value, bool structured);

}  // namespace headers
