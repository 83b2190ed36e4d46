/*
 * Runs one browser sign-in, from the listening port to the tokens. sign_in draws a fresh verifier
 * and state, sends the browser to the consent address with the verifier's hash and the state, then
 * takes loopback connections one after another. A request's head passes through request_target,
 * query_of and query_pairs to become decoded pairs, in which the state is judged before the code.
 * The code, the verifier and the same redirect address then go to exchange, whose outcome decides
 * the page the waiting tab gets.
 */
#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <optional>

#include "auth/auth.h"
#include "auth/loopback.h"
#include "auth/pkce.h"
#include "auth/token_endpoint.h"
#include "base/error.h"
#include "base/utf8.h"

namespace auth {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kGmailScope = "https://mail.google.com/";

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The text goes into the HTML unescaped, so it has to be fixed wording like that of the pages
// below.
std::string page(std::string_view status, std::string_view text) {
  std::string body = "<html><body style=\"font-family:system-ui;padding:40px\">" +
                     std::string(text) + "</body></html>";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kSignedIn = page("200 OK", "Signed in. You can close this tab.");
const std::string kWrongSignIn =
    page("400 Bad Request", "This isn't the sign-in Zarvo is waiting for. You can close this tab.");
const std::string kFailed = page("400 Bad Request", "Sign-in failed. You can close this tab.");
const std::string kExchangeFailed =
    page("502 Bad Gateway", "Sign-in failed. You can close this tab.");

std::string authorization_url(const gmail::Endpoints& endpoints, const Client& client,
                              const std::string& redirect_uri, const std::string& challenge,
                              const std::string& state) {
  // The offline access type asks Google for a refresh token, and the consent prompt makes it issue
  // one even to an account that agreed before; without one, exchange throws. Only the verifier's
  // hash travels here.
  return endpoints.authorization + "?" +
         base::form_encode({{"client_id", client.id},
                            {"redirect_uri", redirect_uri},
                            {"response_type", "code"},
                            {"scope", kGmailScope},
                            {"code_challenge", challenge},
                            {"code_challenge_method", "S256"},
                            {"state", state},
                            {"access_type", "offline"},
                            {"prompt", "consent select_account"}});
}

// The second piece of the request, split at runs of Unicode white space: the request target.
std::optional<std::string> request_target(std::string_view head) {
  // Replacing ill-formed bytes first gives U8_NEXT valid text to walk. For "GET /?state=a&code=b
  // HTTP/1.1" the pieces are "GET" and "/?state=a&code=b", and the loop breaks where a third would
  // begin. A head with fewer than two pieces, an empty one included, gives none.
  std::string text = base::utf8_lossy(head);
  std::vector<std::string> pieces;
  bool in_piece = false;
  for (int32_t i = 0, length = static_cast<int32_t>(text.size()); i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (u_isUWhiteSpace(c)) {
      in_piece = false;
      continue;
    }
    if (!in_piece) {
      if (pieces.size() == 2) break;
      pieces.emplace_back();
      in_piece = true;
    }
    pieces.back().append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  if (pieces.size() < 2) return std::nullopt;
  return pieces[1];
}

// The query of http://localhost followed by the target; throws the URL parser's error.
std::string query_of(const std::string& target) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) throw base::Error("out of memory");
  std::string text = "http://localhost" + target;
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0)) {
    throw base::Error("the browser's redirect isn't a valid address",
                      base::Error(curl_url_strerror(rc)));
  }
  char* query = nullptr;
  // With no flags curl leaves percent-escapes alone, so an escaped "&" (%26) inside a value is not
  // yet a separator when the query is split. A target without a query ends here too, as an empty
  // string.
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK) return "";
  std::string out = query;
  curl_free(query);
  return out;
}

// The query's pairs, form-decoded, with bytes that are not UTF-8 replaced.
Pairs query_pairs(std::string_view query) {
  Pairs pairs = base::form_decode(query);
  for (auto& [name, value] : pairs) {
    // Replacement has to follow decoding, since an escape such as %FF turns into a byte that isn't
    // UTF-8 only then.
    name = base::utf8_lossy(name);
    value = base::utf8_lossy(value);
  }
  return pairs;
}

