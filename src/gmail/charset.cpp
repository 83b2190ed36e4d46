/*
 * Decodes mail text in a named charset to UTF-8 by the rules of the WHATWG Encoding Standard. A
 * label leads to an encoding name, the name to a Kind, and the Kind to a decoder; a byte-order
 * mark can override the label. ICU serves as the source of the mapping tables and not as the
 * decoder: each table is filled on first use, corrected by a list of fixes and then shared by
 * later calls and threads. In those tables 0 means "no character", which decoders turn into
 * U+FFFD, so malformed bytes don't abort a decode.
 */
#include "gmail/charset.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace gmail {
namespace {

// Every label the WHATWG Encoding Standard knows, with the encoding it names.
struct Label {
  // Must be in lower case without surrounding blanks, because find_label() compares it with input
  // treated that way; an entry with a capital letter could never match.
  std::string_view label;
  // Has to be a name from kKinds or the name of a single-byte row in kTables. It is also the name
  // that encoding_for_label() hands out.
  std::string_view encoding;
};

// clang-format off
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"}, {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"}, {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"}, {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"}, {"l1", "windows-1252"}, {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"}, {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"},
    {"gb_2312", "gbk"}, {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"}, {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"}, {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"}, {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"}, {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};
// clang-format on

enum class Kind {
  // Also the choice when there is no label or an unknown one. decode_text() passes this kind to
  // base::utf8_lossy() and returns before its switch.
  utf8,
  utf16be,
  utf16le,
  // What kind_of() answers for a name that kKinds doesn't list. The table is then found by the
  // encoding's name.
  single_byte,
  // Needs no table: bytes from 0x80 on move to U+F780 to U+F7FF by arithmetic.
  x_user_defined,
  replacement,
  // Covers GBK too, so both names share one decoder and its four-byte sequences.
  gb18030,
  big5,
  euc_jp,
  // The one encoding here that switches character sets through escape sequences, so it has its own
  // state machine instead of the shared pair loop.
  iso_2022_jp,
  shift_jis,
  euc_kr,
};

// The decoder of every encoding that is not single-byte; each single-byte one has a table below.
constexpr std::pair<std::string_view, Kind> kKinds[] = {
    {"utf-8", Kind::utf8},
    {"utf-16be", Kind::utf16be},
    {"utf-16le", Kind::utf16le},
    {"gbk", Kind::gb18030},
    {"gb18030", Kind::gb18030},
    {"big5", Kind::big5},
    {"euc-jp", Kind::euc_jp},
    {"iso-2022-jp", Kind::iso_2022_jp},
    {"shift_jis", Kind::shift_jis},
    {"euc-kr", Kind::euc_kr},
    {"replacement", Kind::replacement},
    {"x-user-defined", Kind::x_user_defined},
};

// Constexpr so that the static_assert below can use it. An unlisted name counts as single-byte; a
// new multi-byte encoding therefore needs a row in kKinds, or the build stops for want of a
// single-byte table.
constexpr Kind kind_of(std::string_view encoding) {
  for (const auto& [name, kind] : kKinds) {
    if (name == encoding) return kind;
  }
  return Kind::single_byte;
}

// Where ICU's mapping differs from the standard's index, by byte sequence (bytes first to last
// map to cp, cp + 1, ...; cp 0: no code point).
struct Fix {
  // Both ends belong to the range. Values are the bytes packed with the first one highest, so
  // 0x8FF3A1 stands for 8F F3 A1. The code point rises with the packed value, so a range mustn't
  // run across trail bytes that the encoding doesn't use.
  uint32_t first, last;
  // The code point for `first`. With {0xA1, 0xA2, 0x0104} byte A1 gives U+0104 and A2 gives
  // U+0105.
  char32_t cp;
};

// ICU maps bytes the standard leaves unmapped to private use.
constexpr Fix k874[] = {{0xDB, 0xDE, 0}, {0xFC, 0xFF, 0}};

// ICU has an 0xAA in windows-1253 and lacks the 0xCA of windows-1255.
constexpr Fix k1253[] = {{0xAA, 0xAA, 0}};
constexpr Fix k1255[] = {{0xCA, 0xCA, 0x05BA}};

// The standard's KOI8-U is KOI8-RU: two box-drawing bytes are Cyrillic letters.
constexpr Fix kKoi8U[] = {{0xAE, 0xAE, 0x045E}, {0xBE, 0xBE, 0x040E}};

// ICU has no ISO-8859-16: it starts from ISO-8859-1.
constexpr Fix kIso885916[] = {
    {0xA1, 0xA2, 0x0104}, {0xA3, 0xA3, 0x0141}, {0xA4, 0xA4, 0x20AC}, {0xA5, 0xA5, 0x201E},
    {0xA6, 0xA6, 0x0160}, {0xA8, 0xA8, 0x0161}, {0xAA, 0xAA, 0x0218}, {0xAC, 0xAC, 0x0179},
    {0xAE, 0xAF, 0x017A}, {0xB2, 0xB2, 0x010C}, {0xB3, 0xB3, 0x0142}, {0xB4, 0xB4, 0x017D},
    {0xB5, 0xB5, 0x201D}, {0xB8, 0xB8, 0x017E}, {0xB9, 0xB9, 0x010D}, {0xBA, 0xBA, 0x0219},
    {0xBC, 0xBD, 0x0152}, {0xBE, 0xBE, 0x0178}, {0xBF, 0xBF, 0x017C}, {0xC3, 0xC3, 0x0102},
    {0xC5, 0xC5, 0x0106}, {0xD0, 0xD0, 0x0110}, {0xD1, 0xD1, 0x0143}, {0xD5, 0xD5, 0x0150},
    {0xD7, 0xD7, 0x015A}, {0xD8, 0xD8, 0x0170}, {0xDD, 0xDD, 0x0118}, {0xDE, 0xDE, 0x021A},
    {0xE3, 0xE3, 0x0103}, {0xE5, 0xE5, 0x0107}, {0xF0, 0xF0, 0x0111}, {0xF1, 0xF1, 0x0144},
    {0xF5, 0xF5, 0x0151}, {0xF7, 0xF7, 0x015B}, {0xF8, 0xF8, 0x0171}, {0xFD, 0xFD, 0x0119},
    {0xFE, 0xFE, 0x021B},
};

