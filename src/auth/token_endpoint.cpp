/*
 * Holds the token endpoint's shared steps: posting a form, reading the answer without leaking it
 * into errors, and dating the token's expiry.
 */
#include "auth/token_endpoint.h"

#include <algorithm>

#include "base/error.h"

namespace auth {

base::HttpResponse post_token_form(base::HttpClient& http, const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& form) {
  base::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = base::form_encode(form);
  return http.send(request);
}

gmail::TokenResponse read_token_answer(std::string_view body) {
  try {
    return gmail::read<gmail::TokenResponse>(body);
  } catch (const base::Error&) {
    // The reader's text can quote what it read, and that may be a token.
    throw base::Error("the token endpoint's answer isn't a valid token response");
  }
}

// The token counts as expired a minute early: 3600 gives 3540 seconds after arrival. Lifetimes
// under 60 are raised to 60 first, so 30 gives the arrival time itself, where the unsigned
// subtraction would otherwise wrap round.
std::chrono::system_clock::time_point expiry_after(std::chrono::system_clock::time_point arrived,
                                                   uint64_t expires_in) {
  return arrived + std::chrono::seconds(std::max<uint64_t>(expires_in, 60) - 60);
}

}  // namespace auth
