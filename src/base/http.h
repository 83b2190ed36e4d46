// The HTTP client over libcurl: TLS peer verification on, proxies from the environment as curl
// reads them (loopback addresses always go direct), no redirects followed, connections reused
// across requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // complete, query included
  HttpHeaders headers;
  std::string body;  // sent as is; set the Content-Type header to match
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // The most body bytes taken; a longer answer is cut off and throws with BodyTooLarge.
  std::optional<size_t> max_body;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;  // raw bytes as received
};

// Attached to the error of a request that got no HTTP answer (refused, reset, timed out, ...).
struct TransportFailure : Detail {
  TransportFailure(int curl_code, bool timed_out) : curl_code(curl_code), timed_out(timed_out) {}
  int curl_code;
  bool timed_out;
  // The connection was never established: the host or proxy did not resolve, the connection was
  // refused or unreachable, or the TLS handshake failed.
  bool connect_failed() const;
};

// Attached to the error of an answer whose body was longer than the request's max_body.
struct BodyTooLarge : Detail {
  explicit BodyTooLarge(size_t limit) : limit(limit) {}
  size_t limit;
};

class HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
  };

  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const Options& options() const { return options_; }

  // Sends the request and answers whatever status came back. A request without an HTTP answer
  // throws base::Error carrying a TransportFailure; its text is curl's and never holds request
  // headers or bodies. A header name or value with CR, LF or NUL is refused before sending.
  // Safe to call from many threads at once.
  HttpResponse send(const HttpRequest& request);

 private:
  struct Pool;
  Options options_;
  Pool* pool_;
};

// application/x-www-form-urlencoded: unreserved bytes kept, a blank as "+", the rest as %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Reads application/x-www-form-urlencoded text: "&"-separated pieces in order, empty ones skipped,
// each split at its first "=" (none: an empty value); "+" is a blank and valid %XX escapes are
// their bytes, anything else stays as it is. The bytes come back as decoded, UTF-8 or not.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text);

// Percent-encodes text as one path segment: only unreserved bytes (RFC 3986) stay as they are,
// and the dot segments "." and ".." have their dots encoded too.
std::string encode_path_segment(std::string_view text);

// Percent-encodes a query value (a blank as "%20").
std::string encode_query_value(std::string_view text);

// One part of a multipart/related body.
struct MultipartPart {
  std::string_view content_type;
  std::string_view body;
};

// The multipart/related body of the parts: each "--boundary", its Content-Type header, a blank
// line and its bytes, then the closing "--boundary--" line; lines end in CR LF. Throws
// base::Error when a part holds the delimiter, which would cut that part short.
std::string multipart_related(std::string_view boundary, const std::vector<MultipartPart>& parts);

// The standard reason phrase of a status code ("Not Found"), or "" when there is none.
std::string_view reason_phrase(long status);

}  // namespace base