// ICU adds IBM extensions to row 83 of JIS X 0212.
constexpr Fix kJis0212[] = {{0x8FF3A1, 0x8FF3B4, 0}, {0x8FF3B7, 0x8FF3B7, 0}};

// The standard follows GB18030-2022, where ICU 72 still has the private-use forms of 2005.
constexpr Fix kGb18030[] = {
    {0xA3A0, 0xA3A0, 0x3000}, {0xA6D9, 0xA6D9, 0xFE10}, {0xA6DA, 0xA6DA, 0xFE12},
    {0xA6DB, 0xA6DB, 0xFE11}, {0xA6DC, 0xA6DF, 0xFE13}, {0xA6EC, 0xA6ED, 0xFE17},
    {0xA6F3, 0xA6F3, 0xFE19}, {0xFE59, 0xFE59, 0x9FB4}, {0xFE61, 0xFE61, 0x9FB5},
    {0xFE66, 0xFE67, 0x9FB6}, {0xFE6D, 0xFE6D, 0x9FB8}, {0xFE7E, 0xFE7E, 0x9FB9},
    {0xFE90, 0xFE90, 0x9FBA}, {0xFEA0, 0xFEA0, 0x9FBB},
};

// The standard's Big5 is HKSCS-2008 plus the code points that ICU leaves in private use or out.
constexpr Fix kBig5[] = {
    {0x87A4, 0x87A4, 0x9F97}, {0x87AC, 0x87AC, 0x9F96}, {0x8840, 0x8844, 0x31C0},
    {0x8846, 0x8846, 0x31C5}, {0x8849, 0x884A, 0x31C6}, {0x884D, 0x884D, 0x31C8},
    {0x884F, 0x8852, 0x31C9}, {0x8854, 0x8855, 0x31CD}, {0x88A9, 0x88AA, 0x23DA},
    {0x8C43, 0x8C43, 0x9FA6}, {0x8C6D, 0x8C6D, 0x9FA7}, {0x8C74, 0x8C74, 0x9FA8},
    {0x8CB7, 0x8CB7, 0x9FA9}, {0x8CB9, 0x8CB9, 0x9FAA}, {0x8CBB, 0x8CBB, 0x9FAB},
    {0x8CC0, 0x8CC0, 0x9FAC}, {0x8CD7, 0x8CD8, 0x9FAD}, {0x8CDA, 0x8CDA, 0x9FAF},
    {0x8CED, 0x8CED, 0x9FB2}, {0x8D48, 0x8D48, 0x9FB3}, {0x8E69, 0x8E69, 0x7BB8},
    {0x8E6F, 0x8E6F, 0x7C06}, {0x8E7E, 0x8E7E, 0x7CCE}, {0x8EAB, 0x8EAB, 0x7DD2},
    {0x8EB4, 0x8EB4, 0x7E1D}, {0x8ECD, 0x8ECD, 0x8005}, {0x8ED0, 0x8ED0, 0x8028},
    {0x8F57, 0x8F57, 0x83C1}, {0x8F69, 0x8F69, 0x84A8}, {0x8F6E, 0x8F6E, 0x840F},
    {0x8FCB, 0x8FCB, 0x89A6}, {0x8FCC, 0x8FCC, 0x89A9}, {0x8FFE, 0x8FFE, 0x8D77},
    {0x906D, 0x906D, 0x90FD}, {0x907A, 0x907A, 0x92B9}, {0x90DC, 0x90DC, 0x975C},
    {0x90F1, 0x90F1, 0x97FF}, {0x91BF, 0x91BF, 0x9F16}, {0x9244, 0x9244, 0x8503},
    {0x92AF, 0x92AF, 0x5159}, {0x92B0, 0x92B0, 0x515B}, {0x92B1, 0x92B2, 0x515D},
    {0x92C8, 0x92C8, 0x936E}, {0x92D1, 0x92D1, 0x7479}, {0x9447, 0x9447, 0x6D67},
    {0x94CA, 0x94CA, 0x799B}, {0x95D9, 0x95D9, 0x9097}, {0x9644, 0x9644, 0x975D},
    {0x96ED, 0x96ED, 0x701E}, {0x96FC, 0x96FC, 0x5B28}, {0x9B76, 0x9B76, 0x7201},
    {0x9B78, 0x9B78, 0x77D7}, {0x9B7B, 0x9B7B, 0x7E87}, {0x9BC6, 0x9BC6, 0x99D6},
    {0x9BDE, 0x9BDE, 0x91D4}, {0x9BEC, 0x9BEC, 0x60DE}, {0x9BF6, 0x9BF6, 0x6FB6},
    {0x9C42, 0x9C42, 0x8F36}, {0x9C53, 0x9C53, 0x4FBB}, {0x9C62, 0x9C62, 0x71DF},
    {0x9C68, 0x9C68, 0x9104}, {0x9C6B, 0x9C6B, 0x9DF0}, {0x9C77, 0x9C77, 0x83CF},
    {0x9CBC, 0x9CBC, 0x5C10}, {0x9CBD, 0x9CBD, 0x79E3}, {0x9CD0, 0x9CD0, 0x5A67},
    {0x9D57, 0x9D57, 0x8F0B}, {0x9D5A, 0x9D5A, 0x7B51}, {0x9DC4, 0x9DC4, 0x62D0},
    {0x9EA9, 0x9EA9, 0x6062}, {0x9EEF, 0x9EEF, 0x75F9}, {0x9EFD, 0x9EFD, 0x6C4A},
    {0x9F60, 0x9F60, 0x9B2E}, {0x9F66, 0x9F66, 0x9F17}, {0x9FCB, 0x9FCB, 0x50ED},
    {0x9FD8, 0x9FD8, 0x5F0C}, {0xA063, 0xA063, 0x880F}, {0xA077, 0xA077, 0x62CE},
    {0xA0D5, 0xA0D5, 0x7468}, {0xA0DF, 0xA0DF, 0x7162}, {0xA0E4, 0xA0E4, 0x7250},
    {0xA3C0, 0xA3DF, 0x2400}, {0xA3E0, 0xA3E0, 0x2421}, {0xC6CF, 0xC6CF, 0x5EF4},
    {0xC6D3, 0xC6D3, 0x65E0}, {0xC6D5, 0xC6D5, 0x7676}, {0xC6D7, 0xC6D7, 0x96B6},
    {0xC6DE, 0xC6DE, 0x3003}, {0xC6DF, 0xC6DF, 0x4EDD}, {0xC879, 0xC879, 0x31CF},
    {0xC8A1, 0xC8A1, 0x9FB0}, {0xC8A3, 0xC8A3, 0x9FB1}, {0xFA5F, 0xFA5F, 0x5029},
    {0xFA66, 0xFA66, 0x507D}, {0xFABD, 0xFABD, 0x5305}, {0xFAC5, 0xFAC5, 0x5344},
    {0xFAD5, 0xFAD5, 0x537F}, {0xFB48, 0xFB48, 0x5605}, {0xFBB8, 0xFBB8, 0x5A77},
    {0xFBF3, 0xFBF3, 0x5E75}, {0xFBF9, 0xFBF9, 0x5ED0}, {0xFC4F, 0xFC4F, 0x5F58},
    {0xFC6C, 0xFC6C, 0x60A4}, {0xFCB9, 0xFCB9, 0x6490}, {0xFCE2, 0xFCE2, 0x6674},
    {0xFCF1, 0xFCF1, 0x675E}, {0xFDB7, 0xFDB7, 0x6C9C}, {0xFDB8, 0xFDB8, 0x6E1D},
    {0xFDBB, 0xFDBB, 0x6E2F}, {0xFDF1, 0xFDF1, 0x716E}, {0xFE52, 0xFE52, 0x732A},
    {0xFE6F, 0xFE6F, 0x745C}, {0xFEAA, 0xFEAA, 0x74E9}, {0xFEDD, 0xFEDD, 0x7809},
};

