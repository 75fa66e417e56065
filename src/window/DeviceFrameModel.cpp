/*
 * Computes the phone's drawing scale from the pane's size and formats the texts for the scale and
 * the preset.
 */
#include "window/DeviceFrameModel.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qv {

double phoneScale(double offeredWidth, double offeredHeight, MobilePreset preset) {
    const ViewportSize size = viewportSize(preset);
    // An offer of 436 × 696 for a 390 × 844 phone gives min(1, 650 / 844, 400 / 390), about 0.77.
    return std::min({1.0, std::max(offeredHeight - 46.0, 320.0) / size.height,
                     std::max(offeredWidth - 36.0, 240.0) / size.width});
}

std::string phoneScaleLabel(double scale) {
    if (scale >= 0.99) return {};
    // The cast truncates, so 0.779 shows as 77.
    return fmt::format("({}%)", static_cast<int>(scale * 100.0));
}

std::string phoneLabel(MobilePreset preset) {
    switch (preset) {
    case MobilePreset::iphone15: return "iPhone 15 / 16 (390×844)";
    case MobilePreset::iphoneSE: return "iPhone SE (375×667)";
    case MobilePreset::iphoneProMax: break;
    }
    return "iPhone Plus / Max (430×932)";
}

}  // namespace qv
