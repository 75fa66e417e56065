#pragma once

// How the window and the web views draw. Where GL is drawn in software (no GPU, or Mesa's
// llvmpipe or softpipe), GL costs more than it gives: compiling shaders on the processor delays
// the first frame by seconds on a fresh home, and every accelerated web view keeps GL buffers
// of its own. There GTK draws with cairo and WebKit composites without acceleration. A real GPU
// keeps both as GTK and WebKit choose, and a renderer the user named in GSK_RENDERER is kept.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Whether a GL renderer name (GL_RENDERER) is a software rasterizer.
bool isSoftwareRenderer(std::string_view renderer);

// What is decided before the display opens, from what the environment says.
struct EarlyGraphicsChoice {
    bool webAcceleration = true;
    std::optional<std::string> gskRenderer;  // to set GSK_RENDERER to; none: leave it
    std::optional<std::string> gdkDebug;     // to set GDK_DEBUG to; none: leave it
    bool operator==(const EarlyGraphicsChoice&) const = default;
};
// `gskRenderer` and `gdkDebug` are the variables' present values (null when unset).
EarlyGraphicsChoice chooseEarly(bool softwareAsked, bool gpuDevice, const char* gskRenderer, const char* gdkDebug);

// Decides what can be known without a display (no GPU device, or software GL asked for), before
// GTK starts: there GTK does not even load GL, which costs a software renderer a good part of a
// start. Call before the application runs.
void chooseGraphicsBeforeDisplay();

// Decides the rest once the display is open, before the first window is shown: a GPU whose
// driver still draws GL in software is found by the GL renderer's name.
void chooseGraphics();

// Whether web views may composite with GL; true until chooseGraphics decided otherwise.
bool webAccelerationAllowed();

}  // namespace qv