// A pointer → code point table (0: none), read once from an ICU converter and then mended.
struct Table {
  // The key for table(). For a single-byte encoding it must equal the encoding's name; the others
  // are named by index, and "jis0208" serves three decoders.
  std::string_view name;
  // The converter name for ucnv_open(). Several rows may use the same converter, as the two
  // gb18030 rows do.
  const char* icu;
  // The number of pointers, lead bytes times trail bytes: Big5 has 126 * 157 = 19782, JIS X 0212
  // has 94 * 94 = 8836.
  uint32_t size;
  // The inverse of the pointer formula in the matching decoder. Change one and the other must
  // follow, or every lookup lands on the wrong character.
  std::string (*bytes)(uint32_t pointer);  // the byte sequence ICU converts for a pointer
  bool keeps_private_use;                  // false: the standard's index has none
  // Applied after the private-use filter, so a fix has the last word on its bytes.
  std::span<const Fix> fixes;
};

// Braces select the constructor that takes a list of characters, so the result is a one-byte
// string. The caller keeps p below 128.
std::string high_byte(uint32_t p) { return {static_cast<char>(0x80 + p)}; }

// Callers pass values up to 0xFF; the casts keep the bit pattern where char is signed.
std::string pair(uint32_t lead, uint32_t trail) {
  return {static_cast<char>(lead), static_cast<char>(trail)};
}

// Skips the gaps of Shift_JIS. Lead 31 becomes E0, leaving out A0 to DF, and trail 63 becomes 80,
// leaving out 7F. Pointer 0 is 81 40.
std::string shift_jis_bytes(uint32_t p) {
  uint32_t lead = p / 188, trail = p % 188;
  return pair(lead < 0x1F ? lead + 0x81 : lead + 0xC1, trail < 0x3F ? trail + 0x40 : trail + 0x41);
}

// Rows and columns both start at A1, behind the prefix byte 8F that selects this set in EUC-JP.
// Pointer 94, the start of the second row, is 8F A2 A1.
std::string jis0212_bytes(uint32_t p) {
  std::string out = "\x8F";
  return out.append(pair(0xA1 + p / 94, 0xA1 + p % 94));
}

// Runs through all 190 trail values from 41 to FE, including some that aren't valid. ICU rejects
// those and their entries stay 0.
std::string euc_kr_bytes(uint32_t p) { return pair(0x81 + p / 190, 0x41 + p % 190); }

