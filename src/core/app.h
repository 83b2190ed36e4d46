// The application handle: what every command body and background task reaches the core through.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "core/state.h"
#include "gmail/endpoints.h"
#include "gmail/gmail.h"
#include "platform/files.h"
#include "platform/keychain.h"
#include "platform/notifier.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

// Sends an event to every window of the page (from any thread).
using Emit = std::function<void(const std::string& name, const base::Json& payload)>;

// Where updates come from; an empty endpoint means this build has no updater.
struct UpdaterConfig {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // minisign public key: Base64 of the key file
  std::string version;   // the running version
  // The lists of files that Debian's package manager installed: a program named in one is
  // replaced by the system's updates, never by its own.
  std::filesystem::path package_lists = "/var/lib/dpkg/info";
};

// The public API roots of the AI providers whose address is fixed; tests point them at a
// loopback server.
struct AiRoots {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string google = "https://generativelanguage.googleapis.com";
  std::string xai = "https://api.x.ai";
  std::string mistral = "https://api.mistral.ai";
  std::string openrouter = "https://openrouter.ai";
};

// The outside services the core talks to; tests replace each with a fake or a loopback server.
struct Services {
  gmail::Endpoints endpoints;  // Google's hosts by default
  platform::Keychain* keychain = nullptr;
  std::string identifier;   // the bundle identifier: keychain service, data folder
  gmail::RetryHooks retry;  // real sleeps by default
  platform::Notifier* notifier = nullptr;
  platform::Shell* shell = nullptr;  // the window; none in tests and the harness
  // Whether the window is in front; the core then shows no notification unless PRESENT_NEXT.
  std::function<bool()> window_active;
  platform::UrlOpener* browser = nullptr;  // opens the consent page at sign-in
  platform::Files* files = nullptr;        // where opened attachments are saved and shown
  // The running executable, resolved at start-up; empty when it could not be determined.
  std::filesystem::path executable;
  UpdaterConfig updater;
  AiRoots ai;  // the AI providers' hosts
};

// Set once the page is ready to quit: exit requests without a code then pass.
inline std::atomic<bool> QUIT_READY{false};
// Lets the next notification show while the window is in front.
inline std::atomic<bool> PRESENT_NEXT{false};

class App {
 public:
  App(std::shared_ptr<State> state, base::Runtime& runtime, Emit emit, Services services = {})
      : state_(std::move(state)),
        runtime_(runtime),
        emit_(std::move(emit)),
        services_(std::move(services)) {}

  State& state() const { return *state_; }
  std::shared_ptr<State> state_ref() const { return state_; }
  base::Runtime& runtime() const { return runtime_; }
  const Services& services() const { return services_; }

  // A failure to deliver an event is ignored: the page catches up at its next reload.
  void emit(const std::string& name, const base::Json& payload = nullptr) const noexcept {
    if (!emit_) return;
    try {
      emit_(name, payload);
    } catch (const std::exception&) {
    }
  }

  // The keychain, or the error "The keychain isn't available".
  platform::Keychain& keychain() const;

  // A request context for the account: its access token (refreshed when due) and the general
  // HTTP client. Throws what the token refresh throws.
  gmail::Gmail gmail(Account& account) const;

 private:
  std::shared_ptr<State> state_;
  base::Runtime& runtime_;
  Emit emit_;
  Services services_;
};
