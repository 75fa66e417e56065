/*
 * Traces the outline clockwise as four corner arcs, which cairo joins with straight sides.
 */
#include "widgets/CairoShapes.hpp"

#include <algorithm>
#include <cmath>

namespace qv {

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      double radius) {
    // In a 40 by 20 box, radius 15 becomes 10.
    const double r = std::min({radius, width / 2, height / 2});
    // Without this, cairo would draw a line from any current point to the first arc.
    cr->begin_new_sub_path();
    cr->arc(x + width - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + width - r, y + height - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + height - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

}  // namespace qv
