// Records of what the Gmail REST API and the OAuth token endpoint answer, with strict readers.
//
// Reading rules: keys match exactly; unknown keys are skipped; a required key that is absent, a
// key given twice, or a value of the wrong JSON type fails the read with the JSON reader's error
// (base::Error). Integers must be JSON numbers without fraction or exponent that fit their type.
// Defaulted keys take their default when absent (text and lists do not accept null); optional
// values also accept null as none. Every record reads the same from JSON text and from a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace gmail {

struct Header {
  std::string name;   // required
  std::string value;  // required
};

struct Body {
  std::optional<std::string> attachmentId;
  std::optional<std::string> data;  // URL-safe Base64 text
  int64_t size = 0;
};

struct Part {
  std::string mimeType;
  std::string filename;
  std::vector<Header> headers;
  std::optional<Body> body;
  std::vector<Part> parts;
};

struct Message {
  std::string id;  // required
  std::vector<std::string> labelIds;
  std::string snippet;
  std::string internalDate;  // decimal milliseconds as text
  std::optional<Part> payload;
};

struct Thread {
  std::string id;  // required
  std::vector<Message> messages;
};

struct LabelColor {
  std::string backgroundColor;  // required
};

struct Label {
  std::string id;    // required
  std::string name;  // required
  std::string type;
  std::optional<LabelColor> color;
};

struct DraftMessage {
  std::string id;        // required
  std::string threadId;  // required
};

struct DraftRef {
  std::string id;        // required
  DraftMessage message;  // required
};

// The drafts list answer: only its items are read; none when "drafts" is absent.
struct DraftList {
  std::vector<DraftRef> drafts;
};

// One draft's answer: only its message is read.
struct DraftAnswer {
  Message message;  // required
};

struct TokenResponse {
  std::string access_token;  // required
  uint64_t expires_in = 0;   // required
  std::optional<std::string> refresh_token;
};

// Derived from a message's part tree (not read from JSON).
struct Attachment {
  std::string filename;
  std::string mime;
  std::optional<std::string> attachment_id;
  std::optional<std::string> content_id;
  std::optional<std::string> data;  // decoded bytes
  int64_t size = 0;
};

// The part tree mirrors the sender's MIME nesting, so its depth is outside input: the readers keep
// at most this many levels of parts (deeper "parts" are skipped like unknown keys), and the walks
// of gmail/content.h go no deeper.
inline constexpr int kMaxPartDepth = 64;

// Readers: from JSON text (bytes that are not valid UTF-8 are decoded with U+FFFD first, and a
// key given twice in any object fails) and from a parsed value. Throw base::Error; a failure
// inside a member names where it stands, e.g. "messages[0].payload: missing field `id`".
template <class T>
T read(std::string_view json_text);
template <class T>
T read_value(const base::Json& value);

}  // namespace gmail
