// The Gmail REST client: one call core with one retry rule, the typed endpoints, and writing raw
// messages (JSON or multipart upload).
//
// Every failure is thrown as base::Error. An answer with a status that is not retried travels as
// a gmail::ApiError detail in the chain; a request that got no answer carries the HTTP client's
// base::TransportFailure. Access tokens never reach an error text or standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "gmail/endpoints.h"
#include "gmail/records.h"

namespace gmail {

// A Gmail answer that is neither successful nor retried.
struct ApiError : base::Detail {
  ApiError(uint16_t status, std::string body) : status(status), body(std::move(body)) {}
  uint16_t status;
  std::string body;  // the whole body as read (U+FFFD for bad bytes), empty when unreadable

  // "Gmail API {status}: {first 300 characters of the body}"
  std::string display() const;
};

// The error thrown for an ApiError: its display text as the message, the detail attached.
base::Error api_error(uint16_t status, std::string body);

// A status (with its body) that is worth asking again: 429, 5xx, or a rate-limited 403.
bool transient_status(uint16_t status, std::string_view body);

// A failure that should leave a queued change queued: no ApiError, or a transient status.
bool is_transient(const base::Error& error);

// How the retry loop waits and reports; real sleeps, random jitter and standard error by default,
// recorders in tests.
struct RetryHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::milliseconds()> jitter;  // added to status back-offs, 0..999 ms
  std::function<void(const std::string&)> log;        // one line, no newline
  RetryHooks();
};

// The retry rule around one "send an attempt" function, which answers the HTTP response or throws
// base::Error (with a TransportFailure when no answer came). Returns the first 2xx response with
// its body decoded lossily to UTF-8; throws the transport error or an ApiError otherwise.
base::HttpResponse send_with_retries(const std::function<base::HttpResponse()>& attempt, bool retry,
                                     const RetryHooks& hooks);

using Query = std::vector<std::pair<std::string, std::string>>;
using RequestStep = std::function<void(base::HttpRequest&)>;

// Request steps: query pairs form-encoded as the query string; a compact JSON body.
RequestStep with_query(Query query);
RequestStep with_json(base::Json body);

// Raw messages up to this many bytes go as Base64 inside JSON; larger ones are uploaded.
inline constexpr size_t JSON_LIMIT = 3'145'728;
inline constexpr std::string_view UPLOAD_BOUNDARY = "zarvo-upload-7d1f3a9c2b";
inline constexpr std::chrono::milliseconds UPLOAD_TIMEOUT{600'000};

// {"raw": URL-safe unpadded Base64 of the bytes, "threadId": when given}
base::Json message_json(std::string_view raw, std::optional<std::string_view> thread_id);

// UPLOAD_BOUNDARY, or a random one when the raw message holds a line that would end its part.
std::string upload_boundary(std::string_view raw);

// The multipart/related body: the metadata as compact JSON, then the raw message unchanged.
std::string upload_body(const base::Json& metadata, std::string_view raw,
                        std::string_view boundary = UPLOAD_BOUNDARY);

// A short-lived request context: the HTTP client and an access token. Read-only; any number of
// calls may run on it at once.
class Gmail {
 public:
  Gmail(base::HttpClient& client, std::string access_token, Endpoints endpoints = {},
        RetryHooks hooks = {});

  // The call core: `path` follows the API base and starts with "/"; `step` adds the call's
  // parameters to each attempt's request. T is base::Json or gmail::Thread.
  template <class T>
  T call_opts(std::string_view method, std::string_view path, const RequestStep& step,
              bool retry) const;

  template <class T = base::Json>
  T get(std::string_view path, const Query& query) const {
    return call_opts<T>("GET", path, with_query(query), true);
  }
  base::Json post(std::string_view path, const base::Json& body) const;

  // The thread; with `full` clear only the headers the store keeps. Text bodies stored apart are
  // fetched and filled in (one that is gone, 404, stays empty).
  Thread thread(std::string_view id, bool full) const;
  // (email address, history id); a missing member gives "".
  std::pair<std::string, std::string> profile() const;
  // Thread ids matching q (and the label), 100 a page, at most `limit`.
  std::vector<std::string> thread_ids(std::string_view q, std::optional<std::string_view> label,
                                      size_t limit) const;
  // Every message id matching q with all the labels, spam and trash included.
  std::vector<std::string> message_ids(std::string_view q,
                                       const std::vector<std::string>& label_ids) const;
  void modify(std::string_view thread_id, const std::vector<std::string>& add,
              const std::vector<std::string>& remove) const;
  // In chunks of 1,000 ids; the first failing chunk ends it.
  void batch_modify(const std::vector<std::string>& message_ids,
                    const std::vector<std::string>& add,
                    const std::vector<std::string>& remove) const;
  void patch_label(std::string_view label_id, const base::Json& body) const;

  // Writes a raw message: as JSON up to JSON_LIMIT bytes, else as a multipart upload. `wrap`
  // turns the message object (or the upload metadata) into the request's JSON. Retried after
  // server and network failures only when the method is not POST.
  base::Json write_message(std::string_view method, std::string_view path, std::string_view raw,
                           std::optional<std::string_view> thread_id,
                           const std::function<base::Json(base::Json)>& wrap) const;
  // POST /drafts without a draft id, PUT /drafts/{id} with one.
  base::Json save_draft(std::optional<std::string_view> draft_id, std::string_view raw,
                        std::optional<std::string_view> thread_id) const;
  base::Json send_draft(std::string_view draft_id, std::string_view raw,
                        std::optional<std::string_view> thread_id) const;
  base::Json send(std::string_view raw, std::optional<std::string_view> thread_id) const;
  // DELETE /drafts/{id}, retried like every request that is not a POST.
  void delete_draft(std::string_view draft_id) const;

 private:
  base::HttpResponse exchange(std::string_view method, const std::string& url,
                              const RequestStep& step, bool retry) const;

  base::HttpClient& client_;
  std::string token_;
  Endpoints endpoints_;
  RetryHooks hooks_;
};

extern template base::Json Gmail::call_opts<base::Json>(std::string_view, std::string_view,
                                                        const RequestStep&, bool) const;
extern template Thread Gmail::call_opts<Thread>(std::string_view, std::string_view,
                                                const RequestStep&, bool) const;

}  // namespace gmail
