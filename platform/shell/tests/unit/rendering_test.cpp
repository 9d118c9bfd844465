// The compositing choice from what the machine's GL calls itself.

#include <gtest/gtest.h>

#include "core/rendering.hpp"

namespace platform::shell::core {
namespace {

// The strings are names a GL or EGL stack reports; a software marker may sit anywhere in the
// string and in either case, and the empty string counts as hardware.
TEST(SoftwareRenderer, SoftwareRasterisersAreToldFromHardware) {
    for (const char* software :
         {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa LLVMPIPE", "Google SwiftShader", "Software Rasterizer",
          "swrast", "EGL_EXT_device_drm EGL_MESA_device_software", "lavapipe", "D3D12 (Microsoft Basic Render Driver)"})
        EXPECT_TRUE(software_renderer(software)) << software;
    for (const char* hardware :
         {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
          "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Virtio-GPU)",
          "EGL_EXT_device_drm EGL_EXT_device_drm_render_node", "D3D12 (NVIDIA GeForce RTX 3060)", ""})
        EXPECT_FALSE(software_renderer(hardware)) << hardware;
}

// Not knowing the renderer (nullopt) keeps acceleration; only a renderer known to be software
// turns compositing off.
TEST(Compositing, OffOnlyWhereTheRendererIsKnownToBeSoftware) {
    EXPECT_EQ(compositing_for(true), Compositing::off);
    EXPECT_EQ(compositing_for(false), Compositing::accelerated);
    EXPECT_EQ(compositing_for(std::nullopt), Compositing::accelerated);
}

} // namespace
} // namespace platform::shell::core
