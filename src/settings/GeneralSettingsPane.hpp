#pragma once

// The General pane of the settings window: appearance, interface language, interface
// switches and the software-update section (automatic sleep is the Data pane's). Every control
// writes its setting through writeSetting(); the widgets follow the store's settings and the
// updater, so a change from elsewhere (the menus, sync, a restored backup) shows at once, and a change of language
// relabels the widgets in place without taking the focus from any of them.

#include "model/Enums.hpp"
#include "settings/SettingsForm.hpp"
#include "settings/SettingsPanes.hpp"

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/switch.h>

#include <array>
#include <vector>

namespace qv {

class AppStore;
class UpdaterInterface;

// The miniature window a theme tile shows; for "system" its left half is light and its right
// half dark.
class WindowSketch : public Gtk::DrawingArea {
public:
    explicit WindowSketch(AppAppearance appearance);

private:
    AppAppearance appearance_;
};

// A selectable appearance tile: the sketch in a ring that is drawn in the accent colour when
// the tile is the chosen one, and the appearance's name under it.
class ThemeChoice : public Gtk::Button {
public:
    explicit ThemeChoice(AppAppearance appearance);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void relabel();
    Gtk::Label& caption() { return caption_; }

private:
    AppAppearance appearance_;
    bool selected_ = false;
    Gtk::Box column_, ring_;
    WindowSketch sketch_;
    Gtk::Label caption_;
};

class GeneralSettingsPane : public SettingsPaneBox {
public:
    GeneralSettingsPane(AppStore& store, UpdaterInterface& updater);
    ~GeneralSettingsPane() override;

    void relabel();

    // The controls, for the tests that drive the pane as a user does.
    ThemeChoice& themeChoice(AppAppearance appearance);
    Gtk::DropDown& languagePicker() { return languagePicker_; }
    Gtk::Switch& bookmarksBarSwitch() { return bookmarksBarSwitch_; }
    Gtk::Switch& automaticChecksSwitch() { return automaticChecksSwitch_; }
    Gtk::Switch& automaticDownloadsSwitch() { return automaticDownloadsSwitch_; }
    Gtk::Button& checkNowButton() { return checkNowButton_; }
    SettingsRow& versionRow() { return versionRow_; }
    SettingsSection& updateSection() { return updateSection_; }

private:
    void followSettings();
    void followUpdater();

    AppStore& store_;
    UpdaterInterface& updater_;
    bool updating_ = false;  // the widgets are being set from the model, not by the user

    SettingsSection themeSection_, languageSection_, interfaceSection_, updateSection_;
    Gtk::Box themeRow_;
    std::array<ThemeChoice*, 3> themeChoices_{};
    SettingsRow languageRow_, bookmarksBarRow_, unreadBadgesRow_;
    SettingsRow automaticChecksRow_, automaticDownloadsRow_, versionRow_;
    Gtk::DropDown languagePicker_;
    Gtk::Switch bookmarksBarSwitch_, unreadBadgesSwitch_, automaticChecksSwitch_, automaticDownloadsSwitch_;
    Gtk::Button checkNowButton_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
