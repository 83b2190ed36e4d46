/*
 * Places the window's buttons and its main menu over the page's top corners and tells the owner
 * how much room they take. The desktop's layout text goes through controls_layout, which yields a
 * list of items for each side, and rebuild turns those into widgets in two boxes. When GTK lays
 * out the overlay, on_position places each box and calls resized_ if its room has changed; room
 * gives the current figures at other times. A change of the GTK setting starts the same path
 * again.
 */
#include "platform/linux/window_controls.h"

namespace platform {

namespace {

// The gap between the window's corner and its controls.
constexpr int kMargin = 8;

bool is_menu(std::string_view name) { return name == "appmenu" || name == "menu"; }
bool is_button(std::string_view name) {
  return name == "icon" || name == "minimize" || name == "maximize" || name == "close";
}

// Splits at commas, trims spaces and drops empty entries: " close , ,menu" gives "close" and
// "menu". The results are views into `half`, so its text must outlive them.
std::vector<std::string_view> names(std::string_view half) {
  std::vector<std::string_view> found;
  while (!half.empty()) {
    size_t comma = half.find(',');
    std::string_view name = half.substr(0, comma);
    size_t start = name.find_first_not_of(' ');
    if (start != std::string_view::npos) {
      found.push_back(name.substr(start, name.find_last_not_of(' ') - start + 1));
    }
    if (comma == std::string_view::npos) break;
    half.remove_prefix(comma + 1);
  }
  return found;
}

// An item may be a whole run such as "minimize,maximize,close", so each is split again and
// compared name by name.
bool holds(const std::vector<std::string>& side, std::string_view button) {
  for (const std::string& item : side) {
    for (std::string_view name : names(item)) {
      if (name == button) return true;
    }
  }
  return false;
}

GtkWidget* menu_button(GMenuModel* menu) {
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), menu);
  // The primary menu button is the one GTK opens with F10.
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(button), TRUE);
  gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(button), FALSE);
  gtk_widget_set_tooltip_text(button, "Main Menu");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  return button;
}

}  // namespace

ControlsLayout controls_layout(std::string_view decoration_layout) {
  size_t colon = decoration_layout.find(':');
  // Without a colon the whole text belongs to the left side, as substr up to npos takes
  // everything.
  std::string_view halves[] = {
      decoration_layout.substr(0, colon),
      colon == std::string_view::npos ? std::string_view() : decoration_layout.substr(colon + 1)};
  ControlsLayout layout;
  std::vector<std::string>* sides[] = {&layout.left, &layout.right};
  // Shared by both halves, so a second menu entry is skipped wherever it stands.
  bool menu = false;
  for (int s = 0; s < 2; ++s) {
    std::string run;
    // Adjacent buttons are gathered into one run, which becomes a single GtkWindowControls; the
    // menu splits a run. "icon,menu,close:" gives the left items "icon", "menu" and "close", while
    // ":minimize,close" gives the one right item "minimize,close" after the added menu.
    auto end_run = [&] {
      if (!run.empty()) sides[s]->push_back(run);
      run.clear();
    };
    for (std::string_view name : names(halves[s])) {
      if (is_menu(name) && !menu) {
        end_run();
        sides[s]->push_back("menu");
        menu = true;
      } else if (is_button(name)) {
        if (!run.empty()) run += ',';
        run += name;
      }
    }
    end_run();
  }
  // A layout that names no menu still gets one, on the side with the close button and towards the
  // middle of the window: "close,minimize:" gives "close,minimize" and then "menu" on the left. If
  // neither side has a close button, the left is used when it has items, otherwise the right.
  if (!menu) {
    bool left =
        holds(layout.left, "close") || (!holds(layout.right, "close") && !layout.left.empty());
    if (left) {
      layout.left.push_back("menu");
    } else {
      layout.right.insert(layout.right.begin(), "menu");
    }
  }
  return layout;
}

