#include "platform/linux/rendering.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace platform {

namespace {

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// The display's OpenGL renderer string, empty when GDK cannot make a context.
std::string display_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkGLContext* gl = gdk_display_create_gl_context(display, nullptr);
  if (!gl) return {};
  std::string renderer;
  if (gdk_gl_context_realize(gl, nullptr)) {
    gdk_gl_context_make_current(gl);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
    gdk_gl_context_clear_current();
  }
  g_object_unref(gl);
  return renderer;
}

}  // namespace

std::optional<Rendering> forced_rendering(const char* value) {
  if (!value) return std::nullopt;
  if (std::strcmp(value, "hardware") == 0) return Rendering::hardware;
  if (std::strcmp(value, "software") == 0) return Rendering::software;
  return std::nullopt;
}

bool is_software_renderer(std::string_view gl_renderer) {
  std::string lower(gl_renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* name :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

std::string gdk_debug_without_gl(const char* flags) {
  return flags && *flags ? std::string(flags) + ",gl-disable" : "gl-disable";
}

std::optional<Rendering> rendering_without_display() {
  std::optional<Rendering> rendering = forced_rendering(std::getenv(kRenderingVariable));
  if (!rendering && !has_render_node()) rendering = Rendering::software;
  if (rendering == Rendering::software) {
    setenv("GSK_RENDERER", "cairo", 0);
    // GDK would open OpenGL with the display (Mesa's EGL, then GLX and a context: about 100 ms
    // here) for a renderer that paints with cairo; WebKit opens the EGL it needs itself. The
    // web process inherits this and skips the same.
    setenv("GDK_DEBUG", gdk_debug_without_gl(std::getenv("GDK_DEBUG")).c_str(), 1);
  }
  return rendering;
}

Rendering choose_rendering(std::optional<Rendering> known) {
  if (known) return *known;
  std::string renderer = display_gl_renderer();
  if (!renderer.empty() && !is_software_renderer(renderer)) return Rendering::hardware;
  setenv("GSK_RENDERER", "cairo", 0);
  return Rendering::software;
}

}  // namespace platform