// The 157 trails are 63 values from 40 to 7E and 94 from A1 to FE, so trail 63 jumps to A1.
std::string big5_bytes(uint32_t p) {
  uint32_t trail = p % 157;
  return pair(0x81 + p / 157, trail < 0x3F ? trail + 0x40 : trail + 0x62);
}

// As in Shift_JIS the trail skips 7F, but the leads run from 81 to FE without a gap.
std::string gbk_bytes(uint32_t p) {
  uint32_t trail = p % 190;
  return pair(0x81 + p / 190, trail < 0x3F ? trail + 0x40 : trail + 0x41);
}

// Mixed radix: the four bytes count 126, 10, 126 and 10 values, so the first advances every 10 *
// 126 * 10 = 12600 pointers and the second every 1260. The last BMP pointer, 39419, gives 84 31 A4
// 39.
std::string gb18030_four_bytes(uint32_t p) {
  return pair(0x81 + p / 12600, 0x30 + p / 1260 % 10) + pair(0x81 + p / 10 % 126, 0x30 + p % 10);
}

// Single-byte tables hold bytes 0x80 to 0xFF; ICU's IBM tables move some ASCII controls, so the
// decoder takes bytes below 0x80 as they are.
constexpr Table single_byte(std::string_view name, const char* icu,
                            std::span<const Fix> fixes = {}) {
  // Private use is kept because a single-byte charset may really map there: byte F0 of macintosh
  // is U+F8FF.
  return {name, icu, 128, high_byte, true, fixes};
}

// The position of a row is its slot in the arrays of table(), but rows are looked up by name, so
// their order is free. Names must be unique, since the first match wins. ISO-8859-8-I repeats the
// mapping of ISO-8859-8 because it differs in text direction, not in characters.
constexpr Table kTables[] = {
    single_byte("ibm866", "ibm-866_P100-1995"),
    single_byte("iso-8859-2", "ISO-8859-2"),
    single_byte("iso-8859-3", "ISO-8859-3"),
    single_byte("iso-8859-4", "ISO-8859-4"),
    single_byte("iso-8859-5", "ISO-8859-5"),
    single_byte("iso-8859-6", "ISO-8859-6"),
    single_byte("iso-8859-7", "ISO-8859-7"),
    single_byte("iso-8859-8", "ISO-8859-8"),
    single_byte("iso-8859-8-i", "ISO-8859-8"),
    single_byte("iso-8859-10", "ISO-8859-10"),
    single_byte("iso-8859-13", "ISO-8859-13"),
    single_byte("iso-8859-14", "ISO-8859-14"),
    single_byte("iso-8859-15", "ISO-8859-15"),
    single_byte("iso-8859-16", "ISO-8859-1", kIso885916),
    single_byte("koi8-r", "KOI8-R"),
    single_byte("koi8-u", "KOI8-U", kKoi8U),
    single_byte("macintosh", "macintosh"),
    single_byte("windows-874", "windows-874-2000", k874),
    single_byte("windows-1250", "windows-1250"),
    single_byte("windows-1251", "windows-1251"),
    single_byte("windows-1252", "windows-1252"),
    single_byte("windows-1253", "windows-1253", k1253),
    single_byte("windows-1254", "windows-1254"),
    single_byte("windows-1255", "windows-1255", k1255),
    single_byte("windows-1256", "windows-1256"),
    single_byte("windows-1257", "windows-1257"),
    single_byte("windows-1258", "windows-1258"),
    single_byte("x-mac-cyrillic", "x-mac-cyrillic"),
    // Shift_JIS pointers, a superset of EUC-JP's and ISO-2022-JP's.
    {"jis0208", "ibm-943_P15A-2003", 11280, shift_jis_bytes, true, {}},
    {"jis0212", "euc-jp-2007", 8836, jis0212_bytes, true, kJis0212},
    {"euc-kr", "windows-949-2000", 23940, euc_kr_bytes, false, {}},
    {"big5", "ibm-1375_P100-2008", 19782, big5_bytes, false, kBig5},
    {"gb18030", "gb18030", 23940, gbk_bytes, true, kGb18030},
    // The four-byte pointers of the BMP.
    {"gb18030-ranges", "gb18030", 39420, gb18030_four_bytes, true, {}},
};

// Returns the number of tables when the name is missing. table() doesn't test for that and would
// index past its arrays, so it must be given names that exist here.
constexpr size_t table_number(std::string_view name) {
  for (size_t k = 0; k < std::size(kTables); ++k) {
    if (kTables[k].name == name) return k;
  }
  return std::size(kTables);
}

// Goes through every label at compile time and looks for the table of each encoding that falls to
// the single-byte decoder.
constexpr bool single_byte_tables_complete() {
  for (const Label& l : kLabels) {
    const bool single = kind_of(l.encoding) == Kind::single_byte;
    if (single && table_number(l.encoding) == std::size(kTables)) return false;
  }
  return true;
}
// Catches a misspelt encoding name in kLabels too: kind_of() takes it for single-byte, no table
// has that name, and the build stops.
static_assert(single_byte_tables_complete());

