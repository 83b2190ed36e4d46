/*
 * Watches one window and its web view for a test run, leaves pictures and results in a folder, and
 * answers the page's script about the native widgets around it. Once the page has loaded, page.js
 * runs in it, and its outcome passes from on_script_done to finish, on_tick and on_last_paint,
 * which ends the run through host_.done. The first frame takes a separate path through on_map and
 * on_first_paint. Meanwhile on_message serves requests from the script, some by walking the widget
 * tree and some by sending input through the X server. The callbacks share one TestHook, passed as
 * a plain pointer, so it must stay at its address while they can fire.
 */
#include "platform/linux/test_hook/test_hook.h"

#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "base/json.h"
#include "platform/linux/page_menu_popup.h"

namespace platform {

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  // An existing file is replaced. Empty text still creates the file, which is how "loaded" works
  // as a bare marker.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The whole window as the compositor would show it: the page and the window controls. GTK
// keeps the window's drawing only from its last frame until something asks for a redraw (the web
// view does for each frame of the page): without it there is no picture, and false.
bool save_picture(GtkWindow* window, const std::filesystem::path& path) {
  int width = gtk_widget_get_width(GTK_WIDGET(window));
  int height = gtk_widget_get_height(GTK_WIDGET(window));
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  // This call also frees the snapshot, so it has no unref of its own. The node is null when the
  // window had nothing recorded to draw.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node) {
    // The area pins the picture to the window's own size from its top left corner. Without it the
    // texture would take the node's bounds, which can differ from the window's.
    graphene_rect_t area =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture =
        gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &area);
    gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  // The node was released above; here its pointer is just compared with null.
  return node != nullptr;
}

// The About dialog's texts, from the dialog open on the window.
std::string about_texts() {
  // The dialog is a toplevel of its own, so it is looked for among all the program's windows and
  // not inside the main one. With no About dialog open the answer is an empty object.
  base::Json texts = base::Json::object();
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    if (GTK_IS_ABOUT_DIALOG(window)) {
      auto* about = GTK_ABOUT_DIALOG(window);
      const char* program = gtk_about_dialog_get_program_name(about);
      const char* comments = gtk_about_dialog_get_comments(about);
      texts["program"] = program ? program : "";
      texts["comments"] = comments ? comments : "";
      texts["logo"] = gtk_about_dialog_get_logo(about) != nullptr;
    }
    // g_list_model_get_item hands out a new reference, so each window is released whether or not
    // it was the dialog. The list itself belongs to GTK and is not freed.
    g_object_unref(window);
  }
  return base::dump_json(texts);
}

// The primary menu's items as [{label, action, accels}], from the menu button on the window.
std::string app_menu(GtkWidget* widget) {
  // Searches depth first and stops at the first menu button. An empty string means no button in
  // this subtree and lets the caller go on to the next sibling, while a button without a menu
  // gives an empty array and ends the search.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_MENU_BUTTON(child)) {
      std::string found = app_menu(child);
      if (!found.empty()) return found;
      continue;
    }
    GMenuModel* menu = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(child));
    GtkApplication* app = gtk_window_get_application(GTK_WINDOW(gtk_widget_get_root(child)));
    base::Json items = base::Json::array();
    for (int i = 0; menu && i < g_menu_model_get_n_items(menu); ++i) {
      char* label = nullptr;
      char* action = nullptr;
      g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      // Shortcuts are looked up by the detailed action name, which includes the target: action
      // "app.zoom" with the string target "in" becomes "app.zoom::in". Without the target, items
      // that share one action could not be told apart.
      GVariant* target =
          g_menu_model_get_item_attribute_value(menu, i, G_MENU_ATTRIBUTE_TARGET, nullptr);
      char* detailed = g_action_print_detailed_name(action ? action : "", target);
      base::Json accels = base::Json::array();
      // The returned list is null-terminated and owned here; g_strfreev frees both the strings and
      // the array.
      char** list = gtk_application_get_accels_for_action(app, detailed);
      for (char** a = list; a && *a; ++a) accels.push_back(*a);
      g_strfreev(list);
      items.push_back({{"label", label ? label : ""}, {"accels", accels}});
      g_free(detailed);
      if (target) g_variant_unref(target);
      g_free(label);
      g_free(action);
    }
    return base::dump_json(items);
  }
  return "";
}

// Whether a popover (such as the web view's own context menu) shows anywhere in the widget.
bool shows_popover(GtkWidget* widget) {
  // In GTK 4 a popover is a child widget of what it points at, so a walk of the tree finds it. A
  // hidden popover does not count, but its own children are still searched.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) return true;
    if (shows_popover(child)) return true;
  }
  return false;
}

