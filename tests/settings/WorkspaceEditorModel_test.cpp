/*
 * Exercises the workspace editor's model without a window: built from nothing it creates, built
 * from a workspace it edits. Name and icon go in through setters, and saveValues() returns what a
 * save would pass on, with the colour carried along unchanged. The static grid functions fix where
 * each icon sits, and the texts follow the interface language.
 */
#include "settings/WorkspaceEditorModel.hpp"

#include "platform/L10n.hpp"
#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

EnvWorkspace workspace(std::string name, WorkspaceIcon icon, EnvColor color) {
    EnvWorkspace made;
    made.name = std::move(name);
    made.icon = icon;
    made.color = color;
    return made;
}

TEST(WorkspaceEditorModelTest, CreateModeStartsEmptyWithTheFolderIconAndBlue) {
    WorkspaceEditorModel model(std::nullopt);
    EXPECT_FALSE(model.isEditMode());
    EXPECT_EQ(model.saveValues(), (WorkspaceEditorResult{"", WorkspaceIcon::folder, EnvColor::blue}));
    EXPECT_EQ(model.titleText(), "New Workspace");
    EXPECT_EQ(model.confirmButtonTitle(), "Create");
}

TEST(WorkspaceEditorModelTest, EditModeSeedsFromTheWorkspaceAndCarriesItsColourThrough) {
    struct Case {
        EnvWorkspace seed;
    };
    // The last seed has the same icon and colour as create mode starts with, and the second has an
    // empty name, so edit mode must come from being given a workspace and not from its values.
    const Case cases[] = {
        {workspace("Client A", WorkspaceIcon::chart, EnvColor::purple)},
        {workspace("", WorkspaceIcon::star, EnvColor::red)},
        {workspace("Home", WorkspaceIcon::folder, EnvColor::blue)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed.name + " " + rawValue(c.seed.color));
        WorkspaceEditorModel model(c.seed);
        EXPECT_TRUE(model.isEditMode());
        EXPECT_EQ(model.titleText(), "Edit Workspace");
        EXPECT_EQ(model.confirmButtonTitle(), "Save");
        EXPECT_EQ(model.saveValues(), (WorkspaceEditorResult{c.seed.name, c.seed.icon, c.seed.color}));
        // Picking another icon and renaming never touches the colour.
        model.setIcon(WorkspaceIcon::mail);
        model.setName("Renamed");
        EXPECT_EQ(model.saveValues(), (WorkspaceEditorResult{"Renamed", WorkspaceIcon::mail, c.seed.color}));
    }
}

TEST(WorkspaceEditorModelTest, HandsTheNameOnExactlyAsTyped) {
    // Trimming and the default name belong to the store; the editor must not pre-empt them.
    for (const std::string typed : {"  Client A  ", "", "   ", "\tTabbed\n"}) {
        WorkspaceEditorModel model(std::nullopt);
        model.setName(typed);
        EXPECT_EQ(model.saveValues().name, typed);
    }
}

TEST(WorkspaceEditorModelTest, GridHoldsEverySixteenIconsInTwoRowsOfEight) {
    const auto& icons = WorkspaceEditorModel::gridIcons();
    // Fatal, since index 8 below needs the full list.
    ASSERT_EQ(icons.size(), 16u);
    EXPECT_EQ(icons.front(), WorkspaceIcon::folder);
    EXPECT_EQ(icons[8], WorkspaceIcon::payment);
    EXPECT_EQ(icons.back(), WorkspaceIcon::star);
    // Row is index / 8 and column is index % 8: 7 ends the first row, 8 starts the second and 15
    // is the last cell.
    EXPECT_EQ(WorkspaceEditorModel::cellOf(7), (WorkspaceIconCell{0, 7}));
    EXPECT_EQ(WorkspaceEditorModel::cellOf(8), (WorkspaceIconCell{1, 0}));
    EXPECT_EQ(WorkspaceEditorModel::cellOf(15), (WorkspaceIconCell{1, 7}));
}

TEST(WorkspaceEditorModelTest, TextsFollowTheInterfaceLanguage) {
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    // Both sides go through tr(), so this shows that the model looks its text up; the loop below
    // shows that the keys really have a translation.
    EXPECT_EQ(WorkspaceEditorModel(std::nullopt).titleText(), tr("New Workspace"));
    EXPECT_EQ(WorkspaceEditorModel(workspace("A", WorkspaceIcon::folder, EnvColor::blue)).confirmButtonTitle(),
              tr("Save"));
    for (const char* key : {"New Workspace", "Edit Workspace", "Create", "Save", "Cancel", "Name", "e.g., Client A",
                            "Icon", "Workspaces group environments by client or project."}) {
        // A key without a translation comes back unchanged, so equality is the sign of a missing
        // text.
        EXPECT_NE(tr(key), key) << key << " has no Chinese text";
    }
}

}  // namespace
}  // namespace qv