// The one code point ICU gives for the whole byte sequence, or 0.
char32_t icu_code_point(UConverter* cnv, const std::string& bytes) {
  // More room than any accepted result needs. A longer result makes ICU report an error and so
  // counts as unmapped.
  UChar u[4];
  UErrorCode err = U_ZERO_ERROR;
  // Converts the bytes as a complete string, so no state carries over from one pointer to the
  // next.
  int32_t n = ucnv_toUChars(cnv, u, 4, bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) return 0;
  // A lone surrogate isn't a character, so one unit counts only outside the surrogate range.
  if (n == 1 && !U16_IS_SURROGATE(u[0])) return u[0];
  // A surrogate pair is one code point beyond U+FFFF. Two ordinary units are two characters, which
  // a table slot can't hold; they fall through to 0.
  if (n == 2 && U16_IS_LEAD(u[0]) && U16_IS_TRAIL(u[1])) return U16_GET_SUPPLEMENTARY(u[0], u[1]);
  return 0;
}

// Asks ICU for each pointer's character once and then corrects the answer. The cost is one
// conversion per pointer, 39420 for the largest table, which is why the result is kept.
std::vector<char32_t> build(const Table& t) {
  // Starts as "no character" everywhere, so the early return below still gives a table of the
  // right length.
  std::vector<char32_t> cps(t.size, 0);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(t.icu, &err), ucnv_close);
  // Without the converter every lookup fails, which decodes as U+FFFD.
  if (U_FAILURE(err)) return cps;
  // By default ICU writes U+FFFD for an unmapped sequence, which would look like a real mapping.
  // Stopping makes it an error that becomes 0, and the decoders need that 0 to recognize a failed
  // pair.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  for (uint32_t p = 0; p < t.size; ++p) {
    std::string bytes = t.bytes(p);
    char32_t cp = icu_code_point(cnv.get(), bytes);
    // The private-use area of the BMP. In these tables such a value means that ICU has no standard
    // character for the bytes.
    if (!t.keeps_private_use && cp >= 0xE000 && cp <= 0xF8FF) cp = 0;
    uint32_t key = 0;
    // Packs A3 then A0 into 0xA3A0, the form that Fix uses. The cast to uint8_t prevents sign
    // extension, which would fill the upper bits.
    for (char c : bytes) key = key << 8 | static_cast<uint8_t>(c);
    for (const Fix& f : t.fixes) {
      // Big5 bytes 88 42 lie in {0x8840, 0x8844, 0x31C0} and become U+31C2. A cp of 0 clears the
      // entry for the whole range. The loop goes on after a match, so a later overlapping fix
      // would win.
      if (key >= f.first && key <= f.last) cp = f.cp == 0 ? 0 : f.cp + (key - f.first);
    }
    cps[p] = cp;
  }
  return cps;
}

// A table by name, built on first use.
std::span<const char32_t> table(std::string_view name) {
  constexpr size_t n = std::size(kTables);
  // One flag per table: building one doesn't hold up threads that need another.
  static std::array<std::once_flag, n> once;
  static std::array<std::vector<char32_t>, n> built;
  const size_t k = table_number(name);
  // Threads that ask at the same time wait for the one that builds. If building throws, for
  // example for lack of memory, the flag stays unset and the next call tries again.
  std::call_once(once[k], [k] { built[k] = build(kTables[k]); });
  // The vector isn't changed after it is built, so the span stays valid, and may be read by
  // several threads at once, while the program runs.
  return built[k];
}

// A pointer beyond the table counts as unmapped, so decoders can pass a computed value without a
// range check of their own.
char32_t at(std::span<const char32_t> t, size_t pointer) {
  return pointer < t.size() ? t[pointer] : 0;
}

// Goes through uint8_t because char may be signed; byte E4 would otherwise become negative and
// fail each range test. The index isn't checked.
unsigned byte(std::string_view in, size_t i) { return static_cast<uint8_t>(in[i]); }

void put(std::string& out, char32_t cp) { base::append_utf8(out, cp); }

// The three bytes are U+FFFD in UTF-8.
void fail(std::string& out) { out += "\xEF\xBF\xBD"; }

// Takes 0 as "unmapped", so it isn't meant for a real NUL. The decoders send ASCII bytes to put()
// directly, which keeps a 00 byte as U+0000.
void put_or_fail(std::string& out, char32_t cp) { cp != 0 ? put(out, cp) : fail(out); }

void decode_utf16(std::string_view in, bool big_endian, std::string& out) {
  // A high surrogate waiting for its partner; 0 can mean "none" because high surrogates start at
  // D800.
  char16_t lead_surrogate = 0;
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    // Just the byte order differs: 00 41 in big-endian and 41 00 in little-endian both give
    // U+0041.
    const unsigned hi = byte(in, big_endian ? i : i + 1), lo = byte(in, big_endian ? i + 1 : i);
    const char16_t unit = static_cast<char16_t>(hi << 8 | lo);
    if (lead_surrogate != 0) {
      // Cleared before the test, so the waiting surrogate is used up whether or not the pair is
      // complete. D800 followed by 0041 gives U+FFFD and then "A".
      const char16_t lead = std::exchange(lead_surrogate, 0);
      if (U16_IS_TRAIL(unit)) {
        put(out, U16_GET_SUPPLEMENTARY(lead, unit));
        continue;
      }
      fail(out);  // and the unit stands on its own
    }
    if (U16_IS_LEAD(unit)) {
      lead_surrogate = unit;
    } else if (U16_IS_TRAIL(unit)) {
      // A low surrogate with nothing before it.
      fail(out);
    } else {
      put(out, unit);
    }
  }
  // A waiting surrogate and an odd last byte together give one U+FFFD, not two.
  if (lead_surrogate != 0 || i < in.size()) fail(out);
}

void decode_single_byte(std::string_view in, std::span<const char32_t> high, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned b = byte(in, i);
    // The table has 128 entries, so the index is in range for each byte from 0x80 to 0xFF.
    b < 0x80 ? put(out, b) : put_or_fail(out, high[b - 0x80]);
  }
}

