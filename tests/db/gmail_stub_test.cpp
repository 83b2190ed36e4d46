// TEMPORARY: stands in for src/gmail/content.cpp until it is on main, only to link these tests.
// Remove once the real message-content functions land.
#include <string>

#include "base/base64.h"
#include "base/error.h"
#include "gmail/content.h"

namespace gmail {

// Parses a leading number with stoll, so trailing characters are ignored; empty, non-numeric or
// overflowing text throws and comes out as 0.
int64_t date_ms(const Message& message) {
  try {
    return std::stoll(message.internalDate);
  } catch (...) {
    return 0;
  }
}

// Searches depth first and returns the first nameless part of the wanted type that decodes. A
// match without data, or with undecodable data, ends its own branch, but the caller's loop goes on
// to the next sibling.
std::optional<std::string> body_walk(const Part& part, std::string_view wanted) {
  if (part.mimeType == wanted && part.filename.empty()) {
    if (!part.body || !part.body->data) return std::nullopt;
    try {
      return base::base64url_decode(*part.body->data);
    } catch (const base::Error&) {
      return std::nullopt;
    }
  }
  for (const Part& child : part.parts) {
    if (auto text = body_walk(child, wanted)) return text;
  }
  return std::nullopt;
}

void attachments_walk(const Part& part, std::vector<Attachment>& out) {
  std::optional<std::string> cid;
  for (const Header& h : part.headers) {
    if (h.name == "Content-ID") {
      cid = h.value.substr(1, h.value.size() - 2);
      break;
    }
  }
  // A named part counts whatever its type; a nameless one needs a Content-ID and a type outside
  // text/, so an inline image is listed and an HTML body is not.
  if (!part.mimeType.starts_with("multipart/") &&
      (!part.filename.empty() || (cid && !part.mimeType.starts_with("text/")))) {
    Attachment a{part.filename, part.mimeType, std::nullopt, cid, std::nullopt, 0};
    if (part.body) {
      a.attachment_id = part.body->attachmentId;
      if (part.body->data) a.data = base::base64url_decode(*part.body->data);
      a.size = part.body->size;
    }
    out.push_back(std::move(a));
  }
  for (const Part& child : part.parts) attachments_walk(child, out);
}

}  // namespace gmail
