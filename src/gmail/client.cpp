// The call core: URL, bearer header, retries, and decoding the answer.
#include <type_traits>

#include "base/text.h"
#include "gmail/gmail.h"

namespace gmail {
namespace {

// The type picks the parser: base::Json gets the parsed tree, while other types go through
// read<T>.
template <class T>
T decode(const std::string& body) {
  // An answer with no content is parsed as the JSON text "null", so the parser never sees blank
  // input.
  std::string_view text = base::is_blank(body) ? std::string_view("null") : std::string_view(body);
  if constexpr (std::is_same_v<T, base::Json>) {
    return base::parse_json(text);
  } else {
    return read<T>(text);
  }
}

// "{base}/gmail/v1/users/me{path}" and "{base}/upload/gmail/v1/users/me{path}"
std::string api_url(const Endpoints& endpoints, std::string_view path) {
  // Plain concatenation: the path must bring its own leading slash, as in "/drafts", and any query
  // is added later by a step.
  return endpoints.gmail_base + "/gmail/v1/users/me" + std::string(path);
}
std::string upload_url(const Endpoints& endpoints, std::string_view path) {
  return endpoints.gmail_base + "/upload/gmail/v1/users/me" + std::string(path);
}

}  // namespace

// The step owns its copy of the query, so it can run once per attempt after the caller's arguments
// are gone.
RequestStep with_query(Query query) {
  return [query = std::move(query)](base::HttpRequest& request) {
    if (query.empty()) return;
    // A URL without a query gets "?a=b"; one already ending in "?x=1" becomes "?x=1&a=b".
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    request.url += base::form_encode(query);
  };
}

RequestStep with_json(base::Json body) {
  // The JSON is serialized once, here; each attempt then copies the same text.
  return [text = base::dump_json(body)](base::HttpRequest& request) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = text;
  };
}

Gmail::Gmail(base::HttpClient& client, std::string access_token, Endpoints endpoints,
             RetryHooks hooks)
    : client_(client),
      token_(std::move(access_token)),
      endpoints_(std::move(endpoints)),
      hooks_(std::move(hooks)) {}

base::HttpResponse Gmail::exchange(std::string_view method, const std::string& url,
                                   const RequestStep& step, bool retry) const {
  // Each attempt builds its request afresh from the same URL, parameters and token.
  return send_with_retries(
      [&] {
        // Steps append to the URL and headers, so a request reused across attempts would carry
        // them twice.
        base::HttpRequest request;
        request.method = std::string(method);
        request.url = url;
        if (step) step(request);
        request.headers.emplace_back("authorization", "Bearer " + token_);
        return client_.send(request);
      },
      retry, hooks_);
}

template <class T>
T Gmail::call_opts(std::string_view method, std::string_view path, const RequestStep& step,
                   bool retry) const {
  return decode<T>(exchange(method, api_url(endpoints_, path), step, retry).body);
}

// The template body lives in this source file, so each result type used from other files needs an
// explicit instantiation here.
template base::Json Gmail::call_opts<base::Json>(std::string_view, std::string_view,
                                                 const RequestStep&, bool) const;
template Thread Gmail::call_opts<Thread>(std::string_view, std::string_view, const RequestStep&,
                                         bool) const;

// Retries are on although the method is POST, so use this only for calls that may be repeated;
// write_message turns them off for POST.
base::Json Gmail::post(std::string_view path, const base::Json& body) const {
  return call_opts<base::Json>("POST", path, with_json(body), true);
}

base::Json Gmail::write_message(std::string_view method, std::string_view path,
                                std::string_view raw, std::optional<std::string_view> thread_id,
                                const std::function<base::Json(base::Json)>& wrap) const {
  // Creating drafts and sending must not go out twice after an answer that may have been acted on.
  const bool retry = method != "POST";
  // The limit is compared with the raw message, before message_json and wrap; exactly JSON_LIMIT
  // bytes still goes as JSON.
  if (raw.size() <= JSON_LIMIT) {
    return call_opts<base::Json>(method, path, with_json(wrap(message_json(raw, thread_id))),
                                 retry);
  }
  base::Json metadata = base::Json::object();
  if (thread_id) metadata["threadId"] = std::string(*thread_id);
  // The body and the Content-Type header must carry this same boundary, or the parts cannot be
  // split.
  const std::string boundary = upload_boundary(raw);
  const std::string body = upload_body(wrap(std::move(metadata)), raw, boundary);
  const RequestStep query = with_query({{"uploadType", "multipart"}});
  // Captures locals by reference, which holds because exchange finishes before this function
  // returns; the step must not be stored.
  const RequestStep step = [&](base::HttpRequest& request) {
    query(request);
    request.headers.emplace_back("Content-Type", "multipart/related; boundary=" + boundary);
    request.body = body;
    request.timeout = UPLOAD_TIMEOUT;
  };
  // Calls exchange directly because call_opts would build the ordinary API URL instead of the
  // upload one.
  return decode<base::Json>(exchange(method, upload_url(endpoints_, path), step, retry).body);
}

}  // namespace gmail
