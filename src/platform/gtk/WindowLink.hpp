#pragma once

#include <glib-object.h>
#include <gtkmm/root.h>
#include <gtkmm/widget.h>

#include <functional>
#include <memory>

namespace qv {

// The window of a widget, held weakly: what a flow shows when its work is done goes over that
// window while it is still there, and nowhere once it has been destroyed.
class WindowLink {
public:
    explicit WindowLink(Gtk::Widget& anchor)
        : ref_(new GWeakRef, [](GWeakRef* ref) {
              g_weak_ref_clear(ref);
              delete ref;
          }) {
        g_weak_ref_init(ref_.get(), anchor.get_root() ? G_OBJECT(anchor.get_root()->gobj()) : nullptr);
    }
    // Calls `use` with the window; false when it is gone.
    bool use(const std::function<void(Gtk::Widget&)>& use) const {
        GObject* object = static_cast<GObject*>(g_weak_ref_get(ref_.get()));
        if (object == nullptr) return false;
        if (auto* widget = Glib::wrap(GTK_WIDGET(object))) use(*widget);
        g_object_unref(object);
        return true;
    }

private:
    std::shared_ptr<GWeakRef> ref_;
};

}  // namespace qv
