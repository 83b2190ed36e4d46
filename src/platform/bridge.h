// One call of the page, from any transport (the window's script message handler, the test
// harness's HTTP): the access check, then the shell's own commands or the core's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/context.h"
#include "platform/page_menu.h"

namespace platform {

// Answers a call once: ok with the result as JSON text, or not ok with the error text.
using Reply = std::function<void(bool ok, std::string text)>;

// The core's command handler: takes the call and answers it, or returns false when the name is
// not one of its commands.
using CommandHandler = std::function<bool(std::string name, base::Json args, Reply reply)>;

// What the shell's own commands need from the window. Called on the thread that routes the call.
class ShellCommands {
 public:
  virtual ~ShellCommands() = default;
  // Opens an address that passed the opener's scope with the system's default handler.
  virtual void open_url(const std::string& url, Reply reply) = 0;
  // Moves the window with the pointer press that started the call; throws base::Error.
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  // The launcher's badge; none or 0 removes it.
  virtual void set_badge_count(std::optional<int64_t> count) = 0;
  // Pops up a menu at a point of the page (its viewport's pixels), or at the pointer without
  // one, and answers, once it closes, the id of the item picked as JSON text or null. A shell
  // without menus answers "Command plugin:menu|popup not supported".
  virtual void popup_menu(std::vector<PageMenuItem> items,
                          std::optional<std::pair<double, double>> at, Reply reply);

  // The menus the page made and has not popped up yet.
  PageMenus menus;
};

// Routes one call of the window labelled `window`:
// - refused with the access check's text when the command is not granted;
// - plugin:opener|open_url {url} (a mailto: address without its attachment parameters),
//   plugin:window|start_dragging, internal_toggle_maximize and set_badge_count {value} reach
//   `shell`; plugin:menu|new {options: {items}} answers a menu's id, plugin:menu|append
//   {rid, items} adds to it, plugin:menu|popup {rid, at?: {x, y}} pops it up through `shell`;
//   other granted shell commands answer
//   "Command {name} not supported";
// - everything else goes to `core`, and a name it refuses is answered "Command {name} not found".
// `reply` may be called on another thread.
void route_call(const Context& context, std::string_view window, std::string name, base::Json args,
                ShellCommands& shell, const CommandHandler& core, Reply reply);

}  // namespace platform
