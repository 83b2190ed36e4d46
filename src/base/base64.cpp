#include "base/base64.h"

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace base {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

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
    if (t[c] < 0) throw Error("Invalid symbol " + symbol(c) + ", offset " + std::to_string(i) + ".");
  }
  size_t last_group = data % 4;
  if (last_group == 1) throw Error("Invalid input length.");
  size_t full_pad = last_group == 0 ? 0 : 4 - last_group;
  if (pads > full_pad) throw Error("Invalid padding");
  if (padding_required && pads != full_pad) throw Error("Invalid padding");

  std::string out;
  out.reserve(data / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    int8_t v = t[c];
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits of the last symbol must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    throw Error("Invalid last symbol " + symbol(static_cast<unsigned char>(text[data - 1])) +
                ", offset " + std::to_string(data - 1) + ".");
  }
  return out;
}

const std::array<int8_t, 256> kStdTable = table(kStd);
const std::array<int8_t, 256> kUrlTable = table(kUrl);

}  // namespace

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_decode(std::string_view text) { return decode(text, kUrlTable, false); }
std::string base64_decode(std::string_view text) { return decode(text, kStdTable, true); }

}  // namespace base
