#pragma once

// How large the phone frame draws a mobile page in the space a pane offers.

#include "model/Enums.hpp"

#include <string>

namespace qv {

// The phone's scale: never above its logical size, and never below what fits a pane of
// 240 × 320 points beside the frame's margins (the phone is cut off in smaller panes).
double phoneScale(double offeredWidth, double offeredHeight, MobilePreset preset);

// "(77%)" for a scale below 0.99, else empty.
std::string phoneScaleLabel(double scale);

// The preset's label above the phone, the same in every language: "iPhone 15 / 16 (390×844)".
std::string phoneLabel(MobilePreset preset);

}  // namespace qv