// The frame of the Shift_JIS, EUC-JP, EUC-KR and Big5 decoders: a byte stands alone or leads a
// pair. `pair` answers whether it wrote the pair's text, failed, or takes the trail byte as the
// lead of a longer sequence; after a failed pair an ASCII trail byte is read again.
enum class Pair { done, failed, longer };

// The callbacks hold what differs between the encodings. `leads` must refuse 0, because a lead of
// 0 means that none is waiting. `single` writes its own output, U+FFFD included, while `pair`
// reports failure and leaves the U+FFFD to this loop.
template <class Leads, class Single, class PairFn>
void decode_pairs(std::string_view in, std::string& out, Leads leads, Single single, PairFn pair) {
  unsigned lead = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned b = byte(in, i);
    if (lead == 0) {
      if (leads(b)) {
        lead = b;
      } else {
        single(b);
      }
      continue;
    }
    // Clears the lead before the callback runs; only a longer sequence sets it again.
    switch (pair(std::exchange(lead, 0), b)) {
      case Pair::done:
        break;
      case Pair::longer:
        lead = b;
        break;
      case Pair::failed:
        // Shift_JIS bytes 81 22 give U+FFFD and then the quote, so a broken pair can't swallow a
        // quote, a "<" or a line end. A lead was read before this byte, so i is at least 1.
        if (b < 0x80) --i;
        fail(out);
        break;
    }
  }
  // The text ended in the middle of a sequence.
  if (lead != 0) fail(out);
}

// Turns a table result into the answer decode_pairs() expects. It writes nothing for 0, since the
// caller adds the U+FFFD.
Pair emit(std::string& out, char32_t cp) {
  if (cp == 0) return Pair::failed;
  put(out, cp);
  return Pair::done;
}