// The page's menu shown over the view, as GTK draws it: [{label, accel, checked, enabled}] with
// a separator as {"separator": true}, or "" when none is shown. The menu is closed after.
std::string page_menu(GtkWidget* view) {
  // Looks at the view's direct children and takes the first visible popover menu, so a menu
  // attached deeper in the tree is not found here.
  for (GtkWidget* child = gtk_widget_get_first_child(view); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_POPOVER_MENU(child) || !gtk_widget_get_visible(child)) continue;
    GMenuModel* root = gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(child));
    // The action group travels with the popover as object data under kPageMenuActions. If it is
    // absent, each entry gets a null "checked" and a false "enabled".
    auto* actions = G_ACTION_GROUP(g_object_get_data(G_OBJECT(child), kPageMenuActions));
    base::Json items = base::Json::array();
    for (int s = 0; root && s < g_menu_model_get_n_items(root); ++s) {
      GMenuModel* section = g_menu_model_get_item_link(root, s, G_MENU_LINK_SECTION);
      if (!section) continue;
      // The separator stands before each section except the one at index 0, so three sections give
      // two separators.
      if (s > 0) items.push_back({{"separator", true}});
      for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
        char* label = nullptr;
        char* accel = nullptr;
        char* action = nullptr;
        g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_menu_model_get_item_attribute(section, i, "accel", "s", &accel);
        g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        // The group knows its actions without the menu's prefix: "page.copy" becomes "copy" by
        // skipping five characters. An action without that prefix gives an empty name.
        std::string name = action && g_str_has_prefix(action, "page.") ? action + 5 : "";
        base::Json entry = {{"label", label ? label : ""}, {"accel", accel ? accel : ""}};
        GVariant* state =
            actions ? g_action_group_get_action_state(actions, name.c_str()) : nullptr;
        // Null marks an action without a state, as opposed to false for one that can be checked
        // but is not. An action that has a state must have a boolean one, since it is read as
        // such.
        entry["checked"] = state ? base::Json(static_cast<bool>(g_variant_get_boolean(state)))
                                 : base::Json(nullptr);
        if (state) g_variant_unref(state);
        entry["enabled"] = actions && g_action_group_get_action_enabled(actions, name.c_str());
        items.push_back(entry);
        g_free(label);
        g_free(accel);
        g_free(action);
      }
      g_object_unref(section);
    }
    // The popover closes after everything has been read, because the model and the action group
    // are borrowed from it.
    gtk_popover_popdown(GTK_POPOVER(child));
    return base::dump_json(items);
  }
  return "";
}

// The window controls and the primary-menu button as drawn, left to right, with their boxes in
// the page's coordinates: [{name, left, top, width, height}], the name "menu" or GTK's own
// ("close", "minimize", "maximize", "icon").
void find_controls(GtkWidget* widget, GtkWidget* view, std::vector<base::Json>& found) {
  // Collects into `found` in tree order. The view's own subtree is skipped, as are unmapped
  // widgets, which are not on screen.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (child == view || !gtk_widget_get_mapped(child)) continue;
    std::string name;
    if (GTK_IS_MENU_BUTTON(child)) {
      name = "menu";
    } else if (GTK_IS_WINDOW_CONTROLS(widget)) {
      // GTK marks each window button with a CSS class of its kind, so the class gives the name. It
      // is tested just for direct children of a GtkWindowControls, so the same class elsewhere
      // does not count.
      for (const char* button : {"close", "minimize", "maximize", "icon"}) {
        if (gtk_widget_has_css_class(child, button)) name = button;
      }
    }
    graphene_rect_t box;
    // Bounds are taken relative to the view, which puts them in the page's coordinates. A widget
    // that gets an entry is not searched further; one without a name or without bounds is.
    if (!name.empty() && gtk_widget_compute_bounds(child, view, &box)) {
      found.push_back({{"name", name},
                       {"left", box.origin.x},
                       {"top", box.origin.y},
                       {"width", box.size.width},
                       {"height", box.size.height}});
    } else {
      find_controls(child, view, found);
    }
  }
}

std::string window_controls(GtkWindow* window, WebKitWebView* view) {
  std::vector<base::Json> found;
  find_controls(GTK_WIDGET(window), GTK_WIDGET(view), found);
  // The walk follows the widget tree, which need not match the order on screen. Boxes found at
  // left 700, 8 and 40 come out as 8, 40 and 700.
  std::sort(found.begin(), found.end(),
            [](const base::Json& a, const base::Json& b) { return a["left"] < b["left"]; });
  return base::dump_json(base::Json(found));
}

}  // namespace

