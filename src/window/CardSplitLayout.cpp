#include "window/CardSplitLayout.hpp"

#include <algorithm>
#include <cmath>

namespace qv {
namespace card_split {

double availableLength(double total) { return std::max(total - kDividerThickness, 1.0); }

double effectiveRatio(double stored, double minLength, double available) {
    const double minFraction = minLength / available;
    // A damaged stored value must not take a pane away; it lays out as the even split.
    if (!(minFraction < kEvenSplit) || !std::isfinite(stored)) return kEvenSplit;
    return std::min(std::max(stored, minFraction), 1.0 - minFraction);
}

double firstLength(double stored, double minLength, double total) {
    const double available = availableLength(total);
    return effectiveRatio(stored, minLength, available) * available;
}

}  // namespace card_split

double CardSplitDrag::change(double stored, double translation, double minLength, double available) {
    if (!startRatio_) startRatio_ = card_split::effectiveRatio(stored, minLength, available);
    return card_split::effectiveRatio(*startRatio_ + translation / available, minLength, available);
}

}  // namespace qv
