// A fake AI provider on 127.0.0.1 speaking both protocols: POST ".../messages" as the Anthropic
// Messages API, POST ".../chat/completions" as OpenAI-compatible chat completions, under any base
// path ("/v1", "/v1beta/openai", "/api/v1", ...).
//
//   fakes::FakeAi model;
//   model.reply(fakes::Reply::text(R"({"results":[]})"));   // the next request's answer
//   model.reply(fakes::Reply::error(429, "Slow down"));      // the one after
//   model.respond([](const fakes::AiRequest& r) { ... });    // once the queue is empty
//   ... ai::complete against model.base_url() + "/v1" ...
//   EXPECT_EQ(model.requests()[0].user, "...");
//
// Each reply is shaped for the protocol of the request that takes it: Anthropic gets a message
// with one text block and the stop reason, chat completions one choice whose message holds the
// text. Without a scripted reply or a responder a request gets 500 "no scripted answer".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/fake_server.h"

namespace fakes {

// One request to the model, as received.
struct AiRequest {
  bool anthropic = false;  // else chat completions
  Request http;
  base::Json body;  // null when it was not JSON
  std::string model;
  std::string system;  // the system prompt
  std::string user;    // the one user message
};

struct Reply {
  std::string text;                      // the model's text
  std::string stop_reason = "end_turn";  // Anthropic only
  int status = 200;
  std::optional<std::string> body;  // sent as it is instead of the protocol's answer
  std::chrono::milliseconds delay{0};
  Pairs headers;     // answer headers besides the content type
  std::string gate;  // held at this gate of server() until the test releases it

  static Reply of(std::string text);
  // A failure as both providers write it: {"error": {"type": ..., "message": ...}}.
  static Reply error(int status, std::string message);
  static Reply raw(std::string body, int status = 200);
};

class FakeAi {
 public:
  FakeAi();

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  void reply(Reply reply);
  void respond(std::function<Reply(const AiRequest&)> responder);

  std::vector<AiRequest> requests() const;
  size_t count() const { return server_.request_count(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
  FakeServer server_;
};

}  // namespace fakes
