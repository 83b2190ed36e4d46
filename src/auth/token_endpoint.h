// What the code exchange of sign-in and the refresh-token grant share: the registration check,
// the form POST to the token endpoint and the reading of its answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "gmail/records.h"

namespace auth {

// client(), or the error that no OAuth client is configured when its identifier or secret is empty.
Client configured_client();

// POSTs the form; a request without an answer throws the HTTP client's error.
base::HttpResponse post_token_form(base::HttpClient& http, const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& form);

// A token answer's body as a TokenResponse; throws, without quoting the body, when it does not
// read as one.
gmail::TokenResponse read_token_answer(std::string_view body);

// `arrived` + expires_in - 60 seconds, an expires_in below 60 counting as 0.
std::chrono::system_clock::time_point expiry_after(std::chrono::system_clock::time_point arrived,
                                                   uint64_t expires_in);

}  // namespace auth
