// How the window draws: on the GPU, or in software when OpenGL is only a software rasteriser
// (no GPU, as in many virtual machines). In software WebKit runs without accelerated
// compositing and GTK renders with cairo, which both start and paint far sooner than GL
// emulated on the CPU.
#pragma once

#include <optional>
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

// The forced choice, else software when there is no render node or the display's OpenGL is a
// software rasteriser. Call after GTK is initialised and before the first window is realized;
// software also sets GSK_RENDERER=cairo unless GSK_RENDERER is set already.
Rendering choose_rendering();

}  // namespace platform
