/*
 * Turns a few sample messages into a typed Gmail thread. thread() writes the JSON document a
 * server would send, with headers, base64url bodies, snippets and dates, and hands it to the Gmail
 * reader, so sample mail takes the same way in as real mail. The helpers supply the preview text
 * and a date conversion that can't overflow.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "base/time.h"
#include "base/utf8.h"
#include "demo/demo.h"

namespace demo {
namespace {

// Counts code points, not bytes, so the cut can't split a UTF-8 sequence.
constexpr size_t kSnippetChars = 160;
constexpr double kMsPerHour = 3'600'000.0;

// Text with tags removed ("<" opens, ">" closes and leaves a space), runs of white space
// collapsed to one space, cut to 160 characters.
std::string snippet(std::string_view body) {
  std::u32string stripped;
  bool in_tag = false;
  for (int32_t i = 0, n = static_cast<int32_t>(body.size()); i < n;) {
    UChar32 c;
    // Moves i past at least one byte even on malformed input, where c turns negative; so the loop
    // always ends.
    U8_NEXT(body.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      // Keeps neighbouring elements apart: "<p>a</p><p>b</p>" becomes "a b", not "ab".
      stripped += U' ';
    } else if (!in_tag) {
      stripped += static_cast<char32_t>(c);
    }
  }
  std::u32string collapsed;
  bool gap = false;
  for (char32_t c : stripped) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      // The space is written only when another character follows, which drops leading and trailing
      // white space.
      gap = !collapsed.empty();
      continue;
    }
    if (gap) collapsed += U' ';
    gap = false;
    collapsed += c;
  }
  std::string out;
  for (char32_t c : std::u32string_view(collapsed).substr(0, kSnippetChars)) {
    base::append_utf8(out, c);
  }
  return out;
}

// Truncated toward zero; out-of-range values clamp to the limits.
int64_t saturating_ms(double ms) {
  if (std::isnan(ms)) return 0;
  // This is 2^63, which a double holds exactly, unlike the int64_t maximum. Casting such a value
  // would be undefined behaviour, hence ">=".
  if (ms >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

base::Json header(std::string_view name, std::string_view value) {
  base::Json h = base::Json::object();
  h["name"] = name;
  h["value"] = value;
  return h;
}

}  // namespace

std::vector<gmail::Label> system_labels() {
  std::vector<gmail::Label> out;
  for (const char* id :
       {"INBOX", "STARRED", "IMPORTANT", "SENT", "DRAFT", "SPAM", "TRASH", "UNREAD",
        "CATEGORY_PERSONAL", "CATEGORY_UPDATES", "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL"}) {
    out.push_back(gmail::Label{id, id, "system", std::nullopt});
  }
  return out;
}

gmail::Thread thread(std::string_view id, std::string_view subject,
                     const std::vector<std::string>& labels,
                     const std::vector<SampleMessage>& messages) {
  const auto now = static_cast<double>(base::now_ms());
  base::Json read_labels = base::Json::array();
  for (const auto& label : labels) {
    // The label set for all messages but the last.
    if (label != "UNREAD") read_labels.push_back(label);
  }
  const std::string tag(id);
  std::string references;
  base::Json list = base::Json::array();
  for (size_t i = 0; i < messages.size(); ++i) {
    const SampleMessage& m = messages[i];
    const std::string message_id = "<" + tag + "." + std::to_string(i) + "@demo>";
    base::Json headers = base::Json::array();
    headers.push_back(
        header("Subject", i == 0 ? std::string(subject) : "Re: " + std::string(subject)));
    headers.push_back(header("From", m.from));
    headers.push_back(header("To", m.to));
    headers.push_back(header("Message-ID", message_id));
    headers.push_back(header("References", references));

    base::Json payload = base::Json::object();
    payload["mimeType"] = m.body.starts_with('<') ? "text/html" : "text/plain";
    payload["headers"] = std::move(headers);
    payload["body"] = base::Json{{"data", base::base64url_encode(m.body)}};

    base::Json message = base::Json::object();
    message["id"] = tag + "-" + std::to_string(i);
    message["labelIds"] = i + 1 == messages.size() ? base::Json(labels) : read_labels;
    message["snippet"] = snippet(m.body);
    // Gmail sends this field as a decimal string of milliseconds. An age of 0.5 hours subtracts
    // 1,800,000.
    message["internalDate"] = std::to_string(saturating_ms(now - m.age_hours * kMsPerHour));
    message["payload"] = std::move(payload);
    list.push_back(std::move(message));

    // Appended after the message is built, so each message refers to its predecessors and not to
    // itself; the first has an empty value.
    if (!references.empty()) references += ' ';
    references += message_id;
  }
  base::Json doc = base::Json::object();
  doc["id"] = tag;
  doc["messages"] = std::move(list);
  return gmail::read_value<gmail::Thread>(doc);
}

}  // namespace demo
