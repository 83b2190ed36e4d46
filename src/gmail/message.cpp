// The two forms a raw message travels in: a JSON message object and a multipart upload body.

#include "base/base64.h"
#include "base/text.h"
#include "gmail/gmail.h"

namespace gmail {
namespace {

// "--" B anywhere in the message could be read as the end of its part.
bool usable(std::string_view boundary, std::string_view raw) {
  std::string delimiter = "--" + std::string(boundary);
  return raw.find(delimiter) == std::string_view::npos;
}

std::string random_boundary() { return "zarvo-upload-" + base::hex(base::random_bytes(12)); }

}  // namespace

base::Json message_json(std::string_view raw, std::optional<std::string_view> thread_id) {
  base::Json message = base::Json::object();
  message["raw"] = base::base64url_encode(raw);
  if (thread_id) message["threadId"] = std::string(*thread_id);
  return message;
}

std::string upload_boundary(std::string_view raw) {
  if (usable(UPLOAD_BOUNDARY, raw)) return std::string(UPLOAD_BOUNDARY);
  for (;;) {
    std::string boundary = random_boundary();
    if (usable(boundary, raw)) return boundary;
  }
}

std::string upload_body(const base::Json& metadata, std::string_view raw,
                        std::string_view boundary) {
  const std::string json = base::dump_json(metadata);
  return base::multipart_related(
      boundary, {{"application/json; charset=UTF-8", json}, {"message/rfc822", raw}});
}

}  // namespace gmail
