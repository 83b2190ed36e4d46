/*
 * Builds WebKit context menus and checks what platform::keep_editing_items leaves in them. It
 * edits the menu in place, so the test reads the same object afterwards.
 */
#include <gtest/gtest.h>

#include "platform/linux/page.h"

namespace {

TEST(ContextMenu, KeepsOnlyEditingItems) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  // Captures the variable by reference, so it also fills the second menu once menu is reassigned.
  auto add = [&](WebKitContextMenuAction action) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  };
  auto separator = [&] {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  };
  add(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK);
  add(WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
  separator();
  add(WEBKIT_CONTEXT_MENU_ACTION_CUT);
  add(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW);
  add(WEBKIT_CONTEXT_MENU_ACTION_COPY);
  add(WEBKIT_CONTEXT_MENU_ACTION_PASTE);
  separator();
  add(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK);
  separator();
  add(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL);
  separator();
  add(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD);
  platform::keep_editing_items(menu);

  std::vector<int> left;
  // The list belongs to the menu and is not freed here.
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // -1 marks a separator.
    left.push_back(webkit_context_menu_item_is_separator(item)
                       ? -1
                       : webkit_context_menu_item_get_stock_action(item));
  }
  // One of four separators survives: the first would lead the menu, the two after Paste become
  // neighbours once the download item goes and count as one, and the last would end it.
  EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                    WEBKIT_CONTEXT_MENU_ACTION_PASTE, -1,
                                    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  // Released before the variable takes the next menu.
  g_object_unref(menu);

  // Nothing to edit: nothing left, so no menu shows.
  menu = webkit_context_menu_new();
  add(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK);
  separator();
  add(WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
  platform::keep_editing_items(menu);
  EXPECT_EQ(webkit_context_menu_get_n_items(menu), 0u);
  g_object_unref(menu);
}

}  // namespace