bool within(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

void decode_shift_jis(std::string_view bytes, std::string& out) {
  // Fetched once per text, so the loop doesn't pass through call_once for each character.
  const auto jis = table("jis0208");
  decode_pairs(
      bytes, out, [](unsigned b) { return within(b, 0x81, 0x9F) || within(b, 0xE0, 0xFC); },
      [&](unsigned b) {
        // Includes 0x80, which stands for U+0080 here, unlike in the other pair decoders.
        if (b <= 0x80) {
          put(out, b);
        } else if (within(b, 0xA1, 0xDF)) {
          // Half-width katakana take one byte: A1 is U+FF61 and DF is U+FF9F.
          put(out, 0xFF61 - 0xA1 + b);
        } else {
          fail(out);
        }
      },
      [&](unsigned lead, unsigned b) {
        if (!within(b, 0x40, 0x7E) && !within(b, 0x80, 0xFC)) return Pair::failed;
        // Undoes shift_jis_bytes(): 81 40 is 0 and E0 40 is 31 * 188 = 5828. Bytes F0 40 give
        // 8836, the first user-defined pointer, which the formula below maps to U+E000 without the
        // table.
        const size_t p = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + b - (b < 0x7F ? 0x40 : 0x41);
        // End-user-defined characters: private use by rule.
        return emit(out, p >= 8836 && p <= 10715 ? 0xE000 - 8836 + p : at(jis, p));
      });
}

void decode_euc_jp(std::string_view bytes, std::string& out) {
  // The Shift_JIS table fits because both encodings number rows of 94 alike; EUC-JP just stays
  // below pointer 8836.
  const auto jis0208 = table("jis0208");
  // Fetched when the first three-byte sequence appears, so most text doesn't pay for building it.
  std::span<const char32_t> jis0212;
  bool use_jis0212 = false;
  decode_pairs(
      bytes, out, [](unsigned b) { return b == 0x8E || b == 0x8F || within(b, 0xA1, 0xFE); },
      [&](unsigned b) { b < 0x80 ? put(out, b) : fail(out); },
      [&](unsigned lead, unsigned b) {
        // 8E announces one half-width katakana, with the same mapping as a single byte in
        // Shift_JIS.
        if (lead == 0x8E && within(b, 0xA1, 0xDF)) {
          put(out, 0xFF61 - 0xA1 + b);
          return Pair::done;
        }
        if (lead == 0x8F && within(b, 0xA1, 0xFE)) {
          // Remembers the prefix while the second byte becomes the new lead. In 8F A2 AF the first
          // call sees 8F and A2, the second looks up A2 and AF in JIS X 0212.
          use_jis0212 = true;
          return Pair::longer;
        }
        char32_t cp = 0;
        if (within(lead, 0xA1, 0xFE) && within(b, 0xA1, 0xFE)) {
          // An 8E or 8F followed by an unsuitable byte doesn't get here; cp stays 0 and the pair
          // fails.
          if (use_jis0212 && jis0212.empty()) jis0212 = table("jis0212");
          cp = at(use_jis0212 ? jis0212 : jis0208, (lead - 0xA1) * 94 + b - 0xA1);
        }
        // Reset before the result is known, so a failed three-byte sequence can't send the next
        // pair to the wrong table.
        use_jis0212 = false;
        return emit(out, cp);
      });
}

void decode_euc_kr(std::string_view bytes, std::string& out) {
  const auto index = table("euc-kr");
  decode_pairs(
      bytes, out, [](unsigned b) { return within(b, 0x81, 0xFE); },
      [&](unsigned b) { b < 0x80 ? put(out, b) : fail(out); },
      [&](unsigned lead, unsigned b) {
        // Accepts the whole trail range; combinations the charset lacks are 0 in the table and
        // fail in emit().
        const char32_t cp = within(b, 0x41, 0xFE) ? at(index, (lead - 0x81) * 190 + b - 0x41) : 0;
        return emit(out, cp);
      });
}

void decode_big5(std::string_view bytes, std::string& out) {
  const auto index = table("big5");
  decode_pairs(
      bytes, out, [](unsigned b) { return within(b, 0x81, 0xFE); },
      [&](unsigned b) { b < 0x80 ? put(out, b) : fail(out); },
      [&](unsigned lead, unsigned b) {
        if (!within(b, 0x40, 0x7E) && !within(b, 0xA1, 0xFE)) return Pair::failed;
        // Undoes big5_bytes(). Bytes 88 62 give 7 * 157 + 34 = 1133, the first of the special
        // cases.
        const size_t p = (lead - 0x81) * 157 + b - (b < 0x7F ? 0x40 : 0x62);
        // Four pointers stand for a letter with a combining mark.
        switch (p) {
          // A table slot holds one code point and these need two, so they are written here as
          // literals and never reach the lookup.
          case 1133:
            out += "\u00CA\u0304";
            return Pair::done;
          case 1135:
            out += "\u00CA\u030C";
            return Pair::done;
          case 1164:
            out += "\u00EA\u0304";
            return Pair::done;
          case 1166:
            out += "\u00EA\u030C";
            return Pair::done;
        }
        return emit(out, at(index, p));
      });
}

// GBK is decoded as gb18030, four-byte sequences included.
void decode_gb18030(std::string_view bytes, std::string& out) {
  // The two-byte table is always needed; the table of four-byte ranges waits for the first
  // sequence that uses it.
  const auto two = table("gb18030");
  std::span<const char32_t> four;
  // The bytes read so far, with 0 for "not yet". They fill in order, so testing from the third
  // down finds how far the sequence has come.
  unsigned first = 0, second = 0, third = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned b = byte(bytes, i);
    if (third != 0) {
      if (!within(b, 0x30, 0x39)) {
        // The loop's own step then lands on the second byte. 81 30 81 41 gives U+FFFD, then "0",
        // then 81 41 as a pair.
        i -= 3;  // read second, third and this byte again
        first = second = third = 0;
        fail(out);
        continue;
      }
      // Undoes gb18030_four_bytes(): 84 31 A4 39 gives 39419, the last pointer in the table.
      const size_t p = (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + b - 0x30;
      first = second = third = 0;
      if (p < 39420) {
        if (four.empty()) four = table("gb18030-ranges");
        put_or_fail(out, at(four, p));
      } else {
        // Beyond the BMP the mapping is linear: 90 30 81 30 is pointer 189000 and U+10000, and
        // 1237575 is U+10FFFF. The pointers between 39420 and 189000 have no character.
        put_or_fail(out, p >= 189000 && p <= 1237575 ? 0x10000 + p - 189000 : 0);
      }
    } else if (second != 0) {
      if (within(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
      // Just the first byte is given up. The second is an ASCII digit and comes out as text.
      i -= 2;  // read second and this byte again
      first = second = 0;
      fail(out);
    } else if (first != 0) {
      if (within(b, 0x30, 0x39)) {
        second = b;
        continue;
      }
      const unsigned lead = std::exchange(first, 0);
      char32_t cp = 0;
      if (within(b, 0x40, 0x7E) || within(b, 0x80, 0xFE)) {
        // Undoes gbk_bytes(), with the same jump over 7F.
        cp = at(two, (lead - 0x81) * 190 + b - (b < 0x7F ? 0x40 : 0x41));
      }
      if (cp != 0) {
        put(out, cp);
      } else {
        // As in decode_pairs(), an ASCII byte after a bad lead is kept and read on its own.
        if (b < 0x80) --i;
        fail(out);
      }
    } else if (b < 0x80) {
      put(out, b);
    } else if (b == 0x80) {
      // A lone 0x80 is the euro sign; leads begin at 0x81.
      put(out, 0x20AC);
    } else if (b <= 0xFE) {
      first = b;
    } else {
      fail(out);
    }
  }
  // A later byte is set only together with the first, so this covers a sequence cut off at any
  // length and writes one U+FFFD.
  if (first != 0) fail(out);
}

void decode_iso_2022_jp(std::string_view bytes, std::string& out) {
  // The first four states are modes for ordinary text, where `lead` awaits the first byte of a
  // two-byte character. The other three are in the middle of a character or an escape sequence.
  enum class State { ascii, roman, katakana, lead, trail, escape_start, escape };
  const auto jis = table("jis0208");
  // output_state is the mode chosen by the last valid escape, to which a broken escape returns.
  State state = State::ascii, output_state = State::ascii;
  // Holds the first byte of a character or, during an escape, its second byte; the two uses can't
  // overlap.
  unsigned lead = 0;
  bool after_escape = false;  // two escape sequences in a row hide nothing but are an error
  // i == bytes.size() is the end of input; "reading a byte again" steps i back.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const bool end = i == bytes.size();
    // At the end nothing is read. The 0 is a filler, so the states test `end` along with the byte.
    const unsigned b = end ? 0 : byte(bytes, i);
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead:
        // The way out for the end of input. States in mid-sequence write their U+FFFD, step back
        // and meet the end again in one of these modes.
        if (end) return;
        if (b == 0x1B) {
          state = State::escape_start;
          break;
        }
        // An ordinary byte came between the escapes, so the next escape isn't an error.
        after_escape = false;
        if (state == State::lead) {
          if (within(b, 0x21, 0x7E)) {
            lead = b;
            state = State::trail;
          } else {
            fail(out);
          }
        } else if (state == State::katakana) {
          within(b, 0x21, 0x5F) ? put(out, 0xFF61 - 0x21 + b) : fail(out);
        } else if (state == State::roman && (b == 0x5C || b == 0x7E)) {
          // The Roman set differs from ASCII in two places: 5C is the yen sign and 7E the
          // overline.
          put(out, b == 0x5C ? 0x00A5 : 0x203E);
        } else {
          // Refuses the shift controls 0E and 0F, which would select other character sets in
          // general ISO 2022 text.
          b <= 0x7F && b != 0x0E && b != 0x0F ? put(out, b) : fail(out);
        }
        break;
      case State::trail:
        // The unfinished character is lost, but the escape still takes effect.
        if (b == 0x1B && !end) {
          state = State::escape_start;
          fail(out);
          break;
        }
        // Set before the outcome is known: good or bad, the pair is over and the two-byte mode
        // goes on.
        state = State::lead;
        if (!end && within(b, 0x21, 0x7E)) {
          put_or_fail(out, at(jis, (lead - 0x21) * 94 + b - 0x21));
          break;
        }
        // Brings the loop back to the end once more, now in a mode that returns.
        if (end) --i;
        fail(out);
        break;
      case State::escape_start:
        // "$" or "(" after the escape byte; the next byte names the character set.
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::escape;
          break;
        }
        // The escape byte alone becomes U+FFFD, and the current byte is read again as text in the
        // former mode.
        --i;
        after_escape = false;
        state = output_state;
        fail(out);
        break;
      case State::escape: {
        const unsigned l = std::exchange(lead, 0);
        std::optional<State> next;
        if (!end && l == 0x28 && b == 0x42) next = State::ascii;
        if (!end && l == 0x28 && b == 0x4A) next = State::roman;
        if (!end && l == 0x28 && b == 0x49) next = State::katakana;
        if (!end && l == 0x24 && (b == 0x40 || b == 0x42)) next = State::lead;
        if (next) {
          state = output_state = *next;
          // Writes U+FFFD when the previous escape had no text after it; the new mode applies all
          // the same.
          if (std::exchange(after_escape, true)) fail(out);
          break;
        }
        i -= 2;  // read the escape's second byte and this one again
        after_escape = false;
        state = output_state;
        fail(out);
        break;
      }
    }
  }
}

