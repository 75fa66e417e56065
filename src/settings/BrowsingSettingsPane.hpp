#pragma once

// The Browsing pane of the settings window: search engine, what new tabs open, the default
// page zoom and two advanced switches. Like the General pane it writes through writeSetting()
// and follows the store's settings without rebuilding, so the address being typed keeps its
// focus and cursor.

#include "settings/SettingsForm.hpp"

#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/switch.h>

#include <vector>

namespace qv {

class AppStore;

class BrowsingSettingsPane : public SettingsPaneBox {
public:
    explicit BrowsingSettingsPane(AppStore& store);
    ~BrowsingSettingsPane() override;

    void relabel();

    Gtk::DropDown& newTabPicker() { return newTabPicker_; }
    Gtk::Entry& webAddressEntry() { return webAddressEntry_; }
    SettingsRow& webAddressRow() { return webAddressRow_; }
    Gtk::DropDown& zoomPicker() { return zoomPicker_; }
    Gtk::Switch& webInspectorSwitch() { return webInspectorSwitch_; }
    // The zoom values behind the picker's options, in their order.
    const std::vector<double>& zoomOptions() const { return zoomOptions_; }

private:
    void followSettings();

    AppStore& store_;
    bool updating_ = false;
    std::vector<double> zoomOptions_;

    SettingsSection searchSection_, zoomSection_, advancedSection_;
    SettingsRow searchEngineRow_, newTabRow_, webAddressRow_, zoomRow_, selfSignedRow_, webInspectorRow_;
    Gtk::DropDown searchEnginePicker_, newTabPicker_, zoomPicker_;
    Gtk::Entry webAddressEntry_;
    Gtk::Switch selfSignedSwitch_, webInspectorSwitch_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
