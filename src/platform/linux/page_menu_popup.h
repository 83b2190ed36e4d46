// The page's menus drawn by GTK: a GtkPopoverMenu from a GMenu, over the web view.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/page_menu.h"

namespace platform {

// The action group of a shown menu is kept on its popover under this key, so that a test can
// read the check marks and enabled states GTK draws.
inline constexpr const char* kPageMenuActions = "zarvo-page-menu-actions";

// Main thread only. Pops the menu up at `at` (the view's pixels), else at the view's middle;
// Cut, Copy, Paste and Select All run the view's editing commands. Answers, once the menu has
// closed, the picked item's id as JSON text or null.
void popup_page_menu(WebKitWebView* view, std::vector<PageMenuItem> items,
                     std::optional<std::pair<double, double>> at, Reply reply);

}  // namespace platform
