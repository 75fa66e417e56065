#pragma once

#include <cairomm/context.h>

namespace qv {

// Adds a rectangle with rounded corners to the current path as a sub-path of its own; the radius
// is cut down to what fits the smaller side, so a radius of half the height draws a capsule.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      double radius);

}  // namespace qv
