/*
 * Encodes and decodes Base64 in the standard and the URL-safe alphabet, with one encoder and one
 * decoder for both. The public functions choose the alphabet, or the reverse table made from it,
 * and whether padding is written or required. decode checks symbols, length and padding before it
 * writes a byte, so its main loop can look symbols up unchecked.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace base {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void encode_into(std::string& out, std::string_view in, const char* alphabet, bool pad) {
  // The bytes that fill complete groups of three: 8 bytes give 6 here and leave 2 for the tail.
  const size_t whole = in.size() / 3 * 3;
  size_t o = out.size();
  // Makes room for the complete groups only, which are written by index; the tail is appended
  // after them.
  out.resize(o + whole / 3 * 4);
  for (size_t i = 0; i < whole; i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    out[o++] = alphabet[v >> 18];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = alphabet[(v >> 6) & 63];
    out[o++] = alphabet[v & 63];
  }
  size_t rest = in.size() - whole;
  if (rest > 0) {
    // A tail of one byte gives two symbols, the second filled up with zero bits: "M" (0x4D)
    // becomes 19 and 16, "TQ", and "==" follows when padded.
    uint32_t v = static_cast<uint8_t>(in[whole]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(in[whole + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
}

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  encode_into(out, in, alphabet, pad);
  return out;
}

// Maps a byte to its 6-bit value, or -1 for a byte outside the alphabet, "=" included. The index
// is cast to unsigned so that bytes above 127 stay in range.
std::array<int8_t, 256> table(const char* alphabet) {
  std::array<int8_t, 256> t;
  t.fill(-1);
  for (int k = 0; k < 64; ++k) t[static_cast<uint8_t>(alphabet[k])] = static_cast<int8_t>(k);
  return t;
}

std::string symbol(unsigned char c) { return std::to_string(static_cast<unsigned>(c)); }

// Decodes `text`; `padding_required` selects the canonical padded form.
std::string decode(std::string_view text, const std::array<int8_t, 256>& t, bool padding_required) {
  // Split off the trailing "=" run; any "=" before it is an invalid symbol.
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  size_t pads = text.size() - end;
  size_t data = end;
  for (size_t i = 0; i < data; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (t[c] < 0)
      throw Error("Invalid symbol " + symbol(c) + ", offset " + std::to_string(i) + ".");
  }
  size_t last_group = data % 4;
  // A single left-over symbol holds 6 bits, too few for a byte.
  if (last_group == 1) throw Error("Invalid input length.");
  size_t full_pad = last_group == 0 ? 0 : 4 - last_group;
  if (pads > full_pad) throw Error("Invalid padding");
  // With two symbols in the last group, "TQ=" passes when padding is optional and fails here when
  // it is required.
  if (padding_required && pads != full_pad) throw Error("Invalid padding");

  // Every symbol is valid now: decode whole groups of four straight into the output.
  auto at = [&](size_t i) { return static_cast<uint32_t>(t[static_cast<unsigned char>(text[i])]); };
  // The exact output size: 7 symbols make 3 + 2 = 5 bytes.
  std::string out(data / 4 * 3 + (last_group == 0 ? 0 : last_group - 1), '\0');
  size_t o = 0;
  size_t i = 0;
  for (; i + 4 <= data; i += 4) {
    uint32_t v = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6 | at(i + 3);
    out[o++] = static_cast<char>(v >> 16);
    out[o++] = static_cast<char>((v >> 8) & 0xFF);
    out[o++] = static_cast<char>(v & 0xFF);
  }
  if (last_group >= 2) {
    uint32_t v = at(i) << 18 | at(i + 1) << 12 | (last_group == 3 ? at(i + 2) << 6 : 0);
    out[o++] = static_cast<char>(v >> 16);
    if (last_group == 3) out[o++] = static_cast<char>((v >> 8) & 0xFF);
    // Leftover bits of the last symbol must be zero.
    uint32_t leftover = last_group == 3 ? (at(i + 2) & 0x03) : (at(i + 1) & 0x0F);
    // "TR" would decode to the same byte as "TQ", but its last symbol is 17 and 17 & 0x0F is 1, so
    // it is refused. Each byte string thus has one accepted spelling, padding aside.
    if (leftover != 0) {
      throw Error("Invalid last symbol " + symbol(static_cast<unsigned char>(text[data - 1])) +
                  ", offset " + std::to_string(data - 1) + ".");
    }
  }
  return out;
}

const std::array<int8_t, 256> kStdTable = table(kStd);
const std::array<int8_t, 256> kUrlTable = table(kUrl);

}  // namespace

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
// Each call pads its own input, so pieces join into one continuous Base64 text only if all but the
// last are multiples of three bytes long.
void base64_append(std::string& out, std::string_view bytes) {
  encode_into(out, bytes, kStd, true);
}
std::string base64url_decode(std::string_view text) { return decode(text, kUrlTable, false); }
std::string base64_decode(std::string_view text) { return decode(text, kStdTable, true); }

}  // namespace base
