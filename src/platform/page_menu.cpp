/*
 * Checks the page's JSON into menu items and stores item lists under ids until they are popped up.
 * Reading stops at the first bad item with an error, so the caller gets the whole list or nothing.
 * An id from add works for append until take moves the list out and forgets it; after that both
 * throw. One mutex covers the counter and the map.
 */
#include "platform/page_menu.h"

#include "base/error.h"

namespace platform {

namespace {

PageMenuItem read_item(const base::Json& json) {
  if (!json.is_object()) throw base::Error("a menu item must be an object");
  PageMenuItem item;
  // When this key is present it alone decides the result, and id, text and the rest are not looked
  // at. A null here is an error, unlike a null in the optional keys below.
  if (auto system = json.find("item"); system != json.end()) {
    static const std::map<std::string, PageMenuItem::Kind> kinds = {
        {"Separator", PageMenuItem::Kind::separator},
        {"Cut", PageMenuItem::Kind::cut},
        {"Copy", PageMenuItem::Kind::copy},
        {"Paste", PageMenuItem::Kind::paste},
        {"SelectAll", PageMenuItem::Kind::select_all}};
    // A value that isn't a string takes the end iterator, so it shares the unknown-name error and
    // get is not called on the wrong type.
    auto kind = system->is_string() ? kinds.find(system->get<std::string>()) : kinds.end();
    if (kind == kinds.end()) throw base::Error("unknown menu item " + system->dump());
    item.kind = kind->second;
    return item;
  }
  // Null counts as absent. An empty string satisfies a required key, since only presence and type
  // are checked.
  auto text = [&](const char* key, bool required) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
      if (required) throw base::Error(std::string("a menu item needs a text `") + key + "`");
      return std::string();
    }
    if (!it->is_string()) throw base::Error(std::string("menu item `") + key + "` must be a text");
    return it->get<std::string>();
  };
  item.id = text("id", true);
  item.text = text("text", true);
  item.accelerator = text("accelerator", false);
  if (auto checked = json.find("checked"); checked != json.end() && !checked->is_null()) {
    if (!checked->is_boolean()) throw base::Error("menu item `checked` must be true or false");
    item.checked = checked->get<bool>();
  }
  if (auto enabled = json.find("enabled"); enabled != json.end() && !enabled->is_null()) {
    if (!enabled->is_boolean()) throw base::Error("menu item `enabled` must be true or false");
    item.enabled = enabled->get<bool>();
  }
  return item;
}

}  // namespace

std::vector<PageMenuItem> read_page_menu_items(const base::Json& items) {
  if (!items.is_array()) throw base::Error("menu items must be a list");
  std::vector<PageMenuItem> out;
  for (const auto& item : items) out.push_back(read_item(item));
  return out;
}

int64_t PageMenus::add(std::vector<PageMenuItem> items) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not reused, so an id already taken can't reach a later menu.
  int64_t rid = next_++;
  menus_[rid] = std::move(items);
  return rid;
}

void PageMenus::append(int64_t rid, std::vector<PageMenuItem> items) {
  std::lock_guard lock(mutex_);
  auto it = menus_.find(rid);
  if (it == menus_.end()) throw base::Error("no menu " + std::to_string(rid));
  it->second.insert(it->second.end(), items.begin(), items.end());
}

std::vector<PageMenuItem> PageMenus::take(int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = menus_.find(rid);
  if (it == menus_.end()) throw base::Error("no menu " + std::to_string(rid));
  auto items = std::move(it->second);
  menus_.erase(it);
  return items;
}

}  // namespace platform
