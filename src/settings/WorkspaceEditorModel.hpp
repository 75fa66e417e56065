#pragma once

// The workspace editor's form: a name and an icon, with the workspace's colour carried along
// unchanged. Kept apart from the widgets so the seeding and the values handed to the store can
// be checked without a display.

#include "model/Enums.hpp"
#include "model/Records.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What the user chose, in the order the store's create and update operations take it.
struct WorkspaceEditorResult {
    std::string name;
    WorkspaceIcon icon = WorkspaceIcon::folder;
    EnvColor color = EnvColor::blue;

    friend bool operator==(const WorkspaceEditorResult&, const WorkspaceEditorResult&) = default;
};

struct WorkspaceEditorOptions {
    // The workspace being edited (a copy); none means create mode.
    std::optional<EnvWorkspace> editing;
    std::function<void(WorkspaceEditorResult)> onSave;
};

// Where an icon button sits in the editor's grid.
struct WorkspaceIconCell {
    int row = 0;
    int column = 0;

    friend bool operator==(const WorkspaceIconCell&, const WorkspaceIconCell&) = default;
};

class WorkspaceEditorModel {
public:
    static constexpr int kIconColumns = 8;

    // Create mode starts from an empty name, the folder icon and blue; edit mode from the
    // workspace's own name, icon and colour.
    explicit WorkspaceEditorModel(std::optional<EnvWorkspace> editing);

    bool isEditMode() const { return editing_.has_value(); }
    const std::optional<EnvWorkspace>& editing() const { return editing_; }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    WorkspaceIcon icon() const { return icon_; }
    void setIcon(WorkspaceIcon icon) { icon_ = icon; }
    EnvColor color() const { return color_; }

    std::string titleText() const;
    std::string confirmButtonTitle() const;

    // The name exactly as typed: the store trims it and fills in a default for a blank one.
    WorkspaceEditorResult saveValues() const { return {name_, icon_, color_}; }

    // Every icon in the order of the grid, and the cell of the one at `index` in that order.
    static const std::vector<WorkspaceIcon>& gridIcons();
    static WorkspaceIconCell cellOf(std::size_t index);

private:
    std::optional<EnvWorkspace> editing_;
    std::string name_;
    WorkspaceIcon icon_ = WorkspaceIcon::folder;
    EnvColor color_ = EnvColor::blue;
};

}  // namespace qv
