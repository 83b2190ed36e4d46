// The web view of the window `main` and everything between it and the core: the app's own
// scheme serving the asset table, the command bridge, events, and the view's policies.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/bridge.h"
#include "platform/context.h"
#include "platform/linux/rendering.h"

namespace platform {

// The app's own scheme; the page is zarvo://localhost/index.html.
inline constexpr const char* kScheme = "zarvo";
inline constexpr const char* kOrigin = "zarvo://localhost";

// WebKit's context menu without its browser items: only Cut, Copy, Paste (also as plain text),
// Delete and Select All stay (and Inspect Element in debug builds), with tidy separators.
void keep_editing_items(WebKitContextMenu* menu);

// The spelling languages of the locale's language names (g_get_language_names()): each
// "ll_CC" once, in order, without encoding or modifier; "en_US" when there is none.
std::vector<std::string> spell_languages(const char* const* names);

// What the page's top document tells the shell, whenever it changes. The colour behind the page
// it also tells becomes the view's own background.
struct PageState {
  bool ready = false;  // its first view is up: the sign-in card, or the main window's first rows
  std::string theme;   // the root's data-theme: "light", "dark", or empty for the system's
};

class Page {
 public:
  // `core` is read at every call, so the handler may be set after the page is made. WebKit keeps
  // its data (localStorage) under `data_dir` and its cache under `cache_dir`; with no data
  // folder nothing is kept. `changed` hears the page's state.
  Page(const Context& context, ShellCommands& shell, const CommandHandler& core,
       const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
       Rendering rendering, std::function<void(const PageState&)> changed);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }

  // Loads the page: the development server in a development build, else index.html.
  void load();

  // Main thread only. Failures (no page yet) are ignored.
  void emit(const std::string& name, const base::Json& payload);

  // Whether `uri` is one of the app's own pages (its origin, or the development server's).
  bool is_own(std::string_view uri) const;

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_state(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static void on_download(WebKitNetworkSession*, WebKitDownload* download, gpointer);

  void open_link(const std::string& uri);
  void check_spelling();

  const Context& context_;
  ShellCommands& shell_;
  const CommandHandler& core_;
  std::string token_;
  std::function<void(const PageState&)> changed_;
  bool loading_own_ = false;   // the next own-page navigation is the load this shell started
  guint spelling_source_ = 0;  // the idle that sets the spelling languages, until it has run
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace platform