std::unique_ptr<TestHook> TestHook::from_environment(Host host) {
  const char* dir = std::getenv("ZARVO_TEST_HOOK");
  // A variable that is set but empty counts as unset, so the hook never works with an empty folder
  // path.
  if (!dir || !*dir) return nullptr;
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<TestHook>(new TestHook(dir, std::move(host)));
}

TestHook::TestHook(std::filesystem::path dir, Host host)
    : dir_(std::move(dir)), host_(std::move(host)) {
  g_signal_connect(host_.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(host_.window, "map", G_CALLBACK(on_map), this);
  auto* content = webkit_web_view_get_user_content_manager(host_.view);
  // The null world name registers the handler in the page's default script world, where its own
  // scripts run. The detail after "::" in the signal name below must equal the handler's name, or
  // on_message is never called.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zarvo_test",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zarvo_test",
                   G_CALLBACK(on_message), this);
}

// Matching by data removes every handler on these three objects that was connected with this hook.
// The view and the window must still be alive at this point.
TestHook::~TestHook() {
  g_signal_handlers_disconnect_by_data(host_.view, this);
  g_signal_handlers_disconnect_by_data(host_.window, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(host_.view), this);
}

// The first frame after the map, as it was drawn.
void TestHook::on_map(GtkWidget* window, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  // Disconnecting at once makes this a one-time step, so hiding and showing the window later does
  // not replace first.png.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_map), self);
  // The window has a frame clock once it is realized, which it is by the time it maps; that is why
  // this signal is connected here and not in the constructor.
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(on_first_paint),
                   self);
}

void TestHook::on_first_paint(GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  // "after-paint" comes with every frame, so the handler removes itself before it saves the first
  // one.
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_paint), self);
  save_picture(self->host_.window, self->dir_ / "first.png");
}

void TestHook::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  // A reload or a move to another page finishes loading too; loaded_ keeps the script from running
  // a second time.
  if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
  self->loaded_ = true;
  // The marker is written before page.js is looked for, so it appears even when there is no
  // script. In that case nothing further is started here and the program keeps running.
  write(self->dir_ / "loaded", "");
  std::ifstream in(self->dir_ / "page.js");
  if (!in) return;
  std::ostringstream script;
  script << in.rdbuf();
  // Under the page's own address, so that import() in the script resolves like the page's.
  webkit_web_view_call_async_javascript_function(view, script.str().c_str(), -1, nullptr, nullptr,
                                                 webkit_web_view_get_uri(view), nullptr,
                                                 on_script_done, self);
}

void TestHook::on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string json;
  // A null value means the call failed, for example because the script threw. A result with no
  // JSON form, such as undefined, is written as "null", so result.json holds JSON in each case.
  if (value) {
    char* text = jsc_value_to_json(value, 0);
    json = text ? text : "null";
    g_free(text);
    g_object_unref(value);
  } else {
    base::Json e = base::Json::object();
    e["error"] = error ? error->message : "no result";
    json = base::dump_json(e);
    g_clear_error(&error);
  }
  self->finish(json);
}

void TestHook::finish(const std::string& result_json) {
  write(dir_ / "result.json", result_json);
  bool mapped = gtk_widget_get_mapped(GTK_WIDGET(host_.window));
  write(dir_ / "mapped", mapped ? "true" : "false");
  // An unmapped window draws no frames, so waiting for a picture would never end. The run finishes
  // here without window.png.
  if (!mapped) {
    host_.done();
    return;
  }
  // Two of the page's animation frames make sure it has painted; its picture reaches the window
  // a few frames of the window later.
  webkit_web_view_call_async_javascript_function(
      host_.view,
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
      nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // The result is fetched just to release it. A failed call goes on to the ticks in the same
        // way, so the run still comes to its end.
        auto* self = static_cast<TestHook*>(data);
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, nullptr))
          g_object_unref(v);
        // Monotonic time is in microseconds and does not jump when the system clock is set;
        // on_tick measures its wait from here.
        self->painted_at_ = g_get_monotonic_time();
        gtk_widget_add_tick_callback(GTK_WIDGET(self->host_.window), on_tick, self, nullptr);
      },
      this);
}

