// The call core's retry rule, its error and the transient-failure test.

#include <cstdio>
#include <thread>

#include "base/text.h"
#include "base/utf8.h"
#include "gmail/gmail.h"

namespace gmail {
namespace {

// The first letter is left out so that one search finds both "rateLimitExceeded" and
// "userRateLimitExceeded".
constexpr std::string_view kRateLimitMarker = "ateLimitExceeded";
constexpr size_t kDisplayedBody = 300;
constexpr size_t kLoggedBody = 200;
constexpr uint32_t kMaxNetworkRetries = 3;
constexpr uint32_t kMaxStatusRetries = 6;

// Time-outs and failures to reach the server; anything later (a reset mid-answer, a bad
// certificate) is not worth repeating.
bool worth_reconnecting(const base::TransportFailure& failure) {
  return failure.timed_out || failure.connect_failed();
}

// Doubles with each retry. The caller counts the retry first, so the pauses start at backoff(1) =
// 1000 ms and reach backoff(6) = 32000 ms.
std::chrono::milliseconds backoff(uint32_t n) {
  return std::chrono::milliseconds(int64_t{500} << n);
}

// Two random bytes make 0 to 65535, reduced to 0 to 999 ms: bytes 1 and 4 give 1025, so 25 ms.
// Without random bytes the retry goes ahead with no jitter.
std::chrono::milliseconds random_jitter() {
  std::string bytes;
  try {
    bytes = base::random_bytes(2);
  } catch (const base::Error&) {
    return std::chrono::milliseconds(0);
  }
  // The cast keeps bytes above 0x7F from turning negative where char is signed.
  auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return std::chrono::milliseconds((b(0) | b(1) << 8) % 1000);
}

void log_line(const std::string& line) {
  // One write per line, so concurrent calls do not interleave.
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

std::string ApiError::display() const {
  std::string text = "Gmail API " + std::to_string(status) + ": ";
  text += base::first_chars(body, kDisplayedBody);
  return text;
}

// The error's text is cut short, but the attached ApiError keeps the whole body, which
// is_transient searches later. The text must be built before detail is moved away.
base::Error api_error(uint16_t status, std::string body) {
  auto detail = std::make_shared<ApiError>(status, std::move(body));
  std::string message = detail->display();
  return base::Error(std::move(message), std::move(detail));
}

bool transient_status(uint16_t status, std::string_view body) {
  return status == 429 || status >= 500 ||
         (status == 403 && body.find(kRateLimitMarker) != std::string_view::npos);
}

// An error that carries no ApiError counts as transient, whatever its cause.
bool is_transient(const base::Error& error) {
  const auto* api = error.find<ApiError>();
  return api == nullptr || transient_status(api->status, api->body);
}

RetryHooks::RetryHooks()
    : sleep([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }),
      jitter(random_jitter),
      log(log_line) {}

// Both kinds of failure share the counter n, so after three status retries a time-out is thrown at
// once, while a 503 may still be tried three more times.
base::HttpResponse send_with_retries(const std::function<base::HttpResponse()>& attempt, bool retry,
                                     const RetryHooks& hooks) {
  uint32_t n = 0;  // retries so far, of either kind
  for (;;) {
    base::HttpResponse response;
    try {
      response = attempt();
    } catch (const base::Error& error) {
      const auto* failure = error.find<base::TransportFailure>();
      if (!retry || failure == nullptr || !worth_reconnecting(*failure) ||
          n >= kMaxNetworkRetries) {
        throw;
      }
      ++n;
      hooks.log("gmail retry " + std::to_string(n) + " after network error: " + error.text());
      hooks.sleep(backoff(n));
      continue;
    }
    // Done before the body is returned, searched, logged or put into an error, so each of these
    // gets valid UTF-8.
    if (!base::is_valid_utf8(response.body)) response.body = base::utf8_lossy(response.body);
    if (response.status >= 200 && response.status <= 299) return response;

    const auto status = static_cast<uint16_t>(response.status);
    // With retry false, a 429 or a rate-limited 403 is still repeated, but a 5xx is not, since the
    // server may already have acted on the request.
    if (transient_status(status, response.body) && (retry || status <= 499) &&
        n < kMaxStatusRetries) {
      ++n;
      hooks.log(
          "gmail retry " + std::to_string(n) + " after " + std::to_string(status) + ": " +
          std::string(base::first_chars(base::without_white_space(response.body), kLoggedBody)));
      hooks.sleep(backoff(n) + hooks.jitter());
      continue;
    }
    throw api_error(status, std::move(response.body));
  }
}

}  // namespace gmail
