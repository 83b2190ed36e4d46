// The shell on GtkApplication: one instance per session (a second start activates the first),
// the window `main` with the page under a hidden title bar, the window controls and the primary
// menu floating over the page's top corners, and the exit rules. The window is mapped only once
// the page's first view is up, so the user never sees it empty.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.h"
#include "platform/assets.h"
#include "platform/linux/accelerator.h"
#include "platform/linux/gtk_theme.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/page.h"
#include "platform/linux/page_menu_popup.h"
#include "platform/linux/rendering.h"
#include "platform/linux/window_controls.h"
#if ZARVO_TEST_HOOK
#include "platform/linux/test_hook/test_hook.h"
#endif
#include "platform/paths.h"
#include "platform/window_state.h"

namespace platform {

namespace {

// Runs fn on the main thread after the current event, unless the shell is gone by then.
void post_to_main(std::weak_ptr<void> alive, std::function<void()> fn) {
  struct Job {
    std::weak_ptr<void> alive;
    std::function<void()> fn;
  };
  g_idle_add_once(
      [](gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        if (job->alive.lock()) job->fn();
      },
      new Job{std::move(alive), std::move(fn)});
}

// How long a shown window waits for the page's first view before it maps anyway.
constexpr guint kReadyTimeoutMs = 3000;
// How long the window goes without a frame before the heap that painting left free goes back.
constexpr gint64 kTrimAfterUs = 1'000'000;

// The last primary press on the window, which a drag of the window continues.
struct Press {
  GdkDevice* device = nullptr;
  int button = 0;
  double x = 0;
  double y = 0;
  guint32 time = 0;
  bool held = false;
};

class GtkShell final : public Shell, public ShellCommands {
 public:
  GtkShell(const Context& context, std::vector<std::string> arguments)
      : context_(context), arguments_(std::move(arguments)) {
    app_ =
        gtk_application_new(std::string(context_.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    try {
      data_dir_ = app_data_dir(context_.identifier);
      cache_dir_ = app_cache_dir(context_.identifier);
    } catch (const base::Error&) {
      // Without a home folder nothing is kept between runs; set-up reports it.
    }
  }

  ~GtkShell() override {
    alive_.reset();
    if (ready_timeout_) g_source_remove(ready_timeout_);
    if (trim_source_) g_source_remove(trim_source_);
    if (press_.device) g_object_unref(press_.device);
    g_object_unref(app_);
  }

  void set_command_handler(CommandHandler handler) override { core_ = std::move(handler); }
  void set_exit_request_handler(std::function<bool()> handler) override {
    exit_request_ = std::move(handler);
  }
  void set_reopen_handler(std::function<void()> handler) override { reopen_ = std::move(handler); }
  void set_menu_handler(std::function<void(const std::string&)> handler) override {
    menu_ = std::move(handler);
  }
  const std::vector<std::string>& arguments() const override { return arguments_; }

  int run(std::function<void()> setup) override {
    setup_ = std::move(setup);
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
    guint sigterm = g_unix_signal_add(SIGTERM, on_sigterm, this);
    known_rendering_ = rendering_without_display();
    // The arguments are the core's (--hidden); GApplication sees only the program.
    char* argv[] = {arguments_.empty() ? const_cast<char*>("zarvo") : arguments_[0].data(),
                    nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    g_source_remove(sigterm);
    if (setup_failed_) return 1;
    return status != 0 ? status : exit_code_;
  }

  void insert_app_menu_item(size_t position, MenuItem item) override {
    on_main([this, position, item = std::move(item)] {
      if (!app_menu_) return;
      std::string action = std::string("app.menu::") + item.id;
      GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
      int count = g_menu_model_get_n_items(G_MENU_MODEL(app_menu_));
      g_menu_insert_item(app_menu_, std::min(static_cast<int>(position), count), entry);
      g_object_unref(entry);
      if (!item.accelerator.empty()) {
        try {
          std::string accel = gtk_accelerator(item.accelerator);
          const char* accels[] = {accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(app_, action.c_str(), accels);
        } catch (const base::Error& e) {
          std::fprintf(stderr, "%s\n", e.what());
        }
      }
    });
  }

  void show_window() override {
    on_main([this] { map_when_ready(false); });
  }
  void hide_window() override {
    on_main([this] {
      wanted_ = Wanted::hidden;
      if (window_) gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
    });
  }
  void unminimize_window() override {
    on_main([this] {
      if (window_) gtk_window_unminimize(window_);
    });
  }
  void focus_window() override {
    on_main([this] { map_when_ready(true); });
  }
  bool window_visible() const override { return visible_; }
  bool window_active() const override { return visible_ && active_; }

  void emit(const std::string& name, const base::Json& payload) override {
    on_main([this, name, payload] {
      if (page_) page_->emit(name, payload);
    });
  }

  void post(std::function<void()> fn) override { post_to_main(alive_, std::move(fn)); }

  void exit(int code) override {
    on_main([this, code] {
      exit_code_ = code;
      g_application_quit(G_APPLICATION(app_));
    });
  }

  void request_exit() override {
    on_main([this] {
      if (!exit_request_ || exit_request_()) exit(0);
    });
  }

  // The shell's own commands of the page.
  void open_url(const std::string& url, Reply reply) override {
    auto* held = new Reply(std::move(reply));
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
        [](GObject*, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Reply> reply(static_cast<Reply*>(p));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            (*reply)(true, "null");
          } else {
            (*reply)(false, error->message);
            g_error_free(error);
          }
        },
        held);
    g_object_unref(launch);
  }

  void start_dragging() override {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!press_.held || !press_.device || !surface || !GDK_IS_TOPLEVEL(surface))
      throw base::Error("the window can only be moved while the pointer is pressed on it");
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press_.device, press_.button, press_.x, press_.y,
                            press_.time);
  }

  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  }

