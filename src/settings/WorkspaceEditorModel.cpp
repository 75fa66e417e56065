/*
 * Seeds the editor's values from an existing workspace or leaves the defaults, and derives the
 * mode's texts and the grid positions from them.
 */
#include "settings/WorkspaceEditorModel.hpp"

#include "platform/L10n.hpp"

namespace qv {

WorkspaceEditorModel::WorkspaceEditorModel(std::optional<EnvWorkspace> editing) : editing_(std::move(editing)) {
    if (editing_) {
        name_ = editing_->name;
        icon_ = editing_->icon;
        color_ = editing_->color;
    }
}

std::string WorkspaceEditorModel::titleText() const {
    return isEditMode() ? tr("Edit Workspace") : tr("New Workspace");
}

std::string WorkspaceEditorModel::confirmButtonTitle() const { return isEditMode() ? tr("Save") : tr("Create"); }

const std::vector<WorkspaceIcon>& WorkspaceEditorModel::gridIcons() { return allCases<WorkspaceIcon>(); }

// Fills row by row from zero: with eight columns, index 11 gives row 1, column 3.
WorkspaceIconCell WorkspaceEditorModel::cellOf(std::size_t index) {
    return {static_cast<int>(index / kIconColumns), static_cast<int>(index % kIconColumns)};
}

}  // namespace qv
