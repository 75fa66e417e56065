#include "settings/BookmarkDestinationPicker.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "widgets/WorkspaceIcons.hpp"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/signallistitemfactory.h>

namespace qv {

BookmarkDestinationPicker::BookmarkDestinationPicker(std::vector<EnvWorkspace> workspaces,
                                                     std::optional<Uuid> selected)
    : workspaces_(std::move(workspaces)), labels_(Gtk::StringList::create({})) {
    relabel();
    set_model(labels_);
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        hideFromScreenReaders(*icon);
        row->append(*icon);
        row->append(*Gtk::make_managed<Gtk::Label>());
        item->set_child(*row);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        const guint at = item->get_position();
        auto* row = item->get_child();
        if (!row || at >= labels_->get_n_items()) return;
        auto* image = static_cast<Gtk::Image*>(row->get_first_child());
        image->set_visible(at > 0);
        if (at > 0 && at - 1 < workspaces_.size()) image->set_from_icon_name(bundledIconName(workspaces_[at - 1].icon));
        static_cast<Gtk::Label*>(row->get_last_child())->set_text(labels_->get_string(at));
    });
    set_factory(factory);
    select(selected);
}

std::optional<Uuid> BookmarkDestinationPicker::destination() const {
    const guint at = get_selected();
    if (at == 0 || at == GTK_INVALID_LIST_POSITION || at - 1 >= workspaces_.size()) return std::nullopt;
    return workspaces_[at - 1].id;
}

void BookmarkDestinationPicker::select(std::optional<Uuid> workspaceId) {
    guint at = 0;
    for (std::size_t i = 0; i < workspaces_.size(); ++i)
        if (workspaceId && workspaces_[i].id == *workspaceId) at = static_cast<guint>(i + 1);
    set_selected(at);
}

void BookmarkDestinationPicker::relabel() {
    const guint selected = get_selected();
    std::vector<Glib::ustring> labels{tr("Global (All Workspaces)")};
    for (const EnvWorkspace& workspace : workspaces_) labels.emplace_back(trf("Only in \"%@\"", workspace.name));
    labels_->splice(0, labels_->get_n_items(), labels);
    if (selected != GTK_INVALID_LIST_POSITION) set_selected(selected);
}

}  // namespace qv
