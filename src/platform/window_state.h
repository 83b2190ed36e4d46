// The window's saved state between runs ("window-state.json" in the data directory): its size,
// maximised, decorated and full-screen state. Not its visibility; not its position, which a
// GTK 4 program cannot set.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;
};

// The saved state, or none when the file is missing or unreadable; sizes below the minimum are
// raised to it.
std::optional<WindowState> load_window_state(const std::filesystem::path& file, int min_width,
                                             int min_height);

// Writes the state (0600, replaced atomically). Throws base::Error.
void save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace platform
