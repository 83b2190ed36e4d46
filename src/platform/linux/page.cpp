/*
 * Runs the app's page in a WebKit view and stands between it and the rest of the program. The
 * constructor builds the view with its scheme, shim and token; load() then starts the page, which
 * serve() feeds from the assets unless a development URL is set. Calls from the page pass the
 * token check in on_message and go on to route_call, and their answers return through Answer on
 * the main loop, while emit() carries events the other way. Navigations, downloads, permissions
 * and the context menu are cut down by the signal handlers at the end.
 */
#include "platform/linux/page.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "platform/assets.h"
#include "platform/linux/shim.h"

namespace platform {

namespace {

// The refusal of a call that does not carry the page's token: a message frame, or anything else
// that reached the handler without the shim.
constexpr const char* kNotFromPage = "Call refused: it did not come from the page";

// Drawn once for each Page: the shim and the checks in on_message and on_state have to use the
// same value.
std::string random_token() { return base::hex(base::random_bytes(32)); }

// Gathers the differences of all bytes instead of stopping at the first, so the time taken doesn't
// tell how much of a guess was right. For "ab" and "ac" the last bytes differ by one bit, diff
// ends as 1 and the result is false.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
             std::string bytes) {
  // The bytes aren't copied again: the GBytes points into this string and deletes it when its last
  // reference goes, which may be after this function returns, as the stream is still being read.
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// One call's way back to the page. WebKit's objects are used and released on the main thread
// only, whichever thread answers or drops the last reference.
class Answer {
 public:
  // Takes references of its own, since the answer may come long after the message handler has
  // returned.
  Answer(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~Answer() {
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    // May run on any thread, so it only queues the release. The pointers are copied into Refs
    // because the Answer itself is gone by the time the idle callback runs.
    g_idle_add_once(
        [](gpointer p) {
          auto* refs = static_cast<Refs*>(p);
          webkit_script_message_reply_unref(refs->reply);
          g_object_unref(refs->js);
          delete refs;
        },
        new Refs{reply_, js_});
  }

  static void send(const std::shared_ptr<Answer>& self, bool ok, std::string text) {
    // A reply can be given once. The first caller wins, even when two threads answer together, and
    // later answers are dropped.
    if (self->sent_.exchange(true)) return;
    struct Job {
      std::shared_ptr<Answer> answer;
      bool ok;
      std::string text;
    };
    // The job holds a shared reference to the Answer, so the reply and the context can't be
    // released before the callback has used them.
    g_idle_add_once(
        [](gpointer p) {
          std::unique_ptr<Job> job(static_cast<Job*>(p));
          auto& a = *job->answer;
          if (job->ok) {
            JSCValue* value = jsc_value_new_string(a.js_, job->text.c_str());
            webkit_script_message_reply_return_value(a.reply_, value);
            g_object_unref(value);
          } else {
            webkit_script_message_reply_return_error_message(a.reply_, job->text.c_str());
          }
        },
        new Job{self, ok, std::move(text)});
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> sent_{false};
};

// The development server's pages as a user-script pattern (scheme://host/*: patterns name no
// port); empty without one.
std::string dev_pattern(std::string_view dev_url) {
  if (dev_url.empty()) return {};
  GUri* uri = g_uri_parse(std::string(dev_url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string pattern = std::string(g_uri_get_scheme(uri)) + "://" +
                        (g_uri_get_host(uri) ? g_uri_get_host(uri) : "") + "/*";
  g_uri_unref(uri);
  return pattern;
}

// A list of what stays: an action not named here, including one a later WebKit adds, is removed.
// Inspecting stays in debug builds only.
bool keep_in_context_menu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
#ifndef NDEBUG
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
#endif
    default:
      return false;
  }
}

}  // namespace

// Keeps plain names of a two-letter language with its region, in the user's order and without
// repeats. From "de_DE.UTF-8", "de_DE", "de", "C" only "de_DE" is left: the first has a charset,
// the last two are too short. A null or fruitless list gives "en_US", so the result is never
// empty.
std::vector<std::string> spell_languages(const char* const* names) {
  std::vector<std::string> languages;
  for (; names && *names; ++names) {
    std::string name = *names;
    // The length is tested first, so that name[2] exists.
    bool region =
        name.size() >= 5 && name[2] == '_' && name.find_first_of(".@") == std::string::npos;
    if (region && std::find(languages.begin(), languages.end(), name) == languages.end())
      languages.push_back(name);
  }
  if (languages.empty()) languages.push_back("en_US");
  return languages;
}

Page::Page(const Context& context, ShellCommands& shell, const CommandHandler& core,
           const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
           Rendering rendering, std::function<void(const PageState&)> changed)
    : context_(context),
      shell_(shell),
      core_(core),
      token_(random_token()),
      changed_(std::move(changed)) {
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serve, this, nullptr);
  // Pages of the scheme then count as a secure context, as https pages do, which some web features
  // require.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), kScheme);
  // With no data directory nothing is kept on disk, and cache_dir isn't used.
  session_ = data_dir.empty() ? webkit_network_session_new_ephemeral()
                              : webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());
  g_signal_connect(session_, "download-started", G_CALLBACK(on_download), this);

  content_ = webkit_user_content_manager_new();
  // Two channels from the page: calls, which expect a reply, and state reports, which get none.
  // Both are connected before the view exists, so no message can come before its handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         nullptr);
  g_signal_connect(content_,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kShellHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-received::") + kShellHandler).c_str(),
                   G_CALLBACK(on_state), this);
  // Only the app's own top document gets the shim and its token.
  std::string own = std::string(kOrigin) + "/*";
  std::string dev = dev_pattern(context_.dev_url);
  // The list ends at the first null, so without a development server it holds the app's origin
  // alone.
  const char* allow[] = {own.c_str(), dev.empty() ? nullptr : dev.c_str(), nullptr};
  std::string shim = shim_script(token_, rendering == Rendering::software);
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (rendering == Rendering::software)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The context, session and content manager can be given to a view only while it is constructed,
  // hence g_object_new with properties rather than setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "network-session", session_, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  // A new widget has a floating reference; sinking it makes this object an owner, so the view
  // outlives its removal from a window until the destructor releases it.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // No second window, ever: the page opens none, and one asked for from a message frame (a
  // middle click, a target) would show the sender's page outside the frame's sandbox.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
}

Page::~Page() {
  // The idle callback holds a bare pointer to this object, so one that hasn't run yet must not
  // stay queued.
  if (spelling_source_) g_source_remove(spelling_source_);
  // Others may hold references to these three objects and keep them alive after the unrefs below,
  // so their signals are cut first.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(session_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(session_);
  g_object_unref(web_context_);
}

void Page::load() {
  // Set before the load is asked for: on_decide_policy uses it up to let this one navigation
  // through, and would refuse the load without it.
  loading_own_ = true;
  std::string uri = context_.dev_url.empty()
                        ? std::string(kOrigin) + "/" + std::string(context_.window.url)
                        : std::string(context_.dev_url);
  webkit_web_view_load_uri(view_, uri.c_str());
  // Loading the dictionaries takes 80-170 ms of this thread: it runs while WebKit starts its
  // processes, when this thread would only wait, rather than before the load is asked.
  if (!spelling_source_)
    spelling_source_ = g_idle_add_once(
        [](gpointer data) {
          auto* self = static_cast<Page*>(data);
          // The source is removed once it has run. Clearing its id keeps the destructor from
          // removing a dead source and lets a later load() queue the check again.
          self->spelling_source_ = 0;
          self->check_spelling();
        },
        this);
}

void Page::check_spelling() {
  // Misspelt words are marked in the user's languages as the locale names them.
  std::vector<std::string> languages = spell_languages(g_get_language_names());
  // These pointers borrow from languages, which has to stay unchanged until the call below; the
  // list ends with a null.
  std::vector<const char*> language_names;
  for (const auto& language : languages) language_names.push_back(language.c_str());
  language_names.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(web_context_, TRUE);
  webkit_web_context_set_spell_checking_languages(web_context_, language_names.data());
}

// Name and payload travel as arguments, not as part of the script's text, so quotes or line breaks
// in them can't change the code that runs. The result isn't waited for, and an error in the page
// goes unreported here.
void Page::emit(const std::string& name, const base::Json& payload) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "payload", "s", base::dump_json(payload).c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "window.__zarvo_event(name, JSON.parse(payload));", -1, g_variant_dict_end(&args),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool Page::is_own(std::string_view uri) const {
  auto under = [&](std::string_view origin) {
    if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/';
  };
  std::string_view dev = context_.dev_url;
  if (!dev.empty() && dev.back() == '/') dev.remove_suffix(1);
  return under(kOrigin) || under(dev);
}

void Page::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Page*>(data);
  const Asset* asset = nullptr;
  // The path stays percent-encoded as the page asked for it. A port of -1 means the URL names
  // none, so only the bare localhost host reaches the assets; the rest is answered with 404.
  if (GUri* uri =
          g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    if (g_strcmp0(g_uri_get_host(uri), "localhost") == 0 && g_uri_get_port(uri) == -1)
      asset = find_asset(self->context_, g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  if (!asset) {
    respond(request, 404, "Not Found", "text/plain", "Not Found");
    return;
  }
  try {
    // inflate() runs before respond() is entered, so when it throws, the request is still
    // unanswered and the 500 below is its only response.
    respond(request, 200, "OK", asset->mime, inflate(*asset));
  } catch (const base::Error& e) {
    respond(request, 500, "Internal Server Error", "text/plain", e.text());
  }
}

gboolean Page::on_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Page*>(data);
  // Made before any check, so that refusals too go back to the page as errors.
  auto answer = std::make_shared<Answer>(reply, jsc_value_get_context(value));
  base::Json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    try {
      // A text that doesn't parse leaves message null, which the token check below refuses like
      // any call without a token.
      message = base::parse_json(text);
    } catch (const base::Error&) {
    }
    g_free(text);
  }
  auto token = message.is_object() ? message.find("token") : message.end();
  // The order matters: the token is looked at only once the message is known to be an object that
  // has one, and as a string.
  if (!message.is_object() || token == message.end() || !token->is_string() ||
      !same_token(token->get_ref<const std::string&>(), self->token_)) {
    Answer::send(answer, false, kNotFromPage);
    return TRUE;
  }
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    Answer::send(answer, false, "A call needs a command name");
    return TRUE;
  }
  base::Json args = message.value("args", base::Json::object());
  // The callback's copy of answer keeps the reply alive until the command is done, on whichever
  // thread that happens. A call without "args" passes an empty object.
  route_call(self->context_, self->context_.window.label, command->get<std::string>(),
             std::move(args), self->shell_, self->core_,
             [answer](bool ok, std::string text) { Answer::send(answer, ok, std::move(text)); });
  return TRUE;
}

