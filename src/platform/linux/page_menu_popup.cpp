/*
 * Turns a list of page menu items into a GTK popover over the web view and answers once with what
 * was picked. Each entry gets its own action in a group named "page". A text item's action stores
 * its id, while an editing item's action runs a command on the view. One heap-allocated record
 * links these handlers to the closing handler, which sends the answer and releases the popover
 * from an idle callback.
 */
#include "platform/linux/page_menu_popup.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "platform/linux/accelerator.h"

namespace platform {

namespace {

// Lives from the popup call until the idle callback queued by on_closed, which deletes it.
// `picked` stays empty when the menu is dismissed or an editing command is chosen, and the answer
// is then null.
struct Shown {
  WebKitWebView* view;
  Reply reply;
  GtkWidget* popover = nullptr;
  std::optional<std::string> picked;
};

// One per text item, owned by its signal connection and deleted with it. It only borrows `shown`.
struct Pick {
  Shown* shown;
  std::string id;
};

struct System {
  const char* label;
  const char* accelerator;
  const char* command;
};

// The default case stands for Select All, so the caller must deal with text and separator items
// before calling this.
System system_item(PageMenuItem::Kind kind) {
  switch (kind) {
    case PageMenuItem::Kind::cut:
      return {"Cut", "<Primary>x", WEBKIT_EDITING_COMMAND_CUT};
    case PageMenuItem::Kind::copy:
      return {"Copy", "<Primary>c", WEBKIT_EDITING_COMMAND_COPY};
    case PageMenuItem::Kind::paste:
      return {"Paste", "<Primary>v", WEBKIT_EDITING_COMMAND_PASTE};
    default:
      return {"Select All", "<Primary>a", WEBKIT_EDITING_COMMAND_SELECT_ALL};
  }
}

void on_pick(GSimpleAction*, GVariant*, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  pick->shown->picked = pick->id;
}

// The item is activated around the popover's closing, in either order, so the answer waits for
// the loop to come round once more.
void on_closed(GtkPopover* popover, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  // Disconnecting first means that another "closed" signal can't queue a second answer and a
  // second delete.
  g_signal_handlers_disconnect_by_data(popover, data);
  g_idle_add_once(
      [](gpointer p) {
        std::unique_ptr<Shown> shown(static_cast<Shown*>(p));
        shown->reply(true, shown->picked ? base::dump_json(*shown->picked) : "null");
        // Unparenting drops the view's reference, and the unref after it drops the one taken when
        // the popover was made.
        gtk_widget_unparent(shown->popover);
        g_object_unref(shown->popover);
      },
      shown);
}

}  // namespace

void popup_page_menu(WebKitWebView* view, std::vector<PageMenuItem> items,
                     std::optional<std::pair<double, double>> at, Reply reply) {
  auto* shown = new Shown{view, std::move(reply), nullptr, std::nullopt};
  GSimpleActionGroup* group = g_simple_action_group_new();
  GMenu* root = g_menu_new();
  GMenu* section = g_menu_new();
  // An empty section is dropped, so leading, trailing or doubled separators leave no blank group
  // in the menu.
  auto end_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(root, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const PageMenuItem& item = items[i];
    if (item.kind == PageMenuItem::Kind::separator) {
      end_section();
      continue;
    }
    // The index counts separators too, which keeps names unique: Cut, a separator and a text item
    // give "i0" and "i2", reached as "page.i0" and "page.i2".
    std::string name = "i" + std::to_string(i);
    std::string label = item.text;
    std::string accel;
    GSimpleAction* action;
    if (item.kind == PageMenuItem::Kind::text) {
      // Only an item that has a `checked` value, even false, gets a boolean state, which GTK draws
      // as a check mark.
      action = item.checked ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                           g_variant_new_boolean(*item.checked))
                            : g_simple_action_new(name.c_str(), nullptr);
      g_signal_connect_data(
          action, "activate", G_CALLBACK(on_pick), new Pick{shown, item.id},
          [](gpointer p, GClosure*) { delete static_cast<Pick*>(p); }, GConnectFlags(0));
      if (!item.accelerator.empty()) {
        try {
          accel = gtk_accelerator(item.accelerator);
        } catch (const base::Error& e) {
          // An accelerator that can't be converted costs the item its key label, not its place in
          // the menu.
          std::fprintf(stderr, "%s\n", e.what());
        }
      }
    } else {
      System system = system_item(item.kind);
      label = system.label;
      accel = system.accelerator;
      action = g_simple_action_new(name.c_str(), nullptr);
      // Only the pointer is stored, which is enough because the command names are string
      // constants.
      g_object_set_data(G_OBJECT(action), "zarvo-command", const_cast<char*>(system.command));
      g_signal_connect(
          action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer data) {
            auto* shown = static_cast<Shown*>(data);
            webkit_web_view_execute_editing_command(
                shown->view,
                static_cast<const char*>(g_object_get_data(G_OBJECT(a), "zarvo-command")));
          }),
          shown);
    }
    g_simple_action_set_enabled(action, item.enabled);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
    GMenuItem* entry = g_menu_item_new(label.c_str(), ("page." + name).c_str());
    if (!accel.empty()) g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
    g_menu_append_item(section, entry);
    g_object_unref(entry);
  }
  // Closes the last group, which no separator follows. It also leaves a fresh empty section,
  // released on the next line.
  end_section();
  g_object_unref(section);

  GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(root));
  g_object_unref(root);
  // Takes a reference of our own, so that the popover outlives its unparenting until the idle
  // callback is done with it.
  g_object_ref_sink(popover);
  shown->popover = popover;
  gtk_widget_insert_action_group(popover, "page", G_ACTION_GROUP(group));
  // Hands over the reference from creating the group, so it is released with the popover.
  g_object_set_data_full(G_OBJECT(popover), kPageMenuActions, group, g_object_unref);
  gtk_widget_set_parent(popover, GTK_WIDGET(view));
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  // Without a position the menu points at the middle: a view of 800 by 600 gives 400, 300.
  double x = at ? at->first : gtk_widget_get_width(GTK_WIDGET(view)) / 2.0;
  double y = at ? at->second : gtk_widget_get_height(GTK_WIDGET(view)) / 2.0;
  GdkRectangle point{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &point);
  g_signal_connect(popover, "closed", G_CALLBACK(on_closed), shown);
  gtk_popover_popup(GTK_POPOVER(popover));
}

}  // namespace platform
