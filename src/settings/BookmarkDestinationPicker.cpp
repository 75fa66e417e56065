/*
 * Keeps a drop-down list in step with a list of workspaces by position: entry 0 is the global
 * choice and entry i + 1 is workspace i. Selecting, reading back, icons and labels all rely on
 * that offset.
 */
#include "settings/BookmarkDestinationPicker.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/Icons.hpp"
#include "widgets/IconLabelRows.hpp"
#include "widgets/WorkspaceIcons.hpp"

namespace qv {

BookmarkDestinationPicker::BookmarkDestinationPicker(std::vector<EnvWorkspace> workspaces,
                                                     std::optional<Uuid> selected)
    : workspaces_(std::move(workspaces)), labels_(Gtk::StringList::create({})) {
    relabel();
    set_model(labels_);
    // The first option, the bookmark bar, has no icon; each workspace after it has its own.
    showIconAndLabelRows(*this, [this](unsigned at) {
        return at > 0 && at - 1 < workspaces_.size() ? bundledIconName(workspaces_[at - 1].icon) : std::string();
    });
    select(selected);
}

// With three workspaces, entry 2 gives the id of workspaces_[1]. Testing for 0 first matters,
// because at - 1 is unsigned and would wrap around.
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
    // Replaces the labels inside the model already in use, which can disturb the selection, so the
    // position read beforehand is set again.
    labels_->splice(0, labels_->get_n_items(), labels);
    if (selected != GTK_INVALID_LIST_POSITION) set_selected(selected);
}

}  // namespace qv