// The standard's get-an-encoding: the label's row, or none.
const Label* find_label(std::string_view label) {
  // Trims the five ASCII white-space characters and nothing else, then ignores case, so " Latin1 "
  // finds "latin1".
  label = base::trim_chars(label, "\t\n\f\r ");
  if (label.empty()) return nullptr;
  const std::string lower = base::ascii_lower(label);
  for (const Label& l : kLabels) {
    // Points into the constant table, so the result stays valid and has no owner.
    if (l.label == lower) return &l;
  }
  return nullptr;
}

}  // namespace

// Gives the standard's name, which may differ from the label: "iso-8859-1" and "us-ascii" both
// answer "windows-1252". An unknown or blank label gives nullopt, where decode_text() falls back
// to UTF-8.
std::optional<std::string> encoding_for_label(std::string_view label) {
  const Label* l = find_label(label);
  if (l == nullptr) return std::nullopt;
  return std::string(l->encoding);
}

// Accepts any bytes with any label. The label is resolved first, then the start of the text is
// checked for a mark, and what remains goes to one decoder.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> label) {
  const Label* l = label ? find_label(*label) : nullptr;
  Kind kind = l ? kind_of(l->encoding) : Kind::utf8;
  // A byte-order mark wins over the label.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // Text labelled iso-8859-1 that starts with EF BB BF is read as UTF-8. The mark is removed and
    // doesn't show up in the result.
    kind = Kind::utf8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    kind = Kind::utf16be;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    kind = Kind::utf16le;
    bytes.remove_prefix(2);
  }
  if (kind == Kind::utf8) return base::utf8_lossy(bytes);
  std::string out;
  // A starting size, not a limit: one byte of a legacy charset can become three in UTF-8.
  out.reserve(bytes.size());
  switch (kind) {
    case Kind::utf8:
      break;
    case Kind::utf16be:
    case Kind::utf16le:
      decode_utf16(bytes, kind == Kind::utf16be, out);
      break;
    case Kind::single_byte:
      // l can't be null here, because the single-byte kind comes only from kind_of() on a label
      // that was found. The static_assert makes sure the table exists.
      decode_single_byte(bytes, table(l->encoding), out);
      break;
    case Kind::x_user_defined:
      for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned b = byte(bytes, i);
        put(out, b < 0x80 ? b : 0xF780 + b - 0x80);
      }
      break;
    case Kind::replacement:
      // Encodings that can smuggle ASCII past filters: the whole text becomes one U+FFFD.
      if (!bytes.empty()) fail(out);
      break;
    case Kind::gb18030:
      decode_gb18030(bytes, out);
      break;
    case Kind::big5:
      decode_big5(bytes, out);
      break;
    case Kind::euc_jp:
      decode_euc_jp(bytes, out);
      break;
    case Kind::iso_2022_jp:
      decode_iso_2022_jp(bytes, out);
      break;
    case Kind::shift_jis:
      decode_shift_jis(bytes, out);
      break;
    case Kind::euc_kr:
      decode_euc_kr(bytes, out);
      break;
  }
  return out;
}

}  // namespace gmail
