// The endpoint of a task: provider, model and base URL from the settings, the key from the
// keychain.
#include <map>

#include "ai/ai.h"
#include "base/error.h"

namespace ai {

namespace {

// The local model server's address when the settings give none.
constexpr std::string_view kOllamaDefault = "http://localhost:11434";

// A member that is a string, else none.
std::optional<std::string> text_at(const base::Json& document,
                                   std::initializer_list<const char*> path) {
  // A missing member and one of another type are treated alike. An empty string still counts as a
  // string; callers that want it to mean "not set" pass the result through non_empty.
  const base::Json* v = settings::lookup(document, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The base URL of a provider with a fixed public root, or none for the others.
std::optional<std::string> fixed_base(const std::string& provider, const AiRoots& roots) {
  // Google's root gets the path of its OpenAI-compatible API because every provider except
  // "anthropic" is spoken to in the chat completions protocol. OpenRouter is not in the table,
  // since resolve lets the settings override its address.
  const std::map<std::string_view, std::string> fixed = {
      {"anthropic", roots.anthropic + "/v1"},      {"openai", roots.openai + "/v1"},
      {"google", roots.google + "/v1beta/openai"}, {"xai", roots.xai + "/v1"},
      {"mistral", roots.mistral + "/v1"},
  };
  auto it = fixed.find(provider);
  if (it == fixed.end()) return std::nullopt;
  return it->second;
}

// No keychain and a failed read both come back as no key, which leaves it to resolve to decide
// whether the provider can do without one.
std::optional<std::string> stored_key(const std::string& provider, const Providers& providers) {
  if (!providers.keychain) return std::nullopt;
  try {
    return providers.keychain->read(settings::ai_entry(providers.service, provider));
  } catch (const base::Error&) {
    return std::nullopt;
  }
}

}  // namespace

// The base starts as the caller gave it and is then replaced, completed or kept depending on the
// provider. The address is settled before the key is read, so a missing server URL is reported
// ahead of a missing key.
Config resolve(const std::string& provider, const std::string& model, const std::string& base,
               const Providers& providers) {
  Config out{provider, model, base, std::nullopt};
  // For these providers a base URL from the settings is ignored.
  if (auto fixed = fixed_base(provider, providers.roots)) {
    out.base = *fixed;
  } else if (provider == "openrouter") {
    if (base.empty()) out.base = providers.roots.openrouter + "/api/v1";
  } else if (provider == "ollama") {
    std::string chosen = base.empty() ? std::string(kOllamaDefault) : base;
    while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
    out.base = chosen + "/v1";
  } else if (base.empty()) {
    throw base::Error("Set the server URL in Settings → AI first");
  }
  out.key = stored_key(provider, providers);
  if (!out.key && provider != "ollama") {
    throw base::Error("Add your " + provider + " API key in Settings → AI first");
  }
  return out;
}

Providers providers(const App& app) {
  return {app.services().keychain, app.services().identifier, app.services().ai};
}

void refuse_demo(const App& app) {
  if (app.state().demo) throw base::Error("AI features need a real account, not the demo");
}

// A provider set for the task takes precedence over the general one, and the two are not mixed:
// with a task provider but no task model this throws instead of borrowing the general model, which
// may belong to another provider.
Config config(const std::filesystem::path& data_dir, bool sorting, const Providers& providers) {
  const base::Json document = settings::load(data_dir);
  const char* task = sorting ? "sorting" : "writing";
  const std::string default_provider = text_at(document, {"ai", "provider"}).value_or("anthropic");

  if (auto provider = non_empty(text_at(document, {"ai", "tasks", task, "provider"}))) {
    auto model = non_empty(text_at(document, {"ai", "tasks", task, "model"}));
    if (!model) {
      throw base::Error(std::string("Choose a ") + (sorting ? "Sorting" : "Writing") +
                        " model in Settings → AI first");
    }
    std::string base;
    // The saved base URL belongs to the default provider. If that is a custom server and the task
    // uses "ollama", the base stays empty and resolve picks the local default instead of the
    // custom server's address.
    if (*provider == default_provider) base = text_at(document, {"ai", "baseUrl"}).value_or("");
    return resolve(*provider, *model, base, providers);
  }

  auto model = non_empty(text_at(document, {"ai", "model"}));
  // "custom" is a marker and not a model name: it sends the lookup on to customModel, as a missing
  // or empty model does.
  if (model == "custom") model.reset();
  if (!model) model = non_empty(text_at(document, {"ai", "customModel"}));
  if (!model) throw base::Error("Choose an AI model in Settings → AI first");
  return resolve(default_provider, *model, text_at(document, {"ai", "baseUrl"}).value_or(""),
                 providers);
}

}  // namespace ai
