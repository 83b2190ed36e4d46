// How the window draws: on the GPU, or in software when OpenGL is only a software rasteriser
// (no GPU, as in many virtual machines). In software WebKit runs without accelerated
// compositing and GTK renders with cairo, which both start and paint far sooner than GL
// emulated on the CPU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Rendering { hardware, software };

// The environment variable that forces one: "hardware" or "software".
inline constexpr const char* kRenderingVariable = "ZARVO_RENDERING";

// The forced choice, when `value` (the variable's text, or null) names one.
std::optional<Rendering> forced_rendering(const char* value);

// Whether an OpenGL renderer string names a software rasteriser (Mesa's llvmpipe, softpipe,
// swrast; SwiftShader).
bool is_software_renderer(std::string_view gl_renderer);

// GDK_DEBUG's flags (the variable's text, or null) with GDK's OpenGL turned off.
std::string gdk_debug_without_gl(const char* flags);

// What can be known before GTK initialises: the forced choice, else software when there is no
// render node; nothing when only the display's OpenGL can tell. Software sets GSK_RENDERER=cairo
// unless it is set already, and keeps GDK from opening OpenGL. Call before GTK initialises.
std::optional<Rendering> rendering_without_display();

// `known` when there is one, else software when the display's OpenGL is a software rasteriser
// (also setting GSK_RENDERER=cairo unless set). Call after GTK is initialised and before the
// first window is realized.
Rendering choose_rendering(std::optional<Rendering> known);

}  // namespace platform
