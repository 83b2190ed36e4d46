/*
 * Answers model requests over HTTP from a script. The handler parses each request into an
 * AiRequest, takes the front reply of the queue or else asks the responder, and shapes the result
 * for the protocol the path names. The test and the handler share the State, guarded by its mutex,
 * while requests() parses the server's log anew on each call.
 */
#include "fakes/fake_ai.h"

#include <deque>
#include <mutex>

namespace fakes {

struct FakeAi::State {
  std::mutex mutex;
  std::deque<Reply> queue;
  std::function<Reply(const AiRequest&)> responder;
};

namespace {

// A value of another type reads as empty text instead of throwing, so odd requests still get
// recorded.
std::string text_of(const base::Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

AiRequest read_request(const Request& http) {
  AiRequest out;
  out.anthropic = http.path.ends_with("/messages");
  out.http = http;
  // The false turns off exceptions: bad JSON comes back as a discarded value and, like JSON that
  // is no object, ends as a null body.
  out.body = base::Json::parse(http.body, nullptr, false);
  if (out.body.is_discarded() || !out.body.is_object()) {
    out.body = nullptr;
    return out;
  }
  out.model = text_of(out.body.value("model", base::Json()));
  const auto messages = out.body.value("messages", base::Json::array());
  for (const auto& message : messages) {
    if (!message.is_object()) continue;
    const auto role = text_of(message.value("role", base::Json()));
    const auto content = text_of(message.value("content", base::Json()));
    // With several messages of one role the last wins. Content given as a list of blocks reads as
    // empty.
    if (role == "system") out.system = content;
    if (role == "user") out.user = content;
  }
  // Anthropic sends the system prompt at the top level, so this replaces anything found in the
  // messages.
  if (out.anthropic) out.system = text_of(out.body.value("system", base::Json()));
  return out;
}

Answer shaped(const AiRequest& request, const Reply& reply) {
  Answer answer{
      .status = reply.status, .headers = reply.headers, .delay = reply.delay, .gate = reply.gate};
  if (reply.body) {
    answer.body = *reply.body;
  } else if (request.anthropic) {
    answer.body = base::dump_json({{"type", "message"},
                                   {"role", "assistant"},
                                   {"model", request.model},
                                   {"content", {{{"type", "text"}, {"text", reply.text}}}},
                                   {"stop_reason", reply.stop_reason}});
  } else {
    answer.body = base::dump_json({{"object", "chat.completion"},
                                   {"model", request.model},
                                   {"choices",
                                    {{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", reply.text}}},
                                      {"finish_reason", "stop"}}}}});
  }
  return answer;
}

}  // namespace

Reply Reply::of(std::string text) { return Reply{.text = std::move(text)}; }

Reply Reply::error(int status, std::string message) {
  return raw(base::dump_json({{"type", "error"},
                              {"error", {{"type", "api_error"}, {"message", std::move(message)}}}}),
             status);
}

Reply Reply::raw(std::string body, int status) {
  return Reply{.status = status, .body = std::move(body)};
}

FakeAi::FakeAi() : state_(std::make_shared<State>()) {
  // The empty prefix is needed because the base path varies. The handler holds its own shared_ptr,
  // so the State lives as long as the handler does.
  server_.on_prefix("POST", "", [state = state_](const Request& http) {
    const AiRequest request = read_request(http);
    // Checked before the queue, so a wrong path uses up no reply.
    if (!http.path.ends_with("/messages") && !http.path.ends_with("/chat/completions")) {
      return Answer::json(R"({"error":{"message":"no such endpoint"}})", 404);
    }
    std::optional<Reply> reply;
    std::function<Reply(const AiRequest&)> responder;
    {
      std::lock_guard lock(state->mutex);
      if (!state->queue.empty()) {
        reply = std::move(state->queue.front());
        state->queue.pop_front();
      } else {
        // Copied here and called after the lock is released, so a responder may itself call
        // reply() or respond() without a deadlock.
        responder = state->responder;
      }
    }
    if (!reply && responder) reply = responder(request);
    if (!reply) return Answer::json(R"({"error":{"message":"no scripted answer"}})", 500);
    return shaped(request, *reply);
  });
}

void FakeAi::reply(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(reply));
}

void FakeAi::respond(std::function<Reply(const AiRequest&)> responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

std::vector<AiRequest> FakeAi::requests() const {
  std::vector<AiRequest> out;
  for (const auto& http : server_.requests()) out.push_back(read_request(http));
  return out;
}

}  // namespace fakes
