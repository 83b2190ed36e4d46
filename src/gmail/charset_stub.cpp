// Stand-in until the charset decoder is in: every label decodes as UTF-8.
#include "base/utf8.h"
#include "gmail/charset.h"

namespace gmail {

std::string decode_text(std::string_view bytes, std::optional<std::string_view>) {
  return base::utf8_lossy(bytes);
}

}  // namespace gmail
