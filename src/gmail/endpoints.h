// The addresses of Google's services: the Gmail REST API and the OAuth 2.0 endpoints. Callers pass
// one value to the Gmail client and to sign-in; tests point it at a loopback server.
#pragma once

#include <string>

namespace gmail {

struct Endpoints {
  std::string gmail_base = "https://gmail.googleapis.com";  // "{base}/gmail/v1/users/me..."
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string revocation = "https://oauth2.googleapis.com/revoke";
};

}  // namespace gmail