gboolean TestHook::on_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  // Both conditions must hold: at least ten ticks and at least 300 ms. At 60 frames a second the
  // tenth tick comes after about 167 ms, so the time decides; at 20 a second the 300 ms pass after
  // six ticks, so the count decides. The count comes first in the condition so that it rises on
  // every tick.
  if (++self->frames_ < 10 || g_get_monotonic_time() - self->painted_at_ < 300 * 1000)
    return G_SOURCE_CONTINUE;
  // Taken right after the window's next frame, when its drawing is fresh.
  g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(self->host_.window)), "after-paint",
                   G_CALLBACK(on_last_paint), self);
  // An idle window may have no next frame, so one is asked for; otherwise "after-paint" might not
  // come.
  gtk_widget_queue_draw(GTK_WIDGET(self->host_.window));
  return G_SOURCE_REMOVE;
}

void TestHook::on_last_paint(GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  // A frame of the page arriving within the window's frame leaves it without a picture: the
  // next one has it.
  if (!save_picture(self->host_.window, self->dir_ / "window.png") && ++self->retries_ < 100) {
    gtk_widget_queue_draw(GTK_WIDGET(self->host_.window));
    return;
  }
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_last_paint), self);
  self->host_.done();
}

std::string TestHook::pick(double x, double y) const {
  // The point arrives in the view's coordinates, but the pick starts at the window, so that
  // controls lying over the page are found too.
  graphene_point_t in_view = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t in_window;
  if (!gtk_widget_compute_point(GTK_WIDGET(host_.view), GTK_WIDGET(host_.window), &in_view,
                                &in_window))
    return "";
  GtkWidget* widget =
      gtk_widget_pick(GTK_WIDGET(host_.window), in_window.x, in_window.y, GTK_PICK_DEFAULT);
  if (!widget) return "";
  // The pick returns the innermost widget, which may be a child inside the web view; that counts
  // as the page as well.
  if (widget == GTK_WIDGET(host_.view) || gtk_widget_is_ancestor(widget, GTK_WIDGET(host_.view)))
    return "page";
  return G_OBJECT_TYPE_NAME(widget);
}

// Real pointer input through the X server, as a mouse or a touchpad makes it: moves the pointer
// to the page's point and presses and releases `button` `times` times (4 to 7 scroll up, down,
// left and right, one step each); `down` or `up` alone makes only that half.
std::string TestHook::press(int button, double x, double y, int times, bool down, bool up) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(host_.window));
  // XTest input needs an X connection, so on another display nothing is sent and the answer is
  // empty.
  if (!GDK_IS_X11_DISPLAY(display)) return "";
  graphene_point_t in_view = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t in_window;
  if (!gtk_widget_compute_point(GTK_WIDGET(host_.view), GTK_WIDGET(host_.window), &in_view,
                                &in_window))
    return "";
  double surface_x = 0, surface_y = 0;
  // The window's surface can be larger than its widget, for example by the shadow around it, and
  // this is the offset between the two. With an offset of 14, a point at 100 in the window lies at
  // 114 on the surface.
  gtk_native_get_surface_transform(GTK_NATIVE(host_.window), &surface_x, &surface_y);
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(host_.window)));
  int root_x = 0, root_y = 0;
  Window child = 0;
  // XTest moves the pointer in root window coordinates, so the surface point is translated to
  // those first.
  XTranslateCoordinates(x11, surface, DefaultRootWindow(x11),
                        static_cast<int>(in_window.x + surface_x),
                        static_cast<int>(in_window.y + surface_y), &root_x, &root_y, &child);
  // The motion is queued ahead of the buttons, so they act at the new place. With both `down` and
  // `up` false this is all that happens. Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(x11, -1, root_x, root_y, CurrentTime);
  // A single press takes a hand's time; scroll steps come at once, as a wheel sends them.
  unsigned long delay = times == 1 ? 30 : 0;
  for (int i = 0; i < times; ++i) {
    if (down) XTestFakeButtonEvent(x11, static_cast<unsigned>(button), True, delay);
    if (up) XTestFakeButtonEvent(x11, static_cast<unsigned>(button), False, 2 * delay);
  }
  // Xlib holds requests in a buffer until it is flushed. "sent" means they have left the program,
  // not that the page has handled them.
  XFlush(x11);
  return "sent";
}