void Page::on_state(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* self = static_cast<Page*>(data);
  if (!jsc_value_is_string(value) || !self->changed_) return;
  char* text = jsc_value_to_string(value);
  base::Json message;
  try {
    message = base::parse_json(text);
  } catch (const base::Error&) {
  }
  g_free(text);
  auto token = message.is_object() ? message.find("token") : message.end();
  // Reports without the right token are dropped silently, as this channel has no reply. For a
  // message that isn't an object token equals end(), so it stops here as well.
  if (token == message.end() || !token->is_string() ||
      !same_token(token->get_ref<const std::string&>(), self->token_))
    return;
  PageState state;
  state.ready = message.value("ready", false);
  state.theme = message.value("theme", std::string());
  GdkRGBA colour;
  // A missing or unreadable colour, or a fully transparent one, leaves the view's background as it
  // was. A half-transparent one is made opaque: "rgba(20,20,20,0.5)" sets solid 20,20,20.
  if (gdk_rgba_parse(&colour, message.value("background", std::string()).c_str()) &&
      colour.alpha > 0) {
    colour.alpha = 1;
    webkit_web_view_set_background_color(self->view_, &colour);
  }
  self->changed_(state);
}

// A clicked link goes out the one way the page's own links do: the opener command, with its
// access check and its URL scope.
void Page::open_link(const std::string& uri) {
  route_call(context_, context_.window.label, "plugin:opener|open_url", {{"url", uri}}, shell_,
             core_, [](bool ok, std::string text) {
               if (!ok) std::fprintf(stderr, "%s\n", text.c_str());
             });
}

