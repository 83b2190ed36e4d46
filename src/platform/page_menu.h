// Menus the page builds and the desktop draws: the items of the shell's menu commands
// ("plugin:menu|new", "append", "popup"), read from the page's JSON.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace platform {

struct PageMenuItem {
  // The system's own editing items act in the web view; the others hand their id back.
  enum class Kind { text, separator, cut, copy, paste, select_all };
  Kind kind = Kind::text;
  std::string id;
  std::string text;
  std::string accelerator;      // "CmdOrCtrl+B", empty for none
  std::optional<bool> checked;  // a check item when set
  bool enabled = true;
};

// A list of items: {"item": "Separator" | "Cut" | "Copy" | "Paste" | "SelectAll"}, or
// {"id", "text", "accelerator"?, "checked"?, "enabled"?}. Throws base::Error naming what is
// wrong.
std::vector<PageMenuItem> read_page_menu_items(const base::Json& items);

// The menus made and not yet popped up, by resource id. A menu pops up once.
class PageMenus {
 public:
  int64_t add(std::vector<PageMenuItem> items);
  // Throws base::Error for an unknown id.
  void append(int64_t rid, std::vector<PageMenuItem> items);
  std::vector<PageMenuItem> take(int64_t rid);

 private:
  std::mutex mutex_;
  int64_t next_ = 1;
  std::map<int64_t, std::vector<PageMenuItem>> menus_;
};

}  // namespace platform