// Among duplicates the earliest in the list wins. The pointer reaches into the caller's pairs and
// is valid only as long as they are; null means the name is absent, while an empty value counts as
// present.
const std::string* first(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return &value;
  }
  return nullptr;
}

SignInResult exchange(base::HttpClient& http, const gmail::Endpoints& endpoints,
                      const Client& client, const std::string& code, const std::string& verifier,
                      const std::string& redirect_uri) {
  // The redirect address must equal the one in the authorization address, and the verifier must be
  // the one whose hash went there, or the endpoint refuses the code.
  base::HttpResponse answer = post_token_form(http, endpoints.token,
                                              {{"client_id", client.id},
                                               {"client_secret", client.secret},
                                               {"code", code},
                                               {"code_verifier", verifier},
                                               {"grant_type", "authorization_code"},
                                               {"redirect_uri", redirect_uri}});
  auto arrived = std::chrono::system_clock::now();
  if (answer.status >= 400 && answer.status <= 599) {
    std::string_view reason = base::reason_phrase(answer.status);
    throw base::Error("the token endpoint answered HTTP " + std::to_string(answer.status) +
                      (reason.empty() ? "" : " " + std::string(reason)));
  }
  gmail::TokenResponse tokens = read_token_answer(answer.body);
  if (!tokens.refresh_token) throw base::Error("Google returned no refresh token");
  return {tokens.access_token, expiry_after(arrived, tokens.expires_in), *tokens.refresh_token};
}

}  // namespace

SignInResult sign_in(base::HttpClient& http, const gmail::Endpoints& endpoints,
                     platform::UrlOpener& browser, const SignInLimits& limits) {
  Client client = configured_client();
  LoopbackListener listener;
  // The redirect needs the port the system picked, so the listener comes first; it is also
  // listening before the browser opens, so a quick redirect finds it.
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port());
  std::string verifier = random_token();
  std::string challenge = code_challenge(verifier);
  std::string state = random_token();

  browser.open(authorization_url(endpoints, client, redirect_uri, challenge, state));
  auto deadline = std::chrono::steady_clock::now() + limits.wait;

  // Connections one at a time, in order. Only the redirect carrying this sign-in's state ends
  // the wait; anything else is answered and the wait goes on to the same deadline.
  for (;;) {
    std::optional<LoopbackConnection> connection = listener.accept(deadline);
    if (!connection) throw base::Error("sign-in timed out", base::Error("deadline has elapsed"));
    std::optional<std::string> head =
        connection->read_head(std::chrono::steady_clock::now() + limits.request);
    // Going round destroys the connection, which closes its socket without a reply. A silent peer
    // thus holds up the others for at most limits.request, 5 seconds by default.
    if (!head) continue;
    std::optional<std::string> target = request_target(*head);
    if (!target) continue;
    std::string query;
    try {
      query = query_of(*target);
    } catch (const base::Error&) {
      connection->reply(kFailed);
      throw;
    }
    Pairs pairs = query_pairs(query);

    const std::string* got_state = first(pairs, "state");
    if (!got_state) {
      connection->reply(kNotFound);
      continue;
    }
    if (*got_state != state) {
      connection->reply(kWrongSignIn);
      continue;
    }
    // The state has matched, so this request settles the sign-in: without a code it ends in an
    // error.
    const std::string* code = first(pairs, "code");
    if (!code) {
      connection->reply(kFailed);
      const std::string* error = first(pairs, "error");
      throw base::Error("sign-in cancelled: " + (error ? *error : std::string()));
    }
    try {
      SignInResult result = exchange(http, endpoints, client, *code, verifier, redirect_uri);
      // Replying after the exchange lets the page tell the real outcome; the reply's wait for the
      // browser to finish can delay the return.
      connection->reply(kSignedIn);
      return result;
    } catch (const base::Error&) {
      connection->reply(kExchangeFailed);
      throw;
    }
  }
}

}  // namespace auth
