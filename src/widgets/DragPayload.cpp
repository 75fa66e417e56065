/*
 * Carries a small struct through GTK's drag and drop as a GValue of a boxed type registered for
 * that struct, and reads it back when it is dropped. Each type is registered on first use, by
 * whichever of the content, target or reading functions asks for it first. Row reordering is built
 * on the list row type: every row gets both a drag source and a drop target, and the drop compares
 * list and position before it reports a move.
 */
#include "widgets/DragPayload.hpp"

#include <gdk/gdk.h>
#include <glibmm/main.h>
#include <gtkmm/dragsource.h>

#include <utility>

namespace qv {

namespace {

// Each kind of drag is a boxed type of its own, so a drop target for one takes no other.
template <class Drag>
gpointer copyDrag(gpointer drag) {
    // GObject copies and frees boxed values through these two functions, so `new` here must stay
    // paired with `delete` in freeDrag.
    return new Drag(*static_cast<Drag*>(drag));
}

template <class Drag>
void freeDrag(gpointer drag) {
    delete static_cast<Drag*>(drag);
}

template <class Drag>
GType registerDragType(const char* name) {
    return g_boxed_type_register_static(name, copyDrag<Drag>, freeDrag<Drag>);
}

Glib::RefPtr<Gdk::ContentProvider> boxedContent(GType type, gconstpointer drag) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, type);
    // Setting the value copies the struct through copyDrag, and the provider takes its own copy of
    // the value. That is why `drag` may point at a caller's temporary and the value can be unset
    // here.
    g_value_set_boxed(&value, drag);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return Glib::wrap(provider);
}

template <class Drag>
std::optional<Drag> boxedDrag(GType type, const Glib::ValueBase& value) {
    // The cast below is only right for a value of exactly this registered type, so the type is
    // checked first.
    if (!G_VALUE_HOLDS(value.gobj(), type)) return std::nullopt;
    const auto* drag = static_cast<const Drag*>(g_value_get_boxed(value.gobj()));
    if (drag == nullptr) return std::nullopt;
    return *drag;
}

}  // namespace

GType environmentRowDragType() {
    // A GType name can be registered only once in a process; the static keeps later calls from
    // trying again.
    static const GType type = registerDragType<EnvironmentRowDrag>("QvEnvironmentRowDrag");
    return type;
}

Glib::RefPtr<Gdk::ContentProvider> dragContent(const EnvironmentRowDrag& drag) {
    return boxedContent(environmentRowDragType(), &drag);
}

Glib::RefPtr<Gtk::DropTarget> environmentRowDropTarget(Gdk::DragAction actions) {
    return Gtk::DropTarget::create(environmentRowDragType(), actions);
}

std::optional<EnvironmentRowDrag> droppedEnvironmentRow(const Glib::ValueBase& value) {
    return boxedDrag<EnvironmentRowDrag>(environmentRowDragType(), value);
}

GType listRowDragType() {
    static const GType type = registerDragType<ListRowDrag>("QvListRowDrag");
    return type;
}

Glib::RefPtr<Gdk::ContentProvider> dragContent(const ListRowDrag& drag) { return boxedContent(listRowDragType(), &drag); }

std::optional<ListRowDrag> droppedListRow(const Glib::ValueBase& value) {
    return boxedDrag<ListRowDrag>(listRowDragType(), value);
}

void addRowReorderDrag(Gtk::Widget& row, int position, sigc::trackable& owner,
                       std::function<void(int from, int onto)> moved) {
    addRowReorderDrag(row, [position] { return position; }, owner, std::move(moved));
}

void addRowReorderDrag(Gtk::Widget& row, std::function<int()> position, sigc::trackable& owner,
                       std::function<void(int from, int onto)> moved) {
    // The owner's address serves only as the list's identity, compared on drop. Every row of one
    // list must therefore be given the same owner.
    const void* list = &owner;
    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::MOVE);
    drag->signal_prepare().connect(
        [list, position](double, double) { return dragContent(ListRowDrag{.list = list, .position = position()}); },
        false);
    row.add_controller(drag);

    auto drop = Gtk::DropTarget::create(listRowDragType(), Gdk::DragAction::MOVE);
    drop->signal_drop().connect(
        [list, position, &owner, moved = std::move(moved)](const Glib::ValueBase& value, double, double) {
            const auto dragged = droppedListRow(value);
            const int onto = position();
            // Returning false refuses the drop: a foreign value, a row of another list, or a row
            // let go on itself. Row 3 dropped on row 1 of the same list goes on to moved(3, 1).
            if (!dragged || dragged->list != list || dragged->position == onto) return false;
            // Both positions are fixed now, at the drop, not when the idle callback runs.
            // track_obj empties the slot when `owner` is destroyed, so a pending move is then
            // dropped.
            Glib::signal_idle().connect_once(
                sigc::track_obj([moved, from = dragged->position, onto] { moved(from, onto); }, owner));
            return true;
        },
        false);
    row.add_controller(drop);
}

}  // namespace qv
