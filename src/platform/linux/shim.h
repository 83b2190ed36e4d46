// The script the shell puts into the page's top frame before any of the page's own scripts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The name of the script message handler the shim posts to.
inline constexpr const char* kBridgeHandler = "zarvo";

// The name of the handler the shim tells the page's state to: {token, ready, theme, background}
// as JSON text, sent whenever it changes.
inline constexpr const char* kShellHandler = "zarvo_shell";

// The attribute that makes an element a drag region of the window.
inline constexpr const char* kDragRegionAttribute = "data-zarvo-drag-region";

// window.__zarvo = {invoke(command, args), listen(event, handler)}, with the per-launch token
// kept inside its closure; window.__zarvo_event(name, payload) delivers the shell's events; a
// primary-button press directly on a drag region moves the window, a double press toggles its
// maximised state. The event "window-controls" {side, width, height} (side "left" or "right";
// window pixels from the window's top corner on that side, 0 × 0 for a side without controls)
// also sets the root's --window-controls-left and --window-controls-right (each side's width) and
// --window-controls-height (the taller side's), in the page's pixels under its zoom. With
// `software_paint` the root carries data-paint="software", for the page's rules that are costly to
// paint without a GPU.
std::string shim_script(std::string_view token, bool software_paint);

}  // namespace platform