  void popup_menu(std::vector<PageMenuItem> items, std::optional<std::pair<double, double>> at,
                  Reply reply) override {
    on_main([this, items = std::move(items), at, reply = std::move(reply)]() mutable {
      if (!page_) {
        reply(false, "The window is not ready");
        return;
      }
      popup_page_menu(page_->view(), std::move(items), at, std::move(reply));
    });
  }

  // The launcher's count over the Unity LauncherEntry signal; nobody may be listening.
  void set_badge_count(std::optional<int64_t> count) override {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (!bus) return;
    std::string id(context_.identifier);
    std::string path = "/";
    for (char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible",
                          g_variant_new_boolean(count.value_or(0) > 0));
    std::string uri = "application://" + id + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", uri.c_str(), &props),
                                  nullptr);
  }

 private:
  void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
    } else {
      post_to_main(alive_, std::move(fn));
    }
  }

  std::optional<std::filesystem::path> state_file() const {
    if (!data_dir_) return std::nullopt;
    return *data_dir_ / "window-state.json";
  }

  // Maps the window now when the page's first view is up, else once it is (or after a while:
  // a page that never says so still gets its window).
  void map_when_ready(bool focus) {
    if (!window_) return;
    if (focus) {
      wanted_ = Wanted::focused;
    } else if (wanted_ == Wanted::hidden) {
      wanted_ = Wanted::shown;
    }
    if (page_ready_) {
      map_now();
    } else if (!ready_timeout_) {
      ready_timeout_ = g_timeout_add_once(
          kReadyTimeoutMs,
          [](gpointer data) {
            auto* self = static_cast<GtkShell*>(data);
            self->ready_timeout_ = 0;
            self->map_now();
          },
          this);
    }
  }

  void map_now() {
    if (ready_timeout_) {
      g_source_remove(ready_timeout_);
      ready_timeout_ = 0;
    }
    if (!window_ || wanted_ == Wanted::hidden || picturing_) return;
    // The web view paints only once mapped, a few frames late: the first map shows a picture of
    // the page taken while hidden, until the view's own frames are up.
    if (page_ready_ && !mapped_before_) {
      picturing_ = true;
      webkit_web_view_get_snapshot(page_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_picture, this);
      return;
    }
    mapped_before_ = true;
    if (wanted_ == Wanted::focused) {
      gtk_window_present(window_);
    } else {
      gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    }
  }

  static void on_picture(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->picturing_ = false;
    self->mapped_before_ = true;
    if (GdkTexture* picture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
      self->cover_ = gtk_picture_new_for_paintable(GDK_PAINTABLE(picture));
      g_object_unref(picture);
      gtk_picture_set_can_shrink(GTK_PICTURE(self->cover_), TRUE);
      gtk_widget_set_halign(self->cover_, GTK_ALIGN_START);
      gtk_widget_set_valign(self->cover_, GTK_ALIGN_START);
      gtk_widget_set_can_target(self->cover_, FALSE);
      gtk_overlay_add_overlay(GTK_OVERLAY(self->overlay_), self->cover_);
      if (self->controls_)
        gtk_widget_insert_before(self->cover_, self->overlay_, self->controls_->lowest());
      // Drawing the view would wait for its first frame: the window's first frame shows only
      // the picture, while the view, mapped, paints behind it.
      gtk_widget_set_opacity(self->page_->widget(), 0);
      // Two of the page's frames once it is visible, then one of the window's.
      webkit_web_view_call_async_javascript_function(
          WEBKIT_WEB_VIEW(view),
          "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
          nullptr, nullptr, nullptr, nullptr, on_page_painted, self);
    }
    self->map_now();
  }

  static void on_page_painted(GObject* view, GAsyncResult* result, gpointer data) {
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr))
      g_object_unref(v);
    auto* self = static_cast<GtkShell*>(data);
    gtk_widget_add_tick_callback(
        GTK_WIDGET(self->window_),
        [](GtkWidget*, GdkFrameClock*, gpointer data) {
          auto* self = static_cast<GtkShell*>(data);
          gtk_widget_set_opacity(self->page_->widget(), 1);
          if (self->cover_) gtk_overlay_remove_overlay(GTK_OVERLAY(self->overlay_), self->cover_);
          self->cover_ = nullptr;
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }

  void page_changed(const PageState& state) {
    theme_->follow(state.theme);
    send_controls();
    if (state.ready && !page_ready_) {
      page_ready_ = true;
      if (wanted_ != Wanted::hidden) map_now();
    }
  }

  // The room the controls take on each side, for the page to keep free.
  void send_controls() {
    if (!page_ || !controls_) return;
    for (auto side : {WindowControls::Side::left, WindowControls::Side::right}) {
      WindowControls::Room room = controls_->room(side);
      base::Json box = base::Json::object();
      box["side"] = side == WindowControls::Side::left ? "left" : "right";
      box["width"] = room.width;
      box["height"] = room.height;
      page_->emit("window-controls", box);
    }
  }

  static void on_fullscreen(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->controls_->set_shown(!gtk_window_is_fullscreen(self->window_));
    self->send_controls();
  }

  void build_menu() {
    static const GActionEntry actions[] = {
        {"quit",
         [](GSimpleAction*, GVariant*, gpointer self) {
           static_cast<GtkShell*>(self)->request_exit();
         },
         nullptr,
         nullptr,
         nullptr,
         {}},
        {"about",
         [](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->about(); },
         nullptr,
         nullptr,
         nullptr,
         {}},
        {"menu",
         [](GSimpleAction*, GVariant* id, gpointer self) {
           auto* shell = static_cast<GtkShell*>(self);
           if (shell->menu_) shell->menu_(g_variant_get_string(id, nullptr));
         },
         "s",
         nullptr,
         nullptr,
         {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app_), actions, G_N_ELEMENTS(actions), this);
    const char* quit[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app_, "app.quit", quit);

    std::string name(context_.product_name);
    // No menubar: the menu opens from the primary-menu button beside the window controls.
    app_menu_ = g_menu_new();
    g_menu_append(app_menu_, ("About " + name).c_str(), "app.about");
    g_menu_append(app_menu_, ("Quit " + name).c_str(), "app.quit");
  }

  // The application's mark, the page's own picture of it.
  GdkTexture* mark() const {
    const Asset* asset = find_asset(context_, "/zarvo-icon.png");
    if (!asset) return nullptr;
    std::string png = inflate(*asset);
    GBytes* bytes = g_bytes_new(png.data(), png.size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    return texture;
  }

  void about() {
    GdkTexture* logo = mark();
    gtk_show_about_dialog(window_, "program-name", std::string(context_.product_name).c_str(),
                          "version", std::string(context_.version).c_str(), "comments",
                          std::string(context_.description).c_str(), "logo", logo, nullptr);
    if (logo) g_object_unref(logo);
  }

  void build_window() {
    const auto& w = context_.window;
    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
    gtk_window_set_title(window_, std::string(w.title).c_str());
    gtk_widget_set_size_request(GTK_WIDGET(window_), w.min_width, w.min_height);
    gtk_window_set_resizable(window_, w.resizable);

    WindowState state{w.width, w.height, w.maximized, w.decorations, w.fullscreen};
    if (auto file = state_file()) {
      if (auto saved = load_window_state(*file, w.min_width, w.min_height)) state = *saved;
    }
    gtk_window_set_default_size(window_, state.width, state.height);
    gtk_window_set_decorated(window_, state.decorated);
    if (state.maximized) gtk_window_maximize(window_);
    if (state.fullscreen) gtk_window_fullscreen(window_);

    overlay_ = gtk_overlay_new();
    if (w.title_bar_overlay) {
      // No title bar: the page reaches the top, and the window's buttons float over its corner.
      GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_visible(no_title_bar, FALSE);
      gtk_window_set_titlebar(window_, no_title_bar);
      // A new size (layout, theme, text scale) goes to the page from the main loop, not the
      // allocation.
      controls_ = std::make_unique<WindowControls>(GTK_OVERLAY(overlay_), G_MENU_MODEL(app_menu_),
                                                   [this] { post([this] { send_controls(); }); });
      g_signal_connect(window_, "notify::fullscreened", G_CALLBACK(on_fullscreen), this);
    }
    gtk_window_set_child(window_, overlay_);

    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_window_notify), this);
    g_signal_connect(window_, "notify::visible", G_CALLBACK(on_window_notify), this);
    GtkEventController* presses = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
    g_signal_connect(presses, "event", G_CALLBACK(on_window_event), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), presses);
  }

  void build_page() {
    std::filesystem::path data = data_dir_ ? *data_dir_ / "webkit" : std::filesystem::path();
    std::filesystem::path cache = cache_dir_ ? *cache_dir_ / "webkit" : std::filesystem::path();
    page_ = std::make_unique<Page>(context_, *this, core_, data, cache, rendering_,
                                   [this](const PageState& state) { page_changed(state); });
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), page_->widget());
    // Laid out at its size in the window while hidden, so that its first view is ready to show:
    // the window's size less its frame (known once it is realized, from the style GTK gives it).
    gtk_widget_realize(GTK_WIDGET(window_));
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
    GtkBorder border, padding;
    gtk_style_context_get_border(style, &border);
    gtk_style_context_get_padding(style, &padding);
    int width = 0, height = 0;
    gtk_window_get_default_size(window_, &width, &height);
    gtk_widget_allocate(
        page_->widget(), width - border.left - border.right - padding.left - padding.right,
        height - border.top - border.bottom - padding.top - padding.bottom, -1, nullptr);
    g_signal_connect_swapped(gtk_widget_get_frame_clock(GTK_WIDGET(window_)), "after-paint",
                             G_CALLBACK(+[](GtkShell* self) { self->painted(); }), this);
