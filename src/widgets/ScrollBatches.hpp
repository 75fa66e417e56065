#pragma once

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/trackable.h>

#include <functional>
#include <vector>

namespace qv {

// Long lists make their rows a batch at a time: `more` is called whenever less than a screenful
// of the list lies below what is seen and `hasMore` says there is more to make. It is called
// from an idle, not inside the scrolled window's layout that reports the change, and one call at
// a time: the adjustment changes again once the new rows have their size. Everything it
// connected goes with it, so the owner keeps it for as long as the scrolled window.
class ScrollBatches : public sigc::trackable {
public:
    ScrollBatches(Gtk::ScrolledWindow& scroller, std::function<bool()> hasMore, std::function<void()> more);
    ~ScrollBatches();
    ScrollBatches(const ScrollBatches&) = delete;
    ScrollBatches& operator=(const ScrollBatches&) = delete;

private:
    void check();

    Gtk::ScrolledWindow& scroller_;
    std::function<bool()> hasMore_;
    std::function<void()> more_;
    std::vector<sigc::connection> connections_;
    sigc::connection idle_;
};

}  // namespace qv
