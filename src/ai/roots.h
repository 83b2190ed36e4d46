// The public API roots of the AI providers whose address is fixed. Callers pass one value to the
// AI features; tests point it at a loopback server.
#pragma once

#include <string>

namespace ai {

struct Roots {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string google = "https://generativelanguage.googleapis.com";
  std::string xai = "https://api.x.ai";
  std::string mistral = "https://api.mistral.ai";
  std::string openrouter = "https://openrouter.ai";
};

}  // namespace ai
