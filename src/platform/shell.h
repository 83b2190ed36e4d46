// The desktop shell as the core sees it: the one window `main` and its page, the application
// menu, and the event loop. No desktop types appear here; platform/linux/ implements it on GTK
// and WebKitGTK.
//
// Threads: run() and the handlers run on the main thread. Every other member may be called from
// any thread; window operations called elsewhere are posted to the main thread. The window and
// the menu exist from set-up on; before that their operations do nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/bridge.h"

namespace platform {

// An item of the application menu. The accelerator is written "CmdOrCtrl+," ("Ctrl", "Shift",
// "Alt" and "Super" also work), empty for none.
struct MenuItem {
  std::string id;
  std::string text;
  std::string accelerator;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Hooks, set before run().
  // Every page command that passed the access check and is not the shell's own.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // An exit request without an exit code (the menu's Quit, Ctrl+Q, SIGTERM): answer true to let
  // it end the loop, false to hold it (the core then asks the page and exits itself).
  virtual void set_exit_request_handler(std::function<bool()> handler) = 0;
  // The application was launched again while running (a second start, the launcher).
  virtual void set_reopen_handler(std::function<void()> handler) = 0;
  // A menu item the core added was chosen; receives its id.
  virtual void set_menu_handler(std::function<void(const std::string& id)> handler) = 0;

  // Creates the window `main` (hidden, its size restored), runs `setup` on the main thread before
  // any other event, then loads the page and runs the loop. Returns the exit code. When setup
  // throws base::Error, writes "Failed to setup app: {error}" to standard error and returns 1.
  virtual int run(std::function<void()> setup) = 0;

  // The process's arguments, the program path first.
  virtual const std::vector<std::string>& arguments() const = 0;

  // The application menu: its first submenu starts with the shell's own items ("About", ...)
  // and ends with Quit; `position` counts from its first item.
  virtual void insert_app_menu_item(size_t position, MenuItem item) = 0;

  // The window `main`; closing it hides it. Failures are ignored.
  virtual void show_window() = 0;  // shows only: no focus, no unminimise
  virtual void hide_window() = 0;
  virtual void unminimize_window() = 0;
  virtual void focus_window() = 0;
  virtual bool window_visible() const = 0;
  virtual bool window_active() const = 0;  // shown and holding the keyboard focus

  // Sends an event to the page; the page's listeners receive {event, payload}.
  virtual void emit(const std::string& name, const base::Json& payload) = 0;
  // Runs fn on the main thread, after the current event.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the loop with this exit code; never held.
  virtual void exit(int code) = 0;
  // An exit request without an exit code, as the menu's Quit makes it.
  virtual void request_exit() = 0;
};

}  // namespace platform
