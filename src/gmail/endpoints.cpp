// The typed operations: threads, the profile, id lists, label changes and writing messages.
#include <algorithm>

#include "gmail/content.h"
#include "gmail/gmail.h"

namespace gmail {
namespace {

// Ids go into paths as one percent-encoded segment, so no id can reach another endpoint.
std::string segment(std::string_view id) { return base::encode_path_segment(id); }

// Gives none alike for a value that is no object, a missing key and a member of another type, so
// callers need no checks of their own on an answer's shape.
std::optional<std::string> text_member(const base::Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The "id" texts of the list under `key`, in order; other elements are skipped.
void collect_ids(const base::Json& page, const char* key, std::vector<std::string>& out) {
  if (!page.is_object()) return;
  auto list = page.find(key);
  if (list == page.end() || !list->is_array()) return;
  for (const auto& item : *list) {
    if (auto id = text_member(item, "id")) out.push_back(std::move(*id));
  }
}

// The token of the next page; an empty one ends the paging like a missing one, since asking
// again without a token would start over from the first page.
std::optional<std::string> next_page(const base::Json& page) {
  auto token = text_member(page, "nextPageToken");
  if (token && token->empty()) return std::nullopt;
  return token;
}

// Both lists are always sent, as arrays, also when empty.
void add_label_changes(base::Json& body, const std::vector<std::string>& add,
                       const std::vector<std::string>& remove) {
  body["addLabelIds"] = base::Json(add);
  body["removeLabelIds"] = base::Json(remove);
}

constexpr size_t kBatchChunk = 1000;

}  // namespace

// Works in two passes: the typed read fills the thread, then stored_text lists the bodies that
// came without data and each of them costs one more request. The fetched data is still Base64, in
// the same form as inline data, so decode_data handles both alike.
Thread Gmail::thread(std::string_view id, bool full) const {
  Query query;
  if (full) {
    query = {{"format", "full"}};
  } else {
    query = {{"format", "metadata"}};
    for (const char* header :
         {"Subject", "From", "To", "Cc", "Reply-To", "Message-ID", "References"}) {
      // The key is repeated, one pair for each header, which is why Query is a list of pairs and
      // not a map.
      query.emplace_back("metadataHeaders", header);
    }
  }
  Thread thread = get<Thread>("/threads/" + segment(id), query);
  for (auto& message : thread.messages) {
    if (!message.payload) continue;
    std::vector<Body*> bodies;
    // The pointers lead into thread.messages, so the loop below may fill in bodies but must not
    // add or remove messages or parts.
    stored_text(*message.payload, bodies);
    for (Body* body : bodies) {
      if (!body->attachmentId) continue;
      try {
        auto answer =
            get("/messages/" + segment(message.id) + "/attachments/" + segment(*body->attachmentId),
                {});
        // An answer without a text "data" member leaves the body without data, and body_walk later
        // passes over such a part.
        body->data = text_member(answer, "data");
      } catch (const base::Error& error) {
        const auto* api = error.find<ApiError>();
        // Only a 404 is swallowed. With no ApiError in the chain the request got no proper answer,
        // and that, like another status, is rethrown and fails the whole thread rather than
        // returning one with silent gaps.
        if (api == nullptr || api->status != 404) throw;
      }
    }
  }
  return thread;
}

std::pair<std::string, std::string> Gmail::profile() const {
  auto answer = get("/profile", {});
  return {text_member(answer, "emailAddress").value_or(""),
          text_member(answer, "historyId").value_or("")};
}

std::vector<std::string> Gmail::thread_ids(std::string_view q,
                                           std::optional<std::string_view> label,
                                           size_t limit) const {
  std::vector<std::string> ids;
  std::optional<std::string> token;
  // A limit of 0 sends no request at all. The page size is fixed at 100, so with full pages a
  // limit of 250 takes three requests, collects 300 ids and is cut back to 250 after the loop.
  while (ids.size() < limit) {
    Query query = {{"q", std::string(q)}, {"maxResults", "100"}};
    if (label) query.emplace_back("labelIds", std::string(*label));
    if (token) query.emplace_back("pageToken", *token);
    auto page = get("/threads", query);
    collect_ids(page, "threads", ids);
    token = next_page(page);
    if (!token) break;
  }
  if (ids.size() > limit) ids.resize(limit);
  return ids;
}

// Has no limit: the loop runs until a page comes without a usable token, and at least one request
// is made. A page that throws loses the ids collected so far, so the caller gets the full list or
// an error.
std::vector<std::string> Gmail::message_ids(std::string_view q,
                                            const std::vector<std::string>& label_ids) const {
  std::vector<std::string> ids;
  std::optional<std::string> token;
  do {
    Query query = {{"q", std::string(q)}, {"maxResults", "500"}, {"includeSpamTrash", "true"}};
    for (const auto& label : label_ids) query.emplace_back("labelIds", label);
    if (token) query.emplace_back("pageToken", *token);
    auto page = get("/messages", query);
    collect_ids(page, "messages", ids);
    token = next_page(page);
  } while (token);
  return ids;
}

void Gmail::modify(std::string_view thread_id, const std::vector<std::string>& add,
                   const std::vector<std::string>& remove) const {
  base::Json body = base::Json::object();
  add_label_changes(body, add, remove);
  post("/threads/" + segment(thread_id) + "/modify", body);
}

void Gmail::batch_modify(const std::vector<std::string>& message_ids,
                         const std::vector<std::string>& add,
                         const std::vector<std::string>& remove) const {
  // Sends nothing for an empty list. With 2,500 ids the ranges are 0 to 1000, 1000 to 2000 and
  // 2000 to 2500, the end being exclusive. Chunks are separate requests, so those already accepted
  // stay applied when a later one throws.
  for (size_t start = 0; start < message_ids.size(); start += kBatchChunk) {
    const size_t end = std::min(start + kBatchChunk, message_ids.size());
    base::Json body = base::Json::object();
    body["ids"] = base::Json(
        std::vector<std::string>(message_ids.begin() + start, message_ids.begin() + end));
    add_label_changes(body, add, remove);
    post("/messages/batchModify", body);
  }
}

void Gmail::patch_label(std::string_view label_id, const base::Json& body) const {
  // The final true asks for retries, so the body should give values to set, which have the same
  // effect when sent twice.
  call_opts<base::Json>("PATCH", "/labels/" + segment(label_id), with_json(body), true);
}

base::Json Gmail::save_draft(std::optional<std::string_view> draft_id, std::string_view raw,
                             std::optional<std::string_view> thread_id) const {
  // Nests the message one level down, as {"message": {"raw": ...}}, the shape shared by creating
  // and replacing a draft.
  auto wrap = [](base::Json message) {
    base::Json draft = base::Json::object();
    draft["message"] = std::move(message);
    return draft;
  };
  // The method also decides about retries in write_message: the PUT names its draft and can be
  // repeated, while a repeated POST could leave a second draft behind.
  if (draft_id) return write_message("PUT", "/drafts/" + segment(*draft_id), raw, thread_id, wrap);
  return write_message("POST", "/drafts", raw, thread_id, wrap);
}

base::Json Gmail::send_draft(std::string_view draft_id, std::string_view raw,
                             std::optional<std::string_view> thread_id) const {
  return write_message("POST", "/drafts/send", raw, thread_id, [&](base::Json message) {
    base::Json draft = base::Json::object();
    // The draft is named in the JSON and not in the path, so the id goes in as it is, without
    // percent-encoding. The lambda holds draft_id by reference and must run before this call
    // returns.
    draft["id"] = std::string(draft_id);
    draft["message"] = std::move(message);
    return draft;
  });
}

base::Json Gmail::send(std::string_view raw, std::optional<std::string_view> thread_id) const {
  // The message object is already the whole request here, so wrap hands it back unchanged.
  return write_message("POST", "/messages/send", raw, thread_id,
                       [](base::Json message) { return message; });
}

void Gmail::delete_draft(std::string_view draft_id) const {
  // The null step means the call adds neither a query nor a body.
  call_opts<base::Json>("DELETE", "/drafts/" + segment(draft_id), nullptr, true);
}

}  // namespace gmail
