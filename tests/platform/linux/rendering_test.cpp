/*
 * Checks which renderer strings count as software, what the override value forces, and how GDK's
 * debug flags gain the one that turns OpenGL off.
 */
#include "platform/linux/rendering.h"

#include <gtest/gtest.h>

namespace {

using platform::Rendering;

TEST(Rendering, SoftwareRasterisersAreKnownByTheirRendererString) {
  // The AMD string also contains "LLVM", so that word alone must not count; the upper-case
  // LLVMPIPE shows that case is ignored.
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Google SwiftShader", true},
      {"LLVMPIPE (LLVM 19.1.7, 256 bits)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
      {"", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(platform::is_software_renderer(k.renderer), k.software) << k.renderer;
}

TEST(Rendering, TheVariableForcesEitherWayAndNothingElse) {
  EXPECT_EQ(platform::forced_rendering("hardware"), Rendering::hardware);
  EXPECT_EQ(platform::forced_rendering("software"), Rendering::software);
  // Unlike the renderer strings this match is exact: "Software" with a capital forces nothing.
  for (const char* other : {"", "gpu", "Software", "cairo"})
    EXPECT_EQ(platform::forced_rendering(other), std::nullopt) << other;
  EXPECT_EQ(platform::forced_rendering(nullptr), std::nullopt);
}

// Flags that are already set stay in front, joined by a comma; null and empty give no leading
// comma.
TEST(Rendering, GdksOpenGlIsTurnedOffBesideTheFlagsAlreadySet) {
  EXPECT_EQ(platform::gdk_debug_without_gl(nullptr), "gl-disable");
  EXPECT_EQ(platform::gdk_debug_without_gl(""), "gl-disable");
  EXPECT_EQ(platform::gdk_debug_without_gl("interactive"), "interactive,gl-disable");
}

}  // namespace
