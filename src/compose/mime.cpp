// The MIME writer: a draft as one RFC 5322 message with CR LF line ends.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/http.h"
#include "base/text.h"
#include "compose/compose.h"
#include "compose/headers.h"

namespace {

// The mail service's public domain, for an account address without "@".
constexpr std::string_view kFallbackDomain = "gmail.com";
constexpr size_t kQpLine = 76;
constexpr size_t kBase64Line = 76;
constexpr size_t kBoundaryBytes = 12;
constexpr size_t kLineLimit = 998;

// "Sat, 26 Dec 2026 15:05:15 +0000", in English whatever the locale.
std::string rfc5322_date(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// RFC 2045 token characters.
bool token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string media_type(std::string_view mime) {
  const size_t slash = mime.find('/');
  if (slash != std::string_view::npos && token(mime.substr(0, slash)) &&
      token(mime.substr(slash + 1))) {
    return std::string(mime);
  }
  return "application/octet-stream";
}

// An address that would change the header's structure is refused, never rewritten.
void check_address(std::string_view addr) {
  bool bad = headers::without_controls(addr) != addr;
  for (size_t i = 0; i < addr.size() && !bad; ++i) bad = base::white_space_at(addr, i) > 0;
  if (bad) throw base::Error("Not a valid address: " + std::string(addr));
}

void quoted_printable(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t column = 0;
  auto put = [&](std::string_view unit) {
    if (column + unit.size() > kQpLine - 1) {
      out += "=\r\n";
      column = 0;
    }
    out += unit;
    column += unit.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    const bool line_end = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool literal =
        (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !line_end);
    if (literal) {
      // A literal may take the last column only when the line ends right after it.
      if (column + 1 > kQpLine - 1 && !line_end) {
        out += "=\r\n";
        column = 0;
      }
      out += c;
      ++column;
    } else {
      const char unit[3] = {'=', kHex[b >> 4], kHex[b & 15]};
      put(std::string_view(unit, 3));
    }
  }
}

void base64_lines(std::string& out, std::string_view bytes) {
  constexpr size_t kChunk = kBase64Line / 4 * 3;
  for (size_t i = 0; i < bytes.size(); i += kChunk) {
    base::base64_append(out, bytes.substr(i, kChunk));
    out += "\r\n";
  }
}

size_t base64_lines_size(size_t n) {
  constexpr size_t kChunk = kBase64Line / 4 * 3;
  return (n + 2) / 3 * 4 + (n + kChunk - 1) / kChunk * 2;
}

// The filename parameter: quoted when short printable ASCII, else RFC 2231 UTF-8 sections.
std::string filename_parameter(std::string_view raw) {
  const std::string name = headers::without_controls(raw, true);
  bool ascii = true;
  for (char c : name) ascii = ascii && c >= 0x20 && c <= 0x7E;
  // "Content-Disposition: attachment; filename=" leaves room on a folded line for this much.
  constexpr size_t kRoom = 64;
  // A quoted "=?" would read as an encoded word to many readers.
  if (ascii && name.find("=?") == std::string::npos && name.size() + 2 <= kRoom) {
    return "filename=" + headers::quoted_string(name);
  }
  std::vector<std::string> sections(1, "utf-8''");
  for (size_t i = 0; i < name.size();) {
    const size_t n =
        std::min(headers::sequence_length(static_cast<unsigned char>(name[i])), name.size() - i);
    // Percent-encoding keeps only unreserved characters, all of them RFC 2231 attribute ones.
    const std::string unit = base::encode_query_value(name.substr(i, n));
    // A character never straddles two sections.
    if (sections.back().size() + unit.size() > kRoom - 6) sections.emplace_back();
    sections.back() += unit;
    i += n;
  }
  if (sections.size() == 1) return "filename*=" + sections[0];
  std::string out;
  for (size_t k = 0; k < sections.size(); ++k) {
    if (k > 0) out += "; ";
    out += "filename*" + std::to_string(k) + "*=" + sections[k];
  }
  return out;
}

struct Attachment {
  std::string type;
  std::string disposition;
  std::string bytes;
  std::string_view encoding = "base64";
};

// A message/* part may not go as Base64: it goes as it is, 7bit or 8bit, when every line ends in
// CR LF, none is longer than a line may be and none holds NUL; empty when it cannot.
std::string_view identity_encoding(std::string_view bytes) {
  bool eight = false;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      column = 0;
      continue;
    }
    if (b == 0 || b == '\r' || b == '\n' || ++column > kLineLimit) return {};
    eight = eight || b >= 0x80;
  }
  return eight ? "8bit" : "7bit";
}

void text_part(std::string& out, std::string_view subtype, std::string_view text) {
  headers::write(out, "Content-Type", "text/" + std::string(subtype) + "; charset=utf-8", true);
  out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  quoted_printable(out, text);
}

void multipart_header(std::string& out, std::string_view subtype, const std::string& boundary) {
  headers::write(out, "Content-Type",
                 "multipart/" + std::string(subtype) + "; boundary=\"" + boundary + "\"", true);
  out += "\r\n";
}

