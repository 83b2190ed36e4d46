// The window's own controls (close, minimise, maximise) and the primary-menu button, floating
// over the page's top corners where the desktop's decoration layout puts them (GtkSettings'
// gtk-decoration-layout, such as "appmenu:close"), rebuilt whenever that setting changes.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a decoration layout puts on each side, left to right: "menu" for the primary-menu button,
// else a run of the window's buttons in GTK's own words ("minimize,maximize"). The layout's
// "appmenu" or "menu" places the primary-menu button; a layout that names neither gets it at the
// inner end of the side holding the close button, else of the side holding any button, else on
// the right. Names GTK does not draw are left out.
struct ControlsLayout {
  std::vector<std::string> left, right;
};
ControlsLayout controls_layout(std::string_view decoration_layout);

class WindowControls {
 public:
  enum class Side { left, right };

  // Adds a box for each top corner to the overlay; `resized` runs, during the overlay's
  // layout, when a box's size differs from the last one reported.
  WindowControls(GtkOverlay* overlay, GMenuModel* menu, std::function<void()> resized);
  ~WindowControls();
  WindowControls(const WindowControls&) = delete;
  WindowControls& operator=(const WindowControls&) = delete;

  // The room a side's controls take, in window pixels from the window's top corner on that side
  // to their far edges; 0 × 0 when the side holds none or the controls are hidden.
  struct Room {
    int width = 0;
    int height = 0;
  };
  Room room(Side side);

  // Hidden in full screen.
  void set_shown(bool shown);

  // The lowest of the controls' overlays, for a picture that must lie under them.
  GtkWidget* lowest() const { return left_; }

 private:
  static void on_layout_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_position(GtkOverlay*, GtkWidget* child, GdkRectangle* box, gpointer self);
  void rebuild();
  GtkWidget* corner(Side side) const { return side == Side::left ? left_ : right_; }
  GdkRectangle natural(GtkWidget* box) const;

  GtkOverlay* overlay_;
  GMenuModel* menu_;
  GtkSettings* settings_;
  std::function<void()> resized_;
  GtkWidget* left_;
  GtkWidget* right_;
  bool shown_ = true;
  Room reported_[2];
};

}  // namespace platform
