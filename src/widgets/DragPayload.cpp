#include "widgets/DragPayload.hpp"

#include <gdk/gdk.h>

namespace qv {

namespace {

gpointer copyEnvironmentRowDrag(gpointer drag) { return new EnvironmentRowDrag(*static_cast<EnvironmentRowDrag*>(drag)); }

void freeEnvironmentRowDrag(gpointer drag) { delete static_cast<EnvironmentRowDrag*>(drag); }

}  // namespace

GType environmentRowDragType() {
    static const GType type =
        g_boxed_type_register_static("QvEnvironmentRowDrag", copyEnvironmentRowDrag, freeEnvironmentRowDrag);
    return type;
}

Glib::RefPtr<Gdk::ContentProvider> dragContent(const EnvironmentRowDrag& drag) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, environmentRowDragType());
    g_value_set_boxed(&value, &drag);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return Glib::wrap(provider);
}

Glib::RefPtr<Gtk::DropTarget> environmentRowDropTarget(Gdk::DragAction actions) {
    return Gtk::DropTarget::create(environmentRowDragType(), actions);
}

std::optional<EnvironmentRowDrag> droppedEnvironmentRow(const Glib::ValueBase& value) {
    if (!G_VALUE_HOLDS(value.gobj(), environmentRowDragType())) return std::nullopt;
    const auto* drag = static_cast<const EnvironmentRowDrag*>(g_value_get_boxed(value.gobj()));
    if (drag == nullptr) return std::nullopt;
    return *drag;
}

}  // namespace qv
