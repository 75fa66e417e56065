/*
 * Watches a scrolled window's vertical adjustment and asks its owner for more rows when the end
 * comes near. Scrolling and size changes both lead to the same check, which queues at most one
 * idle call.
 */
#include "widgets/ScrollBatches.hpp"

#include <gtkmm/adjustment.h>

#include <utility>

namespace qv {

ScrollBatches::ScrollBatches(Gtk::ScrolledWindow& scroller, std::function<bool()> hasMore, std::function<void()> more)
    : scroller_(scroller), hasMore_(std::move(hasMore)), more_(std::move(more)) {
    const auto adjustment = scroller_.get_vadjustment();
    connections_.push_back(adjustment->signal_value_changed().connect([this] { check(); }));
    connections_.push_back(adjustment->signal_changed().connect([this] { check(); }));
}

ScrollBatches::~ScrollBatches() {
    for (auto& connection : connections_) connection.disconnect();
    idle_.disconnect();
}

void ScrollBatches::check() {
    if (idle_.connected() || !hasMore_()) return;
    const auto adjustment = scroller_.get_vadjustment();
    // With upper 1000, value 300 and page 400, 300 remain below; that is within one page, so more
    // is requested.
    const double below = adjustment->get_upper() - (adjustment->get_value() + adjustment->get_page_size());
    if (below > adjustment->get_page_size()) return;
    idle_ = Glib::signal_idle().connect([this] {
        more_();
        // Returning false ends the idle source, which lets a later check queue another.
        return false;
    });
}

}  // namespace qv
