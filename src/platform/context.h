// The application context: the fixed description of the program that the shell needs before it
// opens anything. All of it is constant data generated at build time from config/ and the page
// bundle (zarvo-context-gen); nothing is read from disk and nothing changes at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

// One file of the page: its URL path (leading "/"), content type, and brotli-compressed bytes.
struct Asset {
  std::string_view path;
  std::string_view mime;
  std::string_view brotli;
  size_t size;  // inflated
};

// The access-control table: a command the page may call from windows matching `window`.
struct Grant {
  std::string_view command;  // a program command, or plugin:<manifest>|<command>
  std::string_view window;   // a window-label pattern ("*" matches any run of characters)
};

// The one window the shell creates at start.
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // the page's first path, relative to the app's own origin
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool visible;  // false: created hidden, shown by start-up
  bool resizable;
  bool decorations;
  bool maximized;
  bool fullscreen;
  bool title_bar_overlay;  // the page draws under the title bar; the window controls float over it
  bool hidden_title;
};

struct Context {
  std::string_view product_name;
  std::string_view version;  // semantic version
  std::string_view description;
  std::string_view authors;
  std::string_view identifier;          // bundle identifier; names the data directory
  std::string_view earlier_identifier;  // the earlier single-account release's identifier
  WindowConfig window;
  std::string_view update_endpoint;  // the updater's one endpoint (https, /updates/latest.json)
  std::string_view update_pubkey;    // minisign public key, Base64 of the key file
  std::string_view site_icon_url;    // the site-icon service of the thread list's avatars
  std::string_view csp;              // the page's own policy, from its meta element
  std::string_view dev_url;          // development builds only; empty otherwise
  std::span<const Asset> assets;     // sorted by path
  std::span<const Grant> grants;     // sorted by command
  std::span<const std::string_view> opener_scope;  // URL patterns the opener accepts
};

}  // namespace platform

namespace run {

// The generated context, built into the program.
const platform::Context& inner();

}  // namespace run
