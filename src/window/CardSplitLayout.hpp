#pragma once

#include <optional>

namespace qv {

// The arithmetic of a two-pane split whose first pane gets a fraction of the length left
// after the divider. Lengths are in logical pixels.
namespace card_split {

inline constexpr double kDividerThickness = 8.0;
inline constexpr double kEvenSplit = 0.5;
// Pointer movement (in pixels) before a press on the divider counts as a drag.
inline constexpr double kDragThreshold = 1.0;

// The length shared between the two panes: what remains after the divider, at least 1.
double availableLength(double total);

// The fraction actually used for a stored one: kept between minLength/available and its
// mirror, or the even split when the two minimum lengths do not both fit.
double effectiveRatio(double stored, double minLength, double available);

// The first pane's length along the axis for a given total length.
double firstLength(double stored, double minLength, double total);

}  // namespace card_split

// One drag of the divider. Every change is measured from where the drag began, so the
// divider follows the pointer without drift and leaves a clamped end at once on the way back.
class CardSplitDrag {
public:
    // The fraction to store for a drag that has moved `translation` pixels along the axis
    // since it began. The first change of a drag fixes its starting fraction from `stored`.
    double change(double stored, double translation, double minLength, double available);
    void end() { startRatio_.reset(); }
    bool isDragging() const { return startRatio_.has_value(); }

private:
    std::optional<double> startRatio_;
};

}  // namespace qv
