/*
 * Drives the retry loop with scripted outcomes in place of a network, then checks the attempts,
 * pauses, log lines and final result. Script supplies both sides: attempt() plays the next
 * outcome, and hooks() records what the loop asks for. No test sleeps or depends on chance,
 * because the sleep hook only stores the pause and the jitter is fixed. The later tests cover the
 * error that comes out: its type, how its text is cut and decoded, and whether it counts as
 * transient.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "gmail/gmail.h"

namespace {

using std::chrono::milliseconds;

struct Answer {
  long status;
  std::string body;
};
// A failure below HTTP: there is no status, only curl's code, a separate time-out flag and the
// text that becomes the error message.
struct NoAnswer {
  int curl_code;
  bool timed_out;
  std::string text;
};
using Outcome = std::variant<Answer, NoAnswer>;

const NoAnswer kRefused{CURLE_COULDNT_CONNECT, false, "Couldn't connect to server"};
const NoAnswer kTimeout{CURLE_OPERATION_TIMEDOUT, true, "Timeout was reached"};
// Unlike the two above, this failure is not retried even with the flag set.
const NoAnswer kReset{CURLE_RECV_ERROR, false, "Connection reset by peer"};

std::vector<Outcome> repeat(const Outcome& outcome, int times) {
  return std::vector<Outcome>(times, outcome);
}

// Plays the outcomes in order and records what the retry loop did with them.
struct Script {
  explicit Script(std::vector<Outcome> outcomes) : outcomes(std::move(outcomes)) {}
  std::vector<Outcome> outcomes;
  size_t attempts = 0;
  std::vector<milliseconds> pauses;
  std::vector<std::string> log;

  gmail::RetryHooks hooks() {
    gmail::RetryHooks hooks;
    // The hooks capture this, so the Script must outlive them and must not be moved while they are
    // in use.
    hooks.sleep = [this](milliseconds pause) { pauses.push_back(pause); };
    // A fixed jitter makes pauses exact and visible: 1007 is a first back-off with jitter, 1000
    // one without.
    hooks.jitter = [] { return milliseconds(7); };
    hooks.log = [this](const std::string& line) { log.push_back(line); };
    return hooks;
  }

  base::HttpResponse attempt() {
    // The counter moves before the outcome is examined, so attempts that throw are counted too. An
    // attempt beyond the end of the script throws std::out_of_range, which is not a base::Error
    // and so is not turned into a result by run().
    const Outcome& outcome = outcomes.at(attempts++);
    if (const auto* none = std::get_if<NoAnswer>(&outcome)) {
      // The TransportFailure travels as the cause of the error, where the code and the time-out
      // flag can be looked up by type.
      throw base::Error(none->text,
                        std::make_shared<base::TransportFailure>(none->curl_code, none->timed_out));
    }
    const auto& answer = std::get<Answer>(outcome);
    base::HttpResponse response;
    response.status = answer.status;
    response.body = answer.body;
    return response;
  }

  // The answer's status, or the error text.
  std::string run(bool retry) {
    try {
      return std::to_string(
          gmail::send_with_retries([this] { return attempt(); }, retry, hooks()).status);
    } catch (const base::Error& error) {
      return error.text();
    }
  }
};

std::vector<milliseconds> ms(std::initializer_list<long> values) {
  std::vector<milliseconds> out;
  // The conversion from a plain number to milliseconds is explicit, hence emplace_back and not
  // push_back.
  for (long v : values) out.emplace_back(v);
  return out;
}

TEST(RetryRule, AttemptsPausesAndResults) {
  const Answer ok{200, "{}"};
  const Answer rate_limited{403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"};
  struct Case {
    const char* name;
    bool retry;
    std::vector<Outcome> outcomes;
    size_t attempts;
    std::vector<milliseconds> pauses;  // status back-offs carry the 7 ms jitter, network ones none
    std::string result;
  };
  // Three 500s use up retries one to three. The time-out on the fourth attempt then finds the
  // network limit of three reached and ends the call, although a status failure could still have
  // been retried.
  std::vector<Outcome> status_then_timeout = repeat(Answer{500, "x"}, 3);
  status_then_timeout.push_back(kTimeout);
  std::vector<Outcome> seven_500;
  // Numbered bodies show which answer is reported in the end: the seventh, not the first.
  for (int i = 1; i <= 7; ++i) seven_500.push_back(Answer{500, "answer " + std::to_string(i)});
  std::vector<Outcome> seven_429 = repeat(Answer{429, "slow down"}, 7);

  // Pauses double from one second. Status failures get up to six retries, the last after 32007 ms;
  // network failures get three, without jitter. Both share one counter, so a time-out followed by
  // a 503 pauses 1000 and then 2007. Without the flag, 429 and the rate-limited 403 are still
  // retried, but 5xx answers and network failures end the call at once.
  const std::vector<Case> cases = {
      {"success at once", true, {ok}, 1, {}, "200"},
      {"any 2xx counts", true, {Answer{204, ""}}, 1, {}, "204"},
      {"plain 403 fails at once",
       true,
       {Answer{403, "forbidden"}},
       1,
       {},
       "Gmail API 403: forbidden"},
      {"rate-limited 403 is retried", true, {rate_limited, ok}, 2, ms({1007}), "200"},
      {"marker is case-sensitive",
       true,
       {Answer{403, "ratelimitexceeded"}},
       1,
       {},
       "Gmail API 403: ratelimitexceeded"},
      {"404 fails at once", true, {Answer{404, "gone"}}, 1, {}, "Gmail API 404: gone"},
      {"429 then success", true, {Answer{429, ""}, ok}, 2, ms({1007}), "200"},
      {"without the flag 503 fails at once",
       false,
       {Answer{503, "busy"}, ok},
       1,
       {},
       "Gmail API 503: busy"},
      {"without the flag 429 is retried six times", false, seven_429, 7,
       ms({1007, 2007, 4007, 8007, 16007, 32007}), "Gmail API 429: slow down"},
      {"without the flag rate-limited 403 is retried",
       false,
       {rate_limited, ok},
       2,
       ms({1007}),
       "200"},
      {"without the flag a refused connection fails at once",
       false,
       {kRefused, ok},
       1,
       {},
       "Couldn't connect to server"},
      {"four refused connections", true, repeat(kRefused, 4), 4, ms({1000, 2000, 4000}),
       "Couldn't connect to server"},
      {"time-outs are retried", true, {kTimeout, kTimeout, ok}, 3, ms({1000, 2000}), "200"},
      {"a reset is not retried", true, {kReset, ok}, 1, {}, "Connection reset by peer"},
      {"a time-out after three retries is returned", true, status_then_timeout, 4,
       ms({1007, 2007, 4007}), "Timeout was reached"},
      {"one counter for both kinds",
       true,
       {kTimeout, Answer{503, ""}, ok},
       3,
       ms({1000, 2007}),
       "200"},
      {"seven 500s", true, seven_500, 7, ms({1007, 2007, 4007, 8007, 16007, 32007}),
       "Gmail API 500: answer 7"},
  };
  for (const auto& c : cases) {
    Script script{c.outcomes};
    EXPECT_EQ(script.run(c.retry), c.result) << c.name;
    EXPECT_EQ(script.attempts, c.attempts) << c.name;
    EXPECT_EQ(script.pauses, c.pauses) << c.name;
    // One log line is expected for each pause, so the final failure adds none.
    EXPECT_EQ(script.log.size(), c.pauses.size()) << c.name;
  }
}

TEST(RetryRule, FinalAnswerTravelsAsApiError) {
  Script script{{Answer{500, "first"}, Answer{404, "{\"error\": 404}\n"}}};
  try {
    gmail::send_with_retries([&] { return script.attempt(); }, true, script.hooks());
    FAIL() << "no error";
  } catch (const base::Error& error) {
    const auto* api = error.find<gmail::ApiError>();
    // Must be an ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->status, 404);
    EXPECT_EQ(api->body, "{\"error\": 404}\n");
    EXPECT_EQ(error.text(), "Gmail API 404: {\"error\": 404}\n");
  }
  Script refused{{kRefused}};
  try {
    gmail::send_with_retries([&] { return refused.attempt(); }, false, refused.hooks());
    FAIL() << "no error";
  } catch (const base::Error& error) {
    // A call that got no answer carries no ApiError, which lets callers tell the two kinds of
    // failure apart.
    EXPECT_EQ(error.find<gmail::ApiError>(), nullptr);
    EXPECT_NE(error.find<base::TransportFailure>(), nullptr);
  }
}

TEST(RetryRule, LogLinesAndTextsCutOnCharacters) {
  // A pretty-printed body longer than both limits, in two-byte characters with a blank per ten.
  auto units = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += i % 10 == 9 ? " " : "\xC3\xA9";
    return out;
  };
  const std::string head = "{\n  \"message\": \"";  // 16 characters
  const std::string pretty = head + units(400) + "\"\n}\n";
  Script script{{Answer{429, pretty}, Answer{502, pretty}}};
  // The error text keeps the body's layout and stops after 300 characters, here 16 + 284. Counting
  // bytes would cut much earlier, as most of these characters take two.
  EXPECT_EQ(script.run(false), "Gmail API 502: " + head + units(284));

  std::string squeezed = "{\"message\":\"";  // 12 characters
  for (int i = 0; i < 188; ++i) squeezed += "\xC3\xA9";
  // The log removes blanks and line breaks first and then keeps 200 characters, here 12 + 188. The
  // 429 is retried without the flag; the 502 ends the call and is not logged.
  EXPECT_EQ(script.log, std::vector<std::string>{"gmail retry 1 after 429: " + squeezed});

  Script network{{kTimeout, Answer{200, ""}}};
  network.run(true);
  EXPECT_EQ(network.log,
            std::vector<std::string>{"gmail retry 1 after network error: Timeout was reached"});
}

TEST(RetryRule, AnswersThatAreNotUtf8AreDecodedFirst) {
  Script script{{Answer{400, "bad \xFF\xFE byte"}}};
  EXPECT_EQ(script.run(true), "Gmail API 400: bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  // Successful bodies are decoded as well. The lone lead byte becomes one U+FFFD, and the quote
  // after it is kept.
  Script ok{{Answer{200, "\"\xC3\""}}};
  auto response = gmail::send_with_retries([&] { return ok.attempt(); }, true, ok.hooks());
  EXPECT_EQ(response.body, "\"\xEF\xBF\xBD\"");
}

TEST(RetryRule, DisplayShowsShortBodiesWholeAndCutsLongOnes) {
  EXPECT_EQ(gmail::ApiError(401, "").display(), "Gmail API 401: ");
  EXPECT_EQ(gmail::ApiError(400, "a\r\nb").display(), "Gmail API 400: a\r\nb");
  std::string euro;  // three bytes each
  // 301 characters are one over the limit, so 300 of them, or 900 bytes, remain. Exactly 300 are
  // shown whole, and no mark is added where text was cut.
  for (int i = 0; i < 301; ++i) euro += "\xE2\x82\xAC";
  EXPECT_EQ(gmail::ApiError(500, euro).display(), "Gmail API 500: " + euro.substr(0, 900));
  EXPECT_EQ(gmail::ApiError(500, euro.substr(0, 900)).display(),
            "Gmail API 500: " + euro.substr(0, 900));
}

TEST(TransientFailure, ByStatusAndBody) {
  struct Case {
    std::optional<gmail::ApiError> api;
    bool transient;
  };
  // The rate-limit marker counts only together with 403, so a 404 with the same text is permanent.
  // 499 and 500 fix the lower edge of the server errors. An error with no ApiError in it counts as
  // transient.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {gmail::ApiError(429, ""), true},
      {gmail::ApiError(500, ""), true},
      {gmail::ApiError(503, ""), true},
      {gmail::ApiError(403, R"({"reason":"rateLimitExceeded"})"), true},
      {gmail::ApiError(403, "xRateLimitExceeded!"), true},
      {gmail::ApiError(403, "forbidden"), false},
      {gmail::ApiError(404, "rateLimitExceeded"), false},
      {gmail::ApiError(400, ""), false},
      {gmail::ApiError(401, ""), false},
      {gmail::ApiError(499, ""), false},
  };
  for (const auto& c : cases) {
    base::Error inner = c.api ? gmail::api_error(c.api->status, c.api->body)
                              : base::Error("Couldn't connect to server");
    // The extra layer checks that the ApiError is found through a wrapping error, not just at the
    // top.
    base::Error outer("Couldn't archive it", inner);
    EXPECT_EQ(gmail::is_transient(outer), c.transient)
        << (c.api ? c.api->display() : "no ApiError");
  }
}

}  // namespace
