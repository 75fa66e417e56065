/*
 * Lays out the search, zoom and advanced rows, and ties each control to one field of the store's
 * settings. A change made by the user is written to the store, and the store's change signal
 * brings the pane back through followSettings(), which sets the controls from the settings. While
 * that runs, updating_ is true, so the handlers here don't write back what they are being shown.
 * The constructor connects the controls first and fills them last, through relabel().
 */
#include "settings/BrowsingSettingsPane.hpp"

#include "model/AddressHelpers.hpp"
#include "model/Enums.hpp"
#include "platform/L10n.hpp"
#include "settings/SettingsPanes.hpp"
#include "store/AppStore.hpp"
#include "widgets/Accelerators.hpp"


namespace qv {

BrowsingSettingsPane::BrowsingSettingsPane(AppStore& store) : store_(store) {
    installSettingsStyle(get_display());
    set_name("browsing");

    searchEngineRow_.addControl(searchEnginePicker_);
    newTabRow_.addControl(newTabPicker_);
    webAddressEntry_.set_hexpand(true);
    webAddressEntry_.set_width_chars(24);
    webAddressEntry_.set_placeholder_text("https://www.example.com");
    webAddressRow_.addControl(webAddressEntry_);
    searchSection_.addRow(searchEngineRow_);
    searchSection_.addRow(newTabRow_);
    searchSection_.addRow(webAddressRow_);
    writeChoices<SearchEngine>(searchEnginePicker_, updating_, store_, [](AppSettings& s, SearchEngine v) { s.searchEngine = v; });
    writeChoices<NewTabBehavior>(newTabPicker_, updating_, store_,
                               [](AppSettings& s, NewTabBehavior v) { s.newTabBehavior = v; });
    // Every keystroke is stored as typed, less the password of a user name (as bookmarks keep
    // their addresses); new tabs trim and resolve it when they open.
    webAddressEntry_.signal_changed().connect([this] {
        // Setting the text in followSettings() also emits "changed"; without this return, showing
        // a setting would store it again.
        if (updating_) return;
        const std::string text = typedAddressWithoutPassword(webAddressEntry_.get_text().raw());
        writeSetting(store_, [&text](AppSettings& s) { s.customHomepageURL = text; });
    });

    zoomRow_.addControl(zoomPicker_);
    zoomSection_.addRow(zoomRow_);
    zoomPicker_.property_selected().signal_changed().connect([this] {
        const unsigned index = zoomPicker_.get_selected();
        // With nothing selected, GTK reports the largest unsigned value as the position, so the
        // size test covers that case as well as a stale index.
        if (updating_ || index >= zoomOptions_.size()) return;
        // Copied out of the vector, since the write may lead to followSettings(), which replaces
        // zoomOptions_.
        const double zoom = zoomOptions_[index];
        writeSetting(store_, [zoom](AppSettings& s) { s.defaultPageZoom = zoom; });
    });

    // The handler outlives this call, so it holds `assign` by value and refers to `control`
    // itself, which has to be a member of the pane. `assign` is a plain function pointer, so the
    // lambdas passed for it can't capture anything.
    auto wireSwitch = [this](Gtk::Switch& control, SettingsRow& row, void (*assign)(AppSettings&, bool)) {
        row.addControl(control);
        advancedSection_.addRow(row);
        control.property_active().signal_changed().connect([this, &control, assign] {
            if (updating_) return;
            const bool on = control.get_active();
            writeSetting(store_, [assign, on](AppSettings& s) { assign(s, on); });
        });
    };
    wireSwitch(selfSignedSwitch_, selfSignedRow_, [](AppSettings& s, bool on) { s.allowSelfSignedLocalCerts = on; });
    wireSwitch(webInspectorSwitch_, webInspectorRow_, [](AppSettings& s, bool on) { s.enableWebInspector = on; });

    addSection(searchSection_);
    addSection(zoomSection_);
    addSection(advancedSection_);

    connections_.push_back(store_.settings.signalChanged().connect([this] { followSettings(); }));
    relabel();
}

BrowsingSettingsPane::~BrowsingSettingsPane() {
    // The slot holds a bare `this`, which sigc++ doesn't track, so a settings change after the
    // pane is gone would call into freed memory.
    for (auto& connection : connections_) connection.disconnect();
}

void BrowsingSettingsPane::relabel() {
    searchSection_.header().set_text(tr("Search & New Tab"));
    searchEngineRow_.title().set_text(tr("Default Search Engine"));
    newTabRow_.title().set_text(tr("New Tabs Open With"));
    webAddressRow_.title().set_text(tr("Web Address"));
    zoomSection_.header().set_text(tr("Page Zoom"));
    zoomRow_.title().set_text(tr("Default Zoom"));
    // The three %@ take the shortcut labels in argument order: zoom in, zoom out, actual size.
    zoomSection_.setFooter(trf("85%–90% works well for side-by-side split view. Zoom a single page with %@, %@ and %@.",
                               shortcutLabel(command::zoomIn), shortcutLabel(command::zoomOut),
                               shortcutLabel(command::actualSize)));
    advancedSection_.header().set_text(tr("Advanced"));
    selfSignedRow_.title().set_text(tr("Allow Self-Signed Certificates on Local Networks"));
    webInspectorRow_.title().set_text(tr("Enable Web Inspector"));
    advancedSection_.setFooter(
        tr("Self-signed certificates are accepted only for local addresses such as localhost and 192.168.x.x. "
           "With Web Inspector on, right-click a page and choose Inspect Element."));
    // Makes the pickers' option names anew along with the labels, and gives the controls their
    // first values when the constructor calls this.
    followSettings();
}

void BrowsingSettingsPane::followSettings() {
    const AppSettings& settings = store_.settings.get();
    // Has to stay true until the last control is set: an early return before the reset below would
    // leave the pane ignoring the user's changes.
    updating_ = true;
    setPickerOptions(searchEnginePicker_, caseDisplayNames<SearchEngine>(), caseIndex(settings.searchEngine));
    setPickerOptions(newTabPicker_, caseDisplayNames<NewTabBehavior>(), caseIndex(settings.newTabBehavior));
    webAddressRow_.set_visible(settings.newTabBehavior == NewTabBehavior::customURL);
    // Only a change from elsewhere is shown; the text being typed is left with its cursor (and
    // with a password being typed, which is not kept).
    if (typedAddressWithoutPassword(webAddressEntry_.get_text().raw()) != settings.customHomepageURL)
        webAddressEntry_.set_text(settings.customHomepageURL);
    std::vector<double> options = zoomChoices(settings.defaultPageZoom);
    // The labels are made from this vector in the same order, so position i in the picker stands
    // for zoomOptions_[i].
    zoomOptions_ = std::move(options);
    std::vector<std::string> labels;
    for (double zoom : zoomOptions_) labels.push_back(zoomLabel(zoom));
    const double selected = selectedZoom(settings.defaultPageZoom);
    unsigned index = 0;
    for (unsigned i = 0; i < zoomOptions_.size(); ++i) {
        // Compares doubles exactly, so selectedZoom() must give the very value that is in the
        // options; if none is equal, the first option is selected.
        if (zoomOptions_[i] == selected) index = i;
    }
    setPickerOptions(zoomPicker_, labels, index);
    selfSignedSwitch_.set_active(settings.allowSelfSignedLocalCerts);
    webInspectorSwitch_.set_active(settings.enableWebInspector);
    updating_ = false;
}

}  // namespace qv
