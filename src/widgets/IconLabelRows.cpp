/*
 * Gives a drop-down a factory that works in two steps: setup builds an empty row of icon and
 * label, and bind fills it for the option it is to show. GTK reuses rows for other options, so
 * bind must set everything that can differ.
 */
#include "widgets/IconLabelRows.hpp"

#include "platform/gtk/AccessibleNames.hpp"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>

namespace qv {

void showIconAndLabelRows(Gtk::DropDown& dropDown, std::function<std::string(unsigned position)> iconAt) {
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        hideFromScreenReaders(*icon);
        row->append(*icon);
        row->append(*Gtk::make_managed<Gtk::Label>());
        item->set_child(*row);
    });
    factory->signal_bind().connect([iconAt = std::move(iconAt)](const Glib::RefPtr<Gtk::ListItem>& item) {
        Gtk::Widget* row = item->get_child();
        auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (row == nullptr || !text) return;
        // The unchecked casts here and below rely on setup's order: the image first, the label
        // last.
        auto* icon = static_cast<Gtk::Image*>(row->get_first_child());
        const std::string name = iconAt(item->get_position());
        // Set in both directions, because a reused row may have had its icon hidden for the option
        // before.
        icon->set_visible(!name.empty());
        if (!name.empty()) icon->set_from_icon_name(name);
        static_cast<Gtk::Label*>(row->get_last_child())->set_text(text->get_string());
    });
    dropDown.set_factory(factory);
}

}  // namespace qv
