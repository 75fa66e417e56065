/*
 * Checks two decisions about drawing with tables of cases: whether a renderer's name means
 * software drawing, and what to choose before a display is open. Both functions get their whole
 * input as arguments, so no display or GPU is needed.
 */
#include "platform/gtk/Graphics.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Graphics, TellsSoftwareRasterizersFromGpus) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The AMD row mentions LLVM yet is a GPU, so that word alone must not decide. The virgl row
    // has LLVMPIPE in capitals and in the middle, so the match ignores case and position.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

TEST(Graphics, EarlyChoiceKeepsGpusAndTheUsersRenderer) {
    struct Case {
        const char* name;
        bool softwareAsked;
        bool gpuDevice;
        const char* gskRenderer;
        const char* gdkDebug;
        EarlyGraphicsChoice expected;
    };
    // A null pointer stands for a setting the user has not made. Existing debug flags are
    // extended, not replaced: "misc" becomes "misc,gl-disable". Asking for software overrides a
    // present GPU.
    const Case cases[] = {
        // A GPU is left to GTK and WebKit (a software driver on it is found once the display is open).
        {"gpu", false, true, nullptr, nullptr, {true, std::nullopt, std::nullopt}},
        {"no gpu", false, false, nullptr, nullptr, {false, "cairo", "gl-disable"}},
        {"software asked", true, true, nullptr, nullptr, {false, "cairo", "gl-disable"}},
        {"other debug flags kept", false, false, nullptr, "misc", {false, "cairo", "misc,gl-disable"}},
        {"user's renderer wins and keeps GL", false, false, "ngl", nullptr, {false, std::nullopt, std::nullopt}},
        {"user's renderer on a gpu", false, true, "cairo", nullptr, {true, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseEarly(c.softwareAsked, c.gpuDevice, c.gskRenderer, c.gdkDebug), c.expected) << c.name;
}

}  // namespace
}  // namespace qv