// Real key input through the X server into the focused web view.
std::string TestHook::type_keys(const std::string& keys) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(host_.window));
  if (!GDK_IS_X11_DISPLAY(display)) return "";
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  // All names are turned into key codes before any key is sent, so one unknown name leaves the
  // keyboard and the focus untouched.
  std::vector<std::vector<KeyCode>> combos;
  std::stringstream list(keys);
  std::string combo;
  // "Control_L+z,j" becomes the two combinations {Control_L, z} and {j}. Since "," and "+"
  // separate, those characters are typed by their X names, "comma" and "plus".
  while (std::getline(list, combo, ',')) {
    std::vector<KeyCode> codes;
    std::stringstream names(combo);
    std::string name;
    while (std::getline(names, name, '+')) {
      KeySym sym = XStringToKeysym(name.c_str());
      // A key code stands for the physical key, whatever the shift level, so "A" presses the same
      // key as "a"; a capital needs "Shift_L+a".
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x11, sym);
      if (code == 0) return "";
      codes.push_back(code);
    }
    combos.push_back(codes);
  }
  gtk_window_present(host_.window);
  // Focus is needed on two levels: the X server sends keys to the window with the input focus, and
  // GTK passes them to the focused widget inside it. XSetInputFocus requires the window to be
  // viewable.
  gtk_widget_grab_focus(GTK_WIDGET(host_.view));
  Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(host_.window)));
  XSetInputFocus(x11, surface, RevertToParent, CurrentTime);
  for (const auto& codes : combos) {
    for (KeyCode code : codes) XTestFakeKeyEvent(x11, code, True, CurrentTime);
    // Releasing in reverse holds the modifiers until the key is up: Control_L down, z down, z up,
    // Control_L up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
      XTestFakeKeyEvent(x11, *code, False, CurrentTime);
  }
  XFlush(x11);
  return "sent";
}

gboolean TestHook::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<TestHook*>(data);
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (message.rfind("menu:", 0) == 0) self->host_.choose_menu(message.substr(5));
  if (message == "close-window") gtk_window_close(self->host_.window);
  // Stays unset for messages that are carried out without an answer, and the script then receives
  // null. An empty string is an answer of its own, as from pick or type_keys.
  std::optional<std::string> text_answer;
  if (message == "about") {
    // The dialog must be open when about() returns, because its texts are read straight after.
    self->host_.about();
    text_answer = about_texts();
  }
  double x = 0, y = 0;
  if (std::sscanf(message.c_str(), "pick:%lf,%lf", &x, &y) == 2) text_answer = self->pick(x, y);
  int button = 0, times = 0;
  // Room for "down" and its terminating zero; the width in %4s keeps a longer word within it.
  char half[5] = "";
  // "pointer:1,20,30" fills three values and both presses and releases. "pointer:1,20,30,down"
  // fills four and just presses; a fourth value other than "down" or "up" merely moves the
  // pointer.
  if (int n = std::sscanf(message.c_str(), "pointer:%d,%lf,%lf,%4s", &button, &x, &y, half); n >= 3)
    self->press(button, x, y, 1, n == 3 || std::string(half) == "down",
                n == 3 || std::string(half) == "up");
  if (std::sscanf(message.c_str(), "press:%d,%lf,%lf,%d", &button, &x, &y, &times) == 4)
    text_answer = self->press(button, x, y, times, true, true);
  if (message.rfind("keys:", 0) == 0) text_answer = self->type_keys(message.substr(5));
  if (message == "native-menu")
    text_answer = shows_popover(GTK_WIDGET(self->host_.window)) ? "shown" : "none";
  if (message == "view-background") {
    GdkRGBA colour;
    webkit_web_view_get_background_color(self->host_.view, &colour);
    char* text = gdk_rgba_to_string(&colour);
    text_answer = text;
    g_free(text);
  }
  if (message == "app-menu") text_answer = app_menu(GTK_WIDGET(self->host_.window));
  if (message == "page-menu") text_answer = page_menu(GTK_WIDGET(self->host_.view));
  if (message == "window-controls")
    text_answer = window_controls(self->host_.window, self->host_.view);
  if (message.rfind("decoration-layout:", 0) == 0) {
    // Changing the setting sends its notify signal, on which WindowControls rebuilds its buttons.
    // The 18 is the length of "decoration-layout:".
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(self->host_.window)), "gtk-decoration-layout",
                 message.substr(18).c_str(), nullptr);
  }
  if (message == "gtk-theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    text_answer = dark ? "dark" : "light";
  }
  // The answer is created in the context the message came from. A reply is returned for every
  // message, known or not, so the script's promise does not stay pending.
  JSCValue* answer = text_answer
                         ? jsc_value_new_string(jsc_value_get_context(value), text_answer->c_str())
                         : jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // TRUE tells WebKit that this handler has taken care of the reply.
  return TRUE;
}

}  // namespace platform
