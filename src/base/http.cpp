/*
 * Sends HTTP requests through libcurl and provides the encoders and decoders for forms, URLs and
 * multipart bodies that go with them. send builds the header list, leases an easy handle from the
 * pool, sets its options and lets the callbacks fill the response while curl runs. An answer of
 * any status is returned, while a transfer that fails or exceeds the body limit throws with a
 * typed detail. The pool is the state that concurrent requests share, and its mutex guards the
 * list of idle handles.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace base {

namespace {

// Idle easy handles kept per client; each keeps its own live connections.
constexpr size_t kMaxIdleHandles = 16;

// Loopback never goes through a proxy: a local model server or a test fake must be reached
// directly even when the environment names a proxy.
constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";

// What surrounds a header's name and value.
constexpr std::string_view kHeaderSpace = " \t\r\n";

void init_curl_once() {
  // A local static is initialised once even when several threads arrive together. A failure is
  // remembered too, so each later call throws again without a retry.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw Error(std::string("couldn't initialise libcurl: ") + curl_easy_strerror(code));
  }
}

// The environment's no-proxy list, read in curl's own order, plus loopback.
std::string no_proxy_list() {
  // A variable that is set but empty still counts as found, so NO_PROXY is then not consulted.
  const char* env = std::getenv("no_proxy");
  if (!env) env = std::getenv("NO_PROXY");
  std::string list = env ? env : "";
  // curl takes "*" as "no proxy for any host" only when it stands alone, so nothing may be
  // appended to it.
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += kLoopback;
  return list;
}

void check_header_text(std::string_view name, std::string_view text) {
  // The length of 3 is given because the literal contains a NUL, at which a plain C string would
  // end.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw Error("invalid HTTP header " + std::string(name) +
                ": it contains a line break or a NUL byte");
  }
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equal_ignoring_ascii_case(h.first, name); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw Error("out of memory building HTTP headers");
  // curl returns the head of the list, which is the same pointer once the list has an entry.
  // Without the release, reset would free the list it has just been given.
  list.release();
  list.reset(grown);
}

Slist header_list(const HttpRequest& request, bool sends_body) {
  Slist list;
  for (const auto& [name, value] : request.headers) {
    check_header_text(name, name);
    check_header_text(name, value);
    // "Name;" is curl's form for a header with an empty value ("Name:" would remove it).
    append(list, value.empty() ? name + ";" : name + ": " + value);
  }
  // curl would add a form content type to every body and hold large bodies for a
  // "100 Continue" round trip; neither is wanted.
  if (sends_body && !has_header(request.headers, "Content-Type")) append(list, "Content-Type:");
  // A name with a colon and no value tells curl to leave out the header it would add by itself. A
  // header set by the caller is kept.
  if (!has_header(request.headers, "Expect")) append(list, "Expect:");
  return list;
}

struct BodySink {
  std::string& body;
  size_t limit;
  bool over = false;
};

// Takes a chunk whole or not at all: with a limit of 10 and 8 bytes stored, a chunk of 3 is
// refused and the body stays at 8. The body never grows past the limit, so the subtraction cannot
// wrap around.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  if (size * count > sink.limit - sink.body.size()) {
    sink.over = true;
    return 0;  // curl stops the transfer
  }
  sink.body.append(data, size * count);
  return size * count;
}

// curl calls this once for each complete header line. Lines without a colon, such as the blank one
// that ends the headers, add nothing, and returning the full size tells curl to go on.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<HttpHeaders*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (1xx) came before, so start over.
    headers.clear();
  } else if ((line.starts_with(' ') || line.starts_with('\t')) && !headers.empty()) {
    // An obsolete folded continuation of the previous header.
    const auto more = trim_chars(line, kHeaderSpace);
    // The pieces are joined by one blank: "A: b" followed by a line "\tc" gives the value "b c".
    if (!more.empty()) headers.back().second.append(" ").append(more);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value may contain colons itself: "X: a:b" gives "X"
    // and "a:b".
    headers.emplace_back(std::string(trim_chars(line.substr(0, colon), kHeaderSpace)),
                         std::string(trim_chars(line.substr(colon + 1), kHeaderSpace)));
  }
  return size * count;
}

long curl_ms(std::chrono::milliseconds ms) {
  // curl reads 0 as "no time-out".
  return std::max<long>(1, static_cast<long>(ms.count()));
}

}  // namespace

// A time-out while connecting has its own curl code and answers false here; timed_out tells of it.
bool TransportFailure::connect_failed() const {
  switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// Easy handles are not thread-safe, so each request leases one for itself; a returned handle
// keeps its live connections for the next request.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  // Frees the idle handles only, so each lease must have ended before the pool goes.
  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // Takes the handle returned last, whose connections are the likeliest to be still open.
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    // Created outside the lock, so other threads can take and return handles meanwhile.
    CURL* handle = curl_easy_init();
    if (!handle) throw Error("couldn't create a libcurl handle");
    return handle;
  }

  void give(CURL* handle) {
    // Drops every option, so nothing points at the finished request's buffers any more.
    curl_easy_reset(handle);
    {
      std::lock_guard lock(mutex);
      // This bounds the idle handles, not the requests in flight: 20 at once use 20 handles, and
      // if none is taken again, the last 4 returned are cleaned up along with their connections.
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  // Returns the handle however the request ends, including the throws after the transfer.
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool), handle_(pool.take()) {}
    ~Lease() { pool_.give(handle_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

   private:
    Pool& pool_;
    CURL* handle_;
  };
};

HttpClient::HttpClient(Options options) : options_(options) {
  // Runs before the pool is allocated, so a failure here leaves nothing to free.
  init_curl_once();
  pool_ = new Pool;
}

HttpClient::~HttpClient() { delete pool_; }

HttpResponse HttpClient::send(const HttpRequest& request) {
  // Methods other than GET and DELETE send a body even when it is empty, so a bare POST goes out
  // with length 0. GET and DELETE send one only if it has bytes.
  const bool sends_body =
      !request.body.empty() || (request.method != "GET" && request.method != "DELETE");
  const Slist headers = header_list(request, sends_body);
  const std::string no_proxy = no_proxy_list();
  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};

  // Declared after everything the handle points at, so it is reset before they go.
  Pool::Lease lease(*pool_);
  CURL* h = lease.get();

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  // Keeps curl from using signals for its time-outs, which would be unsafe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // Without this, the headers of a proxy's answer to CONNECT would reach on_header as well.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, curl_ms(options_.connect_timeout));
  // This limit spans the whole transfer, connecting included.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   curl_ms(request.timeout.value_or(options_.total_timeout)));

  if (sends_body) {
    // POSTFIELDS does not copy: the request outlives the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // With the size set explicitly, the body may contain NUL bytes; otherwise curl would measure
    // it as a C string.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // The two modes above already imply POST and GET. Another method replaces just the word in the
  // request line: a DELETE without a body runs as a GET, a PATCH as a POST.
  if (request.method != (sends_body ? "POST" : "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  // Without max_body the limit is the longest possible string, so in practice it does not apply.
  BodySink sink{response.body, request.max_body.value_or(std::string().max_size())};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  const CURLcode code = curl_easy_perform(h);
  // Must come before the check of code: refusing a chunk also makes curl report a write error,
  // which would otherwise be thrown as a TransportFailure.
  if (sink.over) {
    throw Error("the answer is longer than " + std::to_string(sink.limit) + " bytes",
                std::make_shared<BodyTooLarge>(sink.limit));
  }
  if (code != CURLE_OK) {
    // curl's buffer holds the more specific text but can stay empty, in which case the general
    // text of the code is used.
    throw Error(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)),
                std::make_shared<TransportFailure>(code, code == CURLE_OPERATION_TIMEDOUT));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {

// Compares ranges directly because the answer must not depend on the locale, as isalnum's can.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: "é" (C3 A9)
// becomes "%C3%A9". The unsigned cast keeps the shift from giving a negative index for such bytes.
void percent_encode(std::string& out, std::string_view text, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // After the first field the output holds at least "=", so this test separates fields even if
    // that field's name and value are empty.
    if (!out.empty()) out += '&';
    percent_encode(out, name, true);
    out += '=';
    // A separator inside a value is escaped, so it cannot split the field: "a b" with "c&d" is
    // written "a+b=c%26d".
    percent_encode(out, value, true);
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Goes over the text once and does not look at its own output again, so "%2541" gives "%41" and
// not "A". A cut-off escape such as "%4" at the end is kept as it stands.
std::string form_unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    // Pieces are split before they are unescaped, so an escaped "&" or "=" stays part of its name
    // or value. "a=1&&b" gives a with "1" and b with an empty value.
    const size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    pairs.emplace_back(form_unescape(piece.substr(0, eq)),
                       eq == std::string_view::npos ? "" : form_unescape(piece.substr(eq + 1)));
  }
  return pairs;
}

std::string encode_path_segment(std::string_view text) {
  // "." and ".." are dot segments that URL parsers remove along with the segment before them.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  // The slash is not unreserved, so "a/b" becomes "a%2Fb" and remains a single segment.
  return encode_query_value(text);
}

std::string encode_query_value(std::string_view text) {
  std::string out;
  percent_encode(out, text, false);
  return out;
}

std::string multipart_related(std::string_view boundary, const std::vector<MultipartPart>& parts) {
  const std::string delimiter = "--" + std::string(boundary);
  // The 4 is the "--" and CR LF that follow the last delimiter.
  size_t size = delimiter.size() + 4;
  for (const auto& part : parts) {
    // A part is read up to the first line that begins with the delimiter.
    if (part.body.starts_with(delimiter) ||
        part.body.find("\n" + delimiter) != std::string_view::npos) {
      throw Error("a multipart part contains its boundary");
    }
    // The 22 is the fixed text around a part: 16 for the line break and "Content-Type: ", 4 for
    // the blank line and 2 for the closing line break. It must change with the appends below for
    // the reservation to stay exact.
    size += delimiter.size() + part.content_type.size() + part.body.size() + 22;
  }
  std::string out;
  out.reserve(size);
  for (const auto& part : parts) {
    out.append(delimiter).append("\r\nContent-Type: ").append(part.content_type);
    out.append("\r\n\r\n").append(part.body).append("\r\n");
  }
  out.append(delimiter).append("--\r\n");
  return out;
}

std::string_view reason_phrase(long status) {
  struct Phrase {
    long status;
    std::string_view text;
  };
  // The standard phrases of the IANA status code registry, in order of code.
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The binary search relies on ascending codes, so a new phrase has to go in at its place.
  const auto it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                                   [](const Phrase& p, long s) { return p.status < s; });
  // lower_bound finds the first code not below the status: 306 stops at 307, which differs, and
  // 999 reaches the end, so both give an empty view.
  return it != std::end(kPhrases) && it->status == status ? it->text : std::string_view();
}

}  // namespace base
