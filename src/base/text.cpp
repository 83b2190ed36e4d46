/*
 * Text helpers that keep no state and don't depend on the locale. The trimming, splitting and
 * blank checks all rest on white_space_at, which decodes one UTF-8 character and reports its
 * length if it is white space. Functions that return string_view point into the caller's text, so
 * that text must outlive the result.
 */
#include "base/text.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>

#include "base/error.h"

namespace base {

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // The high four bits come first, so the byte 0x4F becomes "4f".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string random_bytes(size_t n) {
  std::string bytes(n, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it has.
  while (got < n) {
    ssize_t r = getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Error("The system's random source failed");
    }
    got += static_cast<size_t>(r);
  }
  return bytes;
}

std::optional<int64_t> parse_int64(std::string_view text) {
  std::string_view digits = text;
  // Only one sign is removed, so "+-5" fails the digit check below.
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.starts_with('+')) text = digits;  // from_chars takes a "-" but no "+"
  int64_t value = 0;
  // A minus sign stays in the text so that the lowest value, whose magnitude doesn't fit in
  // int64_t, still parses. One above the highest value, 9223372036854775808, is reported as out of
  // range and gives none.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  // Text made up only of these bytes ends here; substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::string_view first_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes don't count as characters. For "héy" and a count of 2, the cut falls at
    // the "y", byte 3, and both bytes of "é" are kept.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

size_t white_space_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte: for n = 3 it is 0x0F. E3 80 80 gives 3, then
  // 0xC0, then 0x3000, the ideographic space.
  char32_t c = b0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return is_white_space(c) ? n : 0;
}

// Length of the white space character that ends at `end`, 0 when none does.
static size_t white_space_before(std::string_view s, size_t end) {
  // A match must be exactly n bytes long to end at `end`. For C2 A0, n = 1 sees a lone
  // continuation byte and fails, and n = 2 matches.
  for (size_t n = 1; n <= 4 && n <= end; ++n) {
    if (white_space_at(s, end - n) == n) return n;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    size_t n = white_space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = white_space_before(s, s.size());
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    size_t space = white_space_at(s, i);
    if (space == 0) {
      // Advancing one byte may land inside a character, which is harmless because a continuation
      // byte never counts as white space.
      ++i;
      continue;
    }
    // The test drops empty pieces, so leading or repeated white space adds nothing to the list.
    if (i > start) out.push_back(s.substr(start, i - start));
    i += space;
    start = i;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t space = white_space_at(s, i);
    if (space == 0) out += s[i++];
    i += space;
  }
  return out;
}

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t space = white_space_at(s, i);
    if (space == 0) return false;
    i += space;
  }
  // Empty text counts as blank.
  return true;
}

}  // namespace base
