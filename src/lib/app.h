// The application handle: what every command body and background task reaches the core through.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "lib/state.h"

// Sends an event to every window of the page (from any thread).
using Emit = std::function<void(const std::string& name, const base::Json& payload)>;

class App {
 public:
  App(std::shared_ptr<State> state, base::Runtime& runtime, Emit emit)
      : state_(std::move(state)), runtime_(runtime), emit_(std::move(emit)) {}

  State& state() const { return *state_; }
  std::shared_ptr<State> state_ref() const { return state_; }
  base::Runtime& runtime() const { return runtime_; }

  void emit(const std::string& name, const base::Json& payload = nullptr) const {
    if (emit_) emit_(name, payload);
  }

 private:
  std::shared_ptr<State> state_;
  base::Runtime& runtime_;
  Emit emit_;
};
