/*
 * Turns names, addresses and free text into header values, then writes them as folded lines. The
 * value makers first replace control characters, so a line break in a name or subject can't start
 * a new header, and then choose between plain text, quoting and encoded words. Addresses are
 * copied unchanged by mailbox_list, so callers must check them beforehand. The finished value goes
 * to write, whose structured flag has to be true wherever quotes delimit strings, because folds
 * are kept out of those.
 */
#include "compose/headers.h"

#include "base/base64.h"
#include "base/error.h"

namespace headers {
namespace {

constexpr size_t kFoldAt = 78;
constexpr size_t kHardLimit = 998;
// UTF-8 bytes per encoded word: 48 Base64 characters, a 60-character word.
constexpr size_t kWordBytes = 36;

bool printable_ascii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Atoms separated by single spaces.
bool plain_phrase(std::string_view s) {
  // With blanks at both ends ruled out, looking one character past a space below stays inside the
  // text.
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (s[i + 1] == ' ') return false;
    } else if (!atext(s[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Judges by the lead byte alone, so the result can reach past the end of a truncated text; callers
// have to clip it.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  return 1;
}

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string without_controls(std::string_view text, bool drop) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t width = 0;
    if (b < 0x20 || b == 0x7F) {
      width = 1;
    } else if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) width = 2;  // U+0080..U+009F
    }
    if (width == 0) {
      out += text[i];
      continue;
    }
    if (!drop) out += ' ';
    i += width - 1;
  }
  return out;
}

std::string encoded_words(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Whole characters are added while the word holds at most 36 bytes, so none is split between
    // words: 20 three-byte characters become words of 12 and 8.
    size_t end = i;
    while (end < text.size()) {
      size_t n = sequence_length(static_cast<unsigned char>(text[end]));
      if (end + n > text.size()) n = text.size() - end;
      if (end + n - i > kWordBytes) break;
      end += n;
    }
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?";
    out += base::base64_encode(text.substr(i, end - i));
    out += "?=";
    i = end;
  }
  return out;
}

std::string phrase(std::string_view name) {
  const std::string clean = without_controls(name);
  // Plain text containing "=?" is encoded too, since a reader could otherwise decode it as an
  // encoded word.
  if (!printable_ascii(clean) || clean.find("=?") != std::string::npos) {
    return encoded_words(clean);
  }
  // A quoted string is never folded inside; one too long for a line, escapes counted, goes as
  // encoded words.
  std::string written = plain_phrase(clean) ? clean : quoted_string(clean);
  return written.size() > kHardLimit - 100 ? encoded_words(clean) : written;
}

std::string mailbox_list(const std::vector<AddressPair>& pairs) {
  std::string out;
  for (const auto& [name, addr] : pairs) {
    if (!out.empty()) out += ", ";
    if (name.empty()) {
      out += addr;
    } else {
      out += phrase(name) + " <" + addr + ">";
    }
  }
  return out;
}

std::string unstructured(std::string_view text) {
  const std::string clean = without_controls(text);
  bool plain = printable_ascii(clean) && clean.find("=?") == std::string::npos &&
               (clean.empty() || (clean.front() != ' ' && clean.back() != ' '));
  // A word too long to fold would break the hard line limit; encoded words can be split.
  size_t run = 0;
  for (char c : clean) {
    run = c == ' ' ? 0 : run + 1;
    // A run of 982 bytes still fits: behind "Subject: " it makes a line of 991, under the limit of
    // 998.
    if (run > kHardLimit - 16) plain = false;
  }
  return plain ? clean : encoded_words(clean);
}

void write(std::string& out, std::string_view name, std::string_view value, bool structured) {
  std::string line;
  line.reserve(name.size() + 2 + value.size());
  line.append(name).append(": ").append(value);
  // Where a fold may go: each space after the one that follows the colon, outside quotes.
  std::vector<size_t> breaks;
  bool quoted = false;
  for (size_t i = name.size() + 2; i < line.size(); ++i) {
    const char c = line[i];
    // Skips the escaped character, so \" inside a quoted string doesn't end it and open its blanks
    // to folding.
    if (structured && c == '\\' && quoted) {
      ++i;
    } else if (structured && c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      breaks.push_back(i);
    }
  }
  // A folded line holds more than white space: a fold inside a run of blanks waits for text.
  auto text_before = [&](size_t from, size_t to) { return line.find_first_not_of(' ', from) < to; };
  size_t start = 0;
  auto next = breaks.begin();
  while (line.size() - start > kFoldAt) {
    while (next != breaks.end() && (*next <= start || !text_before(start, *next))) ++next;
    if (next == breaks.end()) break;
    // Takes the last break within 78 columns, or the nearest one when none is that close. With
    // breaks at 40, 70 and 90 the first line ends at 70; with 90 alone it ends there.
    auto pick = next;
    while (pick + 1 != breaks.end() && *(pick + 1) - start <= kFoldAt) ++pick;
    if (*pick - start > kHardLimit) break;
    out.append(line, start, *pick - start).append("\r\n");
    // The space at the break opens the next line, which marks it as a continuation and counts
    // towards its length.
    start = *pick;
  }
  // Reached with a long rest when no usable break was left; up to 998 bytes it goes out unfolded.
  if (line.size() - start > kHardLimit) {
    throw base::Error("The " + std::string(name) + " header is too long to send");
  }
  out.append(line, start, std::string::npos).append("\r\n");
}

}  // namespace headers
