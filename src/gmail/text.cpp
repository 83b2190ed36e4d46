/*
 * Lower-cases through ICU's UTF-16 string with the root locale, so a Turkish system locale cannot
 * change how "I" is lowered.
 */
#include "gmail/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace gmail {

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace gmail