// References are held on the overlay, the menu and the settings, while the two boxes belong to the
// overlay. The signals carry this object's address, so it must not move. rebuild comes last
// because it needs the boxes and settings_.
WindowControls::WindowControls(GtkOverlay* overlay, GMenuModel* menu, std::function<void()> resized)
    : overlay_(GTK_OVERLAY(g_object_ref(overlay))),
      menu_(G_MENU_MODEL(g_object_ref(menu))),
      settings_(GTK_SETTINGS(g_object_ref(gtk_widget_get_settings(GTK_WIDGET(overlay))))),
      resized_(std::move(resized)),
      left_(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4)),
      right_(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4)) {
  gtk_overlay_add_overlay(overlay_, left_);
  gtk_overlay_add_overlay(overlay_, right_);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_position), this);
  g_signal_connect(settings_, "notify::gtk-decoration-layout", G_CALLBACK(on_layout_changed), this);
  rebuild();
}

WindowControls::~WindowControls() {
  // The handlers go before the references, since dropping a reference may free the object they are
  // attached to.
  g_signal_handlers_disconnect_by_data(settings_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  g_object_unref(settings_);
  g_object_unref(menu_);
  g_object_unref(overlay_);
}

void WindowControls::rebuild() {
  char* text = nullptr;
  g_object_get(settings_, "gtk-decoration-layout", &text, nullptr);
  ControlsLayout layout = controls_layout(text ? text : "");
  // The layout holds its own strings, so the text can be freed before the items are used.
  g_free(text);
  for (Side side : {Side::left, Side::right}) {
    GtkWidget* box = corner(side);
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
    const auto& items = side == Side::left ? layout.left : layout.right;
    for (const std::string& item : items) {
      GtkWidget* widget = nullptr;
      if (item == "menu") {
        widget = menu_button(menu_);
      } else {
        widget = gtk_window_controls_new(side == Side::left ? GTK_PACK_START : GTK_PACK_END);
        // A GtkWindowControls shows one half of its layout text, the part before the colon at the
        // start side and the part after it at the end side. So "close" is passed as "close:" on
        // the left and ":close" on the right.
        std::string half = side == Side::left ? item + ":" : ":" + item;
        gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(widget), half.c_str());
      }
      gtk_box_append(GTK_BOX(box), widget);
    }
    // An empty box is hidden, so that room reports nothing for its side.
    gtk_widget_set_visible(box, shown_ && !items.empty());
  }
}

void WindowControls::set_shown(bool shown) {
  // Remembered because a later rebuild sets the boxes' visibility again and must respect it.
  shown_ = shown;
  for (Side side : {Side::left, Side::right}) {
    GtkWidget* box = corner(side);
    gtk_widget_set_visible(box, shown && gtk_widget_get_first_child(box) != nullptr);
  }
}

// Their natural size: measuring needs no allocation, so the page knows the room before the
// window is first mapped.
GdkRectangle WindowControls::natural(GtkWidget* box) const {
  int width = 0, height = 0;
  gtk_widget_measure(box, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
  // The height is measured for the width just found, as it may depend on it.
  gtk_widget_measure(box, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
  return {0, 0, width, height};
}

WindowControls::Room WindowControls::room(Side side) {
  GtkWidget* box = corner(side);
  if (!gtk_widget_get_visible(box)) return {};
  GdkRectangle size = natural(box);
  if (size.width == 0) return {};
  // The margin counts once in each direction, between the corner and the controls: a box of 100 by
  // 30 takes 108 by 38.
  return {kMargin + size.width, kMargin + size.height};
}

void WindowControls::on_layout_changed(GObject*, GParamSpec*, gpointer data) {
  static_cast<WindowControls*>(data)->rebuild();
}

gboolean WindowControls::on_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* box,
                                     gpointer data) {
  auto* self = static_cast<WindowControls*>(data);
  // FALSE leaves the overlay's other children to GTK's own placement.
  if (child != self->left_ && child != self->right_) return FALSE;
  Side side = child == self->left_ ? Side::left : Side::right;
  *box = self->natural(child);
  // The right box is placed from the right edge: in an overlay 800 wide, a box of 100 starts at
  // 800 - 8 - 100 = 692.
  box->x = side == Side::left ? kMargin
                              : gtk_widget_get_width(GTK_WIDGET(overlay)) - kMargin - box->width;
  box->y = kMargin;
  Room now = self->room(side);
  Room& last = self->reported_[side == Side::left ? 0 : 1];
  // This runs at each layout of the overlay, so the owner is told just of real changes. The new
  // size is stored before the call, so a layout started from within resized_ does not report it
  // again.
  if (now.width != last.width || now.height != last.height) {
    last = now;
    self->resized_();
  }
  return TRUE;
}

}  // namespace platform
