// Text decoding by charset label, as the WHATWG Encoding Standard does it: its label table, BOM
// sniffing, and U+FFFD for malformed input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gmail {

// The canonical encoding name a label stands for ("utf-8", "windows-1252", "shift_jis", ...), or
// none for an unknown label. Labels match ignoring ASCII case and surrounding ASCII whitespace.
std::optional<std::string> encoding_for_label(std::string_view label);

// Decodes bytes as the encoding the label names; an unknown or missing label decodes as UTF-8.
// A byte-order mark, when present, wins over the label. Never fails: malformed input becomes
// U+FFFD. The result is valid UTF-8.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace gmail
