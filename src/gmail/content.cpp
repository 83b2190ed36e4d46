/*
 * Pulls bodies, attachments and stored text out of a message's part tree by handing one
 * depth-first walk a different visitor for each job. The visitor's answer steers the walk: go into
 * the part's children, pass over them, or end the whole search. Header lookups feed the visitors,
 * giving the charset that decodes a body and the content id that can turn an unnamed part into an
 * attachment.
 */
#include "gmail/content.h"

#include "base/text.h"

#include <charconv>

#include "base/base64.h"
#include "base/error.h"
#include "gmail/charset.h"

namespace gmail {
namespace {

const Header* first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (base::equal_ignoring_ascii_case(h.name, name)) return &h;
  }
  return nullptr;
}

std::optional<std::string> content_id(const std::vector<Header>& headers) {
  const Header* h = first_header(headers, "content-id");
  if (!h) return std::nullopt;
  // White space goes first, so the brackets are at the ends when they are stripped: " <a@b> "
  // gives "a@b", and "<>" counts as no id.
  std::string_view id = base::trim_chars(base::trim_white_space(h->value), "<>");
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

enum class Next { children, siblings, stop };

// Visits the tree depth-first, each part before its children, down to kMaxPartDepth levels.
// Answers false once `visit` has stopped the walk.
template <class P, class F>
bool walk(P& part, const F& visit, int level = 1) {
  // A siblings answer returns true without descending, so the caller's loop moves on to the next
  // child; only stop returns false, which ends every enclosing loop too.
  Next next = visit(part);
  if (next == Next::stop) return false;
  if (next == Next::children && level < kMaxPartDepth) {
    for (auto& child : part.parts) {
      if (!walk(child, visit, level + 1)) return false;
    }
  }
  return true;
}

}  // namespace

int64_t date_ms(const Message& message) {
  return base::parse_int64(message.internalDate).value_or(0);
}

std::optional<std::string> decode_data(std::string_view data) {
  try {
    return base::base64url_decode(data);
  } catch (const base::Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> charset(const std::vector<Header>& headers) {
  const Header* h = first_header(headers, "content-type");
  if (!h) return std::nullopt;
  std::string_view rest = h->value;
  for (;;) {
    size_t semicolon = rest.find(';');
    // With no semicolon left, substr takes the whole rest, so the last parameter is still examined
    // before the loop gives up.
    std::string_view piece = rest.substr(0, semicolon);
    size_t equals = piece.find('=');
    if (equals != std::string_view::npos &&
        base::equal_ignoring_ascii_case(base::trim_white_space(piece.substr(0, equals)),
                                        "charset")) {
      return std::string(base::trim_chars(base::trim_white_space(piece.substr(equals + 1)), "\""));
    }
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

std::optional<std::string> body_walk(const Part& part, std::string_view wanted) {
  std::optional<std::string> text;
  walk(part, [&](const Part& p) {
    // A named part is an attachment even when its type matches, yet its children are still
    // searched.
    if (p.mimeType != wanted || !p.filename.empty()) return Next::children;
    // A match without usable content leaves the search to the next sibling.
    if (!p.body || !p.body->data) return Next::siblings;
    std::optional<std::string> bytes = decode_data(*p.body->data);
    if (!bytes) return Next::siblings;
    std::optional<std::string> label = charset(p.headers);
    text = decode_text(*bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
    return Next::stop;
  });
  return text;
}

void attachments_walk(const Part& part, std::vector<Attachment>& out) {
  walk(part, [&](const Part& p) {
    if (p.mimeType.starts_with("multipart/")) return Next::children;
    std::optional<std::string> cid = content_id(p.headers);
    // Without a filename, a part counts only if it has a content id and is not text: an inline
    // image/png qualifies, a text/html body does not.
    if (p.filename.empty() && !(cid && !p.mimeType.starts_with("text/"))) return Next::children;
    Attachment& a = out.emplace_back();
    a.filename = p.filename;
    a.mime = p.mimeType;
    a.content_id = std::move(cid);
    if (p.body) {
      a.attachment_id = p.body->attachmentId;
      // Data that fails to decode leaves a.data empty, but the attachment stays listed with its
      // name and size.
      if (p.body->data) a.data = decode_data(*p.body->data);
      a.size = p.body->size;
    }
    // An attached part (a forwarded message) can hold attachments of its own.
    return Next::children;
  });
}

void stored_text(Part& part, std::vector<Body*>& out) {
  walk(part, [&](Part& p) {
    if (p.filename.empty() && p.mimeType.starts_with("text/") && p.body && !p.body->data &&
        p.body->attachmentId) {
      // The pointer leads into the caller's tree, so it holds only while no part is added, moved
      // or removed.
      out.push_back(&*p.body);
    }
    return Next::children;
  });
}

}  // namespace gmail
