#pragma once

// What a drag inside our windows carries. It travels as a value of its own type, not as text,
// so a drop reads the dragged item as it was written, and text dragged in from elsewhere is
// never mistaken for one of ours.

#include <gdkmm/contentprovider.h>
#include <glibmm/value.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/widget.h>
#include <sigc++/trackable.h>

#include <functional>
#include <optional>

namespace qv {

// A sidebar row, by its position in the list it was dragged from.
struct EnvironmentRowDrag {
    int position = 0;
};

// The type of the values a drag of EnvironmentRowDrag carries.
GType environmentRowDragType();
// The content a drag source hands out for `drag`.
Glib::RefPtr<Gdk::ContentProvider> dragContent(const EnvironmentRowDrag& drag);
// A drop target that takes only environment row drags.
Glib::RefPtr<Gtk::DropTarget> environmentRowDropTarget(Gdk::DragAction actions);
// The row a dropped value carries; none for a value of any other type.
std::optional<EnvironmentRowDrag> droppedEnvironmentRow(const Glib::ValueBase& value);

// A row of a list that is put in order by dragging its rows onto each other (the settings'
// bookmarks and extensions), by its position there. `list` tells the lists apart, so a row is
// never dropped into a list it did not come from.
struct ListRowDrag {
    const void* list = nullptr;
    int position = 0;
};

// The type of the values a drag of ListRowDrag carries.
GType listRowDragType();
Glib::RefPtr<Gdk::ContentProvider> dragContent(const ListRowDrag& drag);
// The row a dropped value carries; none for a value of any other type.
std::optional<ListRowDrag> droppedListRow(const Glib::ValueBase& value);

// Lets `row`, at `position` in the list `owner` shows, be dragged onto the other rows of that list
// and take their drops. `moved(from, onto)` runs from the main loop once the drag is done with
// the rows, since it usually makes them again, and never after `owner` is gone.
void addRowReorderDrag(Gtk::Widget& row, int position, sigc::trackable& owner,
                       std::function<void(int from, int onto)> moved);
// The same for a row that is kept while the list changes around it: `position` says where it
// stands when a drag starts or ends on it.
void addRowReorderDrag(Gtk::Widget& row, std::function<int()> position, sigc::trackable& owner,
                       std::function<void(int from, int onto)> moved);

}  // namespace qv
