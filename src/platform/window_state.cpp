/*
 * Saves and loads the window state as a flat JSON object. On loading, a missing or non-integer
 * size rejects the whole state, while a missing or mistyped flag takes its default; a file that
 * can't be read or parsed counts as no state.
 */
#include "platform/window_state.h"

#include <algorithm>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"

namespace platform {

std::optional<WindowState> load_window_state(const std::filesystem::path& file, int min_width,
                                             int min_height) {
  base::Json j;
  try {
    j = base::parse_json(base::read_file(file));
  } catch (const base::Error&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  auto size = [&](const char* key, int min) -> std::optional<int> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    // Clamping in 64 bits first makes the result fit an int. With a minimum of 400, 120 becomes
    // 400 and 250000 becomes 100000. The minimum must not exceed 100000, as clamp needs ordered
    // bounds.
    return static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), min, 100000));
  };
  auto flag = [&](const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  auto width = size("width", min_width);
  auto height = size("height", min_height);
  if (!width || !height) return std::nullopt;
  return WindowState{*width, *height, flag("maximized", false), flag("decorated", true),
                     flag("fullscreen", false)};
}

void save_window_state(const std::filesystem::path& file, const WindowState& state) {
  base::Json j = base::Json::object();
  j["width"] = state.width;
  j["height"] = state.height;
  j["maximized"] = state.maximized;
  j["decorated"] = state.decorated;
  j["fullscreen"] = state.fullscreen;
  base::replace_file(file, file.string() + ".tmp", base::dump_json(j));
}

}  // namespace platform