void delimiter(std::string& out, const std::string& boundary, bool close = false) {
  out += "\r\n--";
  out += boundary;
  out += close ? "--\r\n" : "\r\n";
}

}  // namespace

MessageSources::MessageSources()
    : clock([] { return std::chrono::system_clock::now(); }), random(base::random_bytes) {}

std::string build_message(std::string_view account, const Draft& draft,
                          const MessageSources& sources) {
  // Message-ID.
  const size_t at = account.rfind('@');
  const std::string_view domain =
      at == std::string_view::npos ? kFallbackDomain : account.substr(at + 1);
  const std::string message_id =
      "<" + base::hex(sources.random(16)) + "@" + std::string(domain) + ">";

  std::string head;
  headers::write(head, "Message-ID", message_id, true);

  // From.
  check_address(account);
  const std::string name =
      draft.from_name
          ? std::string(base::trim_white_space(headers::without_controls(*draft.from_name)))
          : std::string();
  headers::write(head, "From", headers::mailbox_list({{name, std::string(account)}}), true);
  headers::write(head, "Subject", headers::unstructured(draft.subject), false);

  // Recipients, in the header order To, Cc, Bcc; the HTML decision sits between To and Cc.
  auto recipients = [&](const char* header, const std::string& text) {
    auto pairs = parse_addresses(text);
    // A name without an address names no one: sending refuses it, a saved draft leaves it out.
    std::erase_if(pairs, [](const AddressPair& pair) { return pair.second.empty(); });
    if (pairs.empty()) return;
    for (const auto& pair : pairs) check_address(pair.second);
    headers::write(head, header, headers::mailbox_list(pairs), true);
  };
  recipients("To", draft.to);
  const bool html = draft.html && !base::trim_white_space(*draft.html).empty();
  recipients("Cc", draft.cc);
  recipients("Bcc", draft.bcc);

  // In-Reply-To and References, both or neither; ids lose anything that could end the line.
  auto id_list = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
      if (!out.empty()) out += ' ';
      out.append("<").append(headers::without_controls(id, true)).append(">");
    }
    return out;
  };
  const auto replied =
      draft.in_reply_to ? bare_ids(*draft.in_reply_to) : std::vector<std::string>();
  if (!replied.empty()) {
    auto chain = draft.references ? bare_ids(*draft.references) : std::vector<std::string>();
    chain.insert(chain.end(), replied.begin(), replied.end());
    headers::write(head, "In-Reply-To", id_list(replied), true);
    headers::write(head, "References", id_list(chain), true);
  }

  // Attachments: every one decoded before the limit is looked at.
  std::vector<Attachment> files;
  files.reserve(draft.attachments.size());
  size_t total = 0;
  for (const auto& f : draft.attachments) {
    Attachment a;
    a.bytes = base::base64_decode(f.data);
    total += a.bytes.size();
    a.type = f.mime.empty() ? "application/octet-stream" : media_type(f.mime);
    if (base::ascii_lower(a.type).starts_with("message/")) {
      a.encoding = identity_encoding(a.bytes);
      if (a.encoding.empty()) {
        a.type = "application/octet-stream";
        a.encoding = "base64";
      }
    }
    a.disposition = "attachment; " + filename_parameter(f.name);
    files.push_back(std::move(a));
  }
  if (total > ATTACHMENT_LIMIT) throw base::Error("Attachments are over Gmail's 25 MB limit");

  headers::write(head, "Date", rfc5322_date(sources.clock()), true);
  head += "MIME-Version: 1.0\r\n";

  std::string out;
  size_t estimate = head.size() + 3 * (draft.body.size() + (html ? draft.html->size() : 0)) + 1024;
  for (const auto& a : files) estimate += base64_lines_size(a.bytes.size()) + 256;
  out.reserve(estimate);
  out += head;

  auto boundary = [&] { return "=_" + base::hex(sources.random(kBoundaryBytes)); };
  auto alternative = [&]() {
    if (!html) {
      text_part(out, "plain", draft.body);
      return;
    }
    const std::string b = boundary();
    multipart_header(out, "alternative", b);
    out += "--" + b + "\r\n";
    text_part(out, "plain", draft.body);
    delimiter(out, b);
    text_part(out, "html", *draft.html);
    delimiter(out, b, true);
  };
  if (files.empty()) {
    alternative();
    return out;
  }
  const std::string mixed = boundary();
  multipart_header(out, "mixed", mixed);
  out += "--" + mixed + "\r\n";
  alternative();
  for (auto& a : files) {
    delimiter(out, mixed);
    headers::write(out, "Content-Type", a.type, true);
    headers::write(out, "Content-Disposition", a.disposition, true);
    out.append("Content-Transfer-Encoding: ").append(a.encoding).append("\r\n\r\n");
    if (a.encoding != "base64") {
      out += a.bytes;
    } else {
      base64_lines(out, a.bytes);
      // The delimiter brings its own line break.
      if (!a.bytes.empty()) out.resize(out.size() - 2);
    }
    std::string().swap(a.bytes);
  }
  delimiter(out, mixed, true);
  return out;
}
