#include "gmail/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace gmail {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The scalar value starting at i (which must be a lead byte); `length` gets its byte count.
char32_t decode_at(std::string_view s, size_t i, size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
  size_t k = 1;
  for (; k < length && i + k < s.size() && continuation(s[i + k]); ++k) {
    cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  length = k;
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view first_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuation(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    if (!is_white_space(decode_at(text, i, n))) out.append(text.substr(i, n));
  }
  return out;
}

bool is_blank(std::string_view text) {
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    if (!is_white_space(decode_at(text, i, n))) return false;
  }
  return true;
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace gmail
