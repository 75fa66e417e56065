#pragma once

#include "navigation/QuickSwitcherModel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include <glib-object.h>

#include <memory>
#include <vector>

namespace qv {

// The quick switcher on screen: a dimmed backdrop over the whole window and, a little above its
// centre, a panel with the search field, the list and a footer of key hints. The keyboard stays
// in the field: Up and Down move the highlight, Return runs the highlighted row, Escape closes.
// A click on a row runs that row; a click on the backdrop closes. Made anew for every opening,
// so each starts with an empty field and the first row highlighted.
class QuickSwitcherView : public Gtk::Box {
public:
    explicit QuickSwitcherView(std::shared_ptr<AppStore> store);
    ~QuickSwitcherView() override;

    Gtk::Entry& field() { return field_; }
    Gtk::Widget& panel() { return clamp_; }
    // The rows built so far, in list order; long lists are built as they are scrolled to.
    const std::vector<Gtk::Button*>& rows() const { return rows_; }
    int selectedIndex() const { return selection_.index(); }
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    bool showsNoResults() const;
    // Whether the keyboard focus is in the search field (in the text inside the entry).
    bool fieldHasFocus();

private:
    // Builds the list again; the highlight is scrolled to only after an edit of the query.
    void rebuild(bool queryChanged = false);
    void buildRows(std::size_t count);
    void showSelection(bool scroll = true);
    void scrollToSelection();
    void run(std::size_t index);
    void dismiss();
    bool keyPressed(guint key);
    void updateTints();

    std::shared_ptr<AppStore> store_;
    QuickSelection selection_;
    std::vector<QuickItem> items_;
    bool dismissed_ = false;

    Gtk::ScrolledWindow clamp_;
    Gtk::Box panel_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Entry field_;
    Gtk::Label keyLabel_;
    Gtk::Stack body_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Box footer_{Gtk::Orientation::HORIZONTAL, 14};
    std::vector<Gtk::Button*> rows_;
    std::vector<Gtk::Label*> titles_;
    Glib::RefPtr<Gtk::CssProvider> tints_;
    Glib::RefPtr<Gdk::Display> tintsDisplay_;
    int tintsDark_ = -1;
    std::vector<sigc::connection> connections_;
};

// Where the main window keeps the quick switcher: it fades a new view in whenever the store's
// showQuickSwitcher turns true and fades it out, and drops it, when it turns false. The keyboard
// focus goes back to where it was before the switcher opened, if that is still on screen.
class QuickSwitcherHost : public Gtk::Revealer {
public:
    explicit QuickSwitcherHost(std::shared_ptr<AppStore> store);
    ~QuickSwitcherHost() override;

    // The view on screen (or fading out); none while closed.
    QuickSwitcherView* view() const { return view_; }

private:
    void follow();

    std::shared_ptr<AppStore> store_;
    QuickSwitcherView* view_ = nullptr;
    GWeakRef focusBefore_;
    sigc::connection dropping_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
