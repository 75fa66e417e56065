#pragma once

// What a drag inside our windows carries. It travels as a value of its own type, not as text,
// so a drop reads the dragged item as it was written, and text dragged in from elsewhere is
// never mistaken for one of ours.

#include <gdkmm/contentprovider.h>
#include <glibmm/value.h>
#include <gtkmm/droptarget.h>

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

}  // namespace qv