gboolean Page::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Page*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit, which goes on and shows the response.
    return FALSE;
  }
  // The two remaining types, a navigation and a new window, both carry a navigation decision, so
  // the cast holds for either.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Frames show only documents given to them (srcdoc) or nothing; the app's own pages load
    // only in the top frame: the load this shell started, and reloads of the page shown.
    bool frame_document = uri == "about:srcdoc" || uri == "about:blank";
    // is_own comes first, so a foreign address doesn't use up the flag. The exchange clears it, so
    // each load() lets one navigation pass; after that, a script moving to another own address is
    // refused, and a reload passes only for the address now shown.
    bool own_load =
        self->is_own(uri) &&
        (std::exchange(self->loading_own_, false) ||
         (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
          g_strcmp0(webkit_web_view_get_uri(self->view_), uri.c_str()) == 0));
    if (frame_document || own_load) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // Leaving the page, or a new window: never in the view. A clicked link goes to the opener.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    self->open_link(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void keep_editing_items(WebKitContextMenu* menu) {
  // Collected first, because removing items while walking the menu's own list would change it
  // underfoot.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  bool last_kept_separator = true;  // drops leading and doubled separators
  for (auto* item : items) {
    bool separator = webkit_context_menu_item_is_separator(item);
    // For Back, separator, Copy, separator, Reload, separator: Back and the first separator go,
    // Copy and the second stay, Reload and the last go. That leaves Copy and one trailing
    // separator, which the end of the function removes.
    bool keep = separator ? !last_kept_separator
                          : keep_in_context_menu(webkit_context_menu_item_get_stock_action(item));
    if (keep) {
      last_kept_separator = separator;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  guint n = webkit_context_menu_get_n_items(menu);
  // n is unsigned, so n - 1 would wrap round for an empty menu. One check is enough, since the
  // loop never keeps two separators in a row.
  if (n > 0 &&
      webkit_context_menu_item_is_separator(webkit_context_menu_get_item_at_position(menu, n - 1)))
    webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, n - 1));
}

gboolean Page::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                               gpointer) {
  keep_editing_items(menu);
  // TRUE stops the menu from being shown, here when no item is left in it.
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean Page::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Whatever the page or a frame asks for is denied, with no prompt; TRUE tells WebKit that the
  // request has been dealt with.
  webkit_permission_request_deny(request);
  return TRUE;
}

void Page::on_download(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  // Catches downloads that don't come from the response check in on_decide_policy, such as a link
  // with a download attribute.
  webkit_download_cancel(download);
}

}  // namespace platform