#if ZARVO_TEST_HOOK
    test_hook_ = TestHook::from_environment({window_, page_->view(),
                                             [this](const std::string& id) {
                                               if (menu_) menu_(id);
                                             },
                                             [this] { about(); }, [this] { exit(0); }});
#endif
    page_->load();
  }

  // GTK's software renderer takes a buffer the size of the window for each frame and frees it
  // after; glibc keeps such buffers in its heap (about 11 MiB). Once the window has been still
  // for a second they go back to the system, so that painting reuses them while it lasts.
  void painted() {
    last_paint_ = g_get_monotonic_time();
    if (!trim_source_) trim_later(kTrimAfterUs);
  }

  void trim_later(gint64 us) {
    trim_source_ = g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>((us + 999) / 1000),
        [](gpointer data) {
          auto* self = static_cast<GtkShell*>(data);
          gint64 still = g_get_monotonic_time() - self->last_paint_;
          if (still < kTrimAfterUs) {
            self->trim_later(kTrimAfterUs - still);
          } else {
            self->trim_source_ = 0;
            malloc_trim(0);
          }
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void save_state() {
    auto file = state_file();
    if (!file || !window_ || !std::filesystem::is_directory(*data_dir_)) return;
    WindowState state;
    gtk_window_get_default_size(window_, &state.width, &state.height);
    state.maximized = gtk_window_is_maximized(window_);
    state.decorated = gtk_window_get_decorated(window_);
    state.fullscreen = gtk_window_is_fullscreen(window_);
    try {
      save_window_state(*file, state);
    } catch (const base::Error& e) {
      std::fprintf(stderr, "Couldn't save the window's state: %s\n", e.what());
    }
  }

  static void on_startup(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->rendering_ = choose_rendering(self->known_rendering_);
    self->theme_ = std::make_unique<GtkTheme>();
    self->build_menu();
    self->build_window();
    try {
      if (self->setup_) self->setup_();
    } catch (const base::Error& e) {
      std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
      self->setup_failed_ = true;
      g_application_quit(G_APPLICATION(self->app_));
      return;
    }
    self->build_page();
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The first activation is this process's own start; set-up has decided about the window.
    if (!self->started_) {
      self->started_ = true;
      return;
    }
    if (self->reopen_) self->reopen_();
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->save_state();
#if ZARVO_TEST_HOOK
    self->test_hook_.reset();
#endif
    self->controls_.reset();
    if (self->window_) gtk_window_destroy(self->window_);
    self->window_ = nullptr;
    self->page_.reset();
  }

  static gboolean on_sigterm(gpointer data) {
    static_cast<GtkShell*>(data)->request_exit();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_close_request(GtkWindow* window, gpointer data) {
    static_cast<GtkShell*>(data)->save_state();
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    return TRUE;
  }

  static void on_window_notify(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->visible_ = gtk_widget_get_visible(GTK_WIDGET(self->window_));
    self->active_ = gtk_window_is_active(self->window_);
  }

  static gboolean on_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS && gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
      Press& p = self->press_;
      if (p.device) g_object_unref(p.device);
      p.device = GDK_DEVICE(g_object_ref(gdk_event_get_device(event)));
      p.button = static_cast<int>(gdk_button_event_get_button(event));
      gdk_event_get_position(event, &p.x, &p.y);
      p.time = gdk_event_get_time(event);
      p.held = true;
    } else if (type == GDK_BUTTON_RELEASE &&
               gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
      self->press_.held = false;
    }
    return FALSE;
  }

  const Context& context_;
  std::vector<std::string> arguments_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  const std::thread::id main_thread_ = std::this_thread::get_id();
  GtkApplication* app_ = nullptr;
  GMenu* app_menu_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<WindowControls> controls_;
  std::unique_ptr<Page> page_;
#if ZARVO_TEST_HOOK
  std::unique_ptr<TestHook> test_hook_;
#endif
  std::unique_ptr<GtkTheme> theme_;
  std::optional<Rendering> known_rendering_;  // what was known before GTK initialised
  Rendering rendering_ = Rendering::software;
  // What the core asked of the window; it is mapped once the page's first view is up.
  enum class Wanted { hidden, shown, focused } wanted_ = Wanted::hidden;
  bool page_ready_ = false;
  bool mapped_before_ = false;
  bool picturing_ = false;
  GtkWidget* cover_ = nullptr;  // the picture of the page shown over it until it paints
  guint ready_timeout_ = 0;
  gint64 last_paint_ = 0;
  guint trim_source_ = 0;  // the heap's trim, pending while the window paints
  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> cache_dir_;
  CommandHandler core_;
  std::function<bool()> exit_request_;
  std::function<void()> reopen_;
  std::function<void(const std::string&)> menu_;
  std::function<void()> setup_;
  bool setup_failed_ = false;
  bool started_ = false;
  int exit_code_ = 0;
  std::atomic<bool> visible_{false};
  std::atomic<bool> active_{false};
  Press press_;
};

}  // namespace

std::unique_ptr<Shell> make_linux_shell(const Context& context,
                                        std::vector<std::string> arguments) {
  return std::make_unique<GtkShell>(context, std::move(arguments));
}

}  // namespace platform
