/*
 * Settles in two steps whether GTK draws with GL or cairo, and whether web views may composite
 * with GL. The early step looks at environment variables and device files, and settles the
 * software case by setting the variables GTK reads as it starts. The later step asks a real GL
 * context for its renderer's name when the early one reached no verdict. Both share two plain
 * globals without a lock, so they belong on one thread, in that order.
 */
#include "platform/gtk/Graphics.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/Log.hpp"

#include <epoxy/gl.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv {

namespace {

constexpr const char* kLogCategory = "graphics";
bool webAcceleration = true;
// Stays false when the early step finds a GPU device and no wish for software GL; that is what
// makes chooseGraphics go on to ask GL itself.
bool decided = false;

// Unset, empty, "0" and "false" count as off. The comparison is exact, so "False" or "no" counts
// as on.
bool environmentFlag(const char* name) {
    const char* value = g_getenv(name);
    return value != nullptr && *value != '\0' && std::string_view(value) != "0" && std::string_view(value) != "false";
}

// Without a DRM render node nor NVIDIA's device, Mesa can only rasterize on the processor.
bool hasGpuDevice() {
    std::error_code error;
    if (std::filesystem::exists("/dev/nvidia0", error)) return true;
    // With an error code given, a missing /dev/dri yields the end iterator instead of an
    // exception, and the loop body never runs.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

// The GL renderer's name as the display's GL gives it; empty when GL does not start.
std::string displayRenderer() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    GErrorPtr error;
    const auto context = adoptGObject(gdk_display_create_gl_context(display, error.out()));
    std::string name;
    if (context && gdk_gl_context_realize(context.get(), error.out())) {
        // glGetString needs a current context, and its text belongs to GL, so the name is copied
        // before the context is cleared.
        gdk_gl_context_make_current(context.get());
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
        gdk_gl_context_clear_current();
    }
    if (error) logInfo(kLogCategory, "GL is unavailable: " + error.message());
    return name;
}

}  // namespace

bool isSoftwareRenderer(std::string_view renderer) {
    std::string lower(renderer);
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 5> kSoftware{"llvmpipe", "softpipe", "swrast", "swiftshader",
                                                                "software rasterizer"};
    return std::any_of(kSoftware.begin(), kSoftware.end(), [&](std::string_view name) { return lower.contains(name); });
}

EarlyGraphicsChoice chooseEarly(bool softwareAsked, bool gpuDevice, const char* gskRenderer, const char* gdkDebug) {
    EarlyGraphicsChoice choice;
    // Both conditions must hold to leave everything as it is; software GL asked for on a machine
    // with a GPU still goes on below.
    if (!softwareAsked && gpuDevice) return choice;
    choice.webAcceleration = false;
    // A renderer the user named wins, and then GL must stay available to it.
    if (gskRenderer != nullptr) return choice;
    choice.gskRenderer = "cairo";
    // GDK_DEBUG is a list, so the user's flags are kept: "events" becomes "events,gl-disable",
    // while null or empty gives just "gl-disable".
    choice.gdkDebug = gdkDebug != nullptr && *gdkDebug != '\0' ? std::string(gdkDebug) + ",gl-disable" : "gl-disable";
    return choice;
}

void chooseGraphicsBeforeDisplay() {
    const bool softwareAsked = environmentFlag("LIBGL_ALWAYS_SOFTWARE");
    const bool gpuDevice = hasGpuDevice();
    const EarlyGraphicsChoice choice = chooseEarly(softwareAsked, gpuDevice, g_getenv("GSK_RENDERER"), g_getenv("GDK_DEBUG"));
    // The same case in which chooseEarly returns its defaults. Leaving before `decided` is set
    // keeps the question open for chooseGraphics.
    if (gpuDevice && !softwareAsked) return;
    decided = true;
    webAcceleration = choice.webAcceleration;
    if (choice.gskRenderer) g_setenv("GSK_RENDERER", choice.gskRenderer->c_str(), TRUE);
    if (choice.gdkDebug) g_setenv("GDK_DEBUG", choice.gdkDebug->c_str(), TRUE);
}

void chooseGraphics() {
    if (decided) {
        if (!webAcceleration) logInfo(kLogCategory, "no GPU: the window draws with cairo, pages without GL compositing");
        return;
    }
    decided = true;
    // A GPU is there, but its driver may still hand GL to a software rasterizer.
    const std::string renderer = displayRenderer();
    // An empty name means that there was no display or GL did not start, and it is treated like a
    // software rasterizer.
    if (!renderer.empty() && !isSoftwareRenderer(renderer)) return;
    logInfo(kLogCategory, "GL is drawn in software (" + renderer + "): the window draws with cairo, pages without GL compositing");
    // Only the renderer is chosen here, and not over one the user named; GDK_DEBUG stays as it
    // was, since GDK has already read it by the time a display is open.
    if (g_getenv("GSK_RENDERER") == nullptr) g_setenv("GSK_RENDERER", "cairo", TRUE);
    webAcceleration = false;
}

bool webAccelerationAllowed() { return webAcceleration; }

}  // namespace qv
