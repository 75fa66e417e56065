/*
 * Turns stored settings and the updater's state into the values and texts that the settings window
 * shows, and carries changes back to the store. The pane functions read one table, which links
 * each pane to its stored text, title and symbol. The zoom functions share one tolerance, so the
 * list of choices and the selected choice agree about a stored value. updateSection() returns a
 * snapshot, which has to be built again after the updater changes.
 */
#include "settings/SettingsPanes.hpp"

#include "platform/L10n.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "store/UpdaterInterface.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

namespace {

struct PaneInfo {
    SettingsPane pane;
    std::string_view raw, title, symbol;
};

// infoOf() uses the enumerator's number as the index, so every pane needs a row here, in the order
// of the enum. The raw texts are what the user defaults hold: after renaming one, a choice stored
// under the old text is no longer recognised and General is shown.
constexpr PaneInfo kPanes[] = {
    {SettingsPane::general, "general", "General", "gearshape"},
    {SettingsPane::browsing, "browsing", "Browsing", "safari"},
    {SettingsPane::bookmarks, "bookmarks", "Bookmarks", "star"},
    {SettingsPane::extensions, "extensions", "Extensions", "puzzlepiece.extension"},
    {SettingsPane::account, "account", "Account", "person.crop.circle"},
    {SettingsPane::data, "data", "Data", "externaldrive"},
};

const PaneInfo& infoOf(SettingsPane pane) { return kPanes[static_cast<int>(pane)]; }

// Date and time of the last check in the local zone, in digits, which read the same in both
// interface languages.
std::string localDateTime(Date date) {
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, where a plain
    // cast would give 0. GLib returns null for a date it cannot represent, which reads as "-".
    GDateTime* time = g_date_time_new_from_unix_local(static_cast<gint64>(std::floor(date.unixSeconds())));
    if (time == nullptr) return "-";
    gchar* text = g_date_time_format(time, "%Y-%m-%d %H:%M");
    std::string out = text ? text : "-";
    g_free(text);
    g_date_time_unref(time);
    return out;
}

}  // namespace

std::string_view rawValue(SettingsPane pane) { return infoOf(pane).raw; }
std::string_view settingsPaneTitleKey(SettingsPane pane) { return infoOf(pane).title; }
std::string_view settingsPaneSymbol(SettingsPane pane) { return infoOf(pane).symbol; }

std::optional<SettingsPane> settingsPaneFromText(std::string_view text) {
    for (const auto& info : kPanes) {
        if (info.raw == text) return info.pane;
    }
    return std::nullopt;
}

const std::vector<SettingsPane>& allSettingsPanes() {
    // Built on the first call and kept for the rest of the program, so callers may hold on to the
    // reference.
    static const std::vector<SettingsPane> panes = [] {
        std::vector<SettingsPane> all;
        for (const auto& info : kPanes) all.push_back(info.pane);
        return all;
    }();
    return panes;
}

SettingsPane selectedSettingsPane(const UserDefaults& defaults, const std::vector<SettingsPane>& available) {
    if (auto stored = defaults.getString(kSelectedSettingsPaneKey)) {
        // The stored text has to name a pane, and the window has to have that pane. With "account"
        // stored and no Account tab, the result is General, which is returned without being looked
        // up in `available`.
        if (auto pane = settingsPaneFromText(*stored); pane && std::ranges::find(available, *pane) != available.end()) return *pane;
    }
    return SettingsPane::general;
}

void requestSettingsPane(UserDefaults& defaults, SettingsPane pane) {
    defaults.setString(kSelectedSettingsPaneKey, std::string(rawValue(pane)));
}

void writeSetting(AppStore& store, const std::function<void(AppSettings&)>& edit) {
    // The edit comes first so that both the apply and the save work with the new value.
    editField(store.settings, edit);
    store.applySettings();
    store.save();
}

const std::vector<double>& standardZoomChoices() {
    static const std::vector<double> choices{0.75, 0.8, 0.85, 0.9, 1.0, 1.1, 1.25, 1.5};
    return choices;
}

namespace {
std::optional<double> standardChoiceNear(double zoom) {
    for (double choice : standardZoomChoices()) {
        // With a tolerance of 0.001, 1.1004 counts as 1.1 while 1.102 matches nothing. The choices
        // lie at least 0.05 apart, so at most one can match. NaN fails every comparison and gives
        // no choice.
        if (std::abs(choice - zoom) < kZoomTolerance) return choice;
    }
    return std::nullopt;
}
}  // namespace

std::vector<double> zoomChoices(double storedZoom) {
    std::vector<double> choices = standardZoomChoices();
    if (standardChoiceNear(storedZoom)) return choices;
    // A value that is not a number has no place in an order; it is listed last.
    if (std::isnan(storedZoom)) {
        choices.push_back(storedZoom);
        return choices;
    }
    // Relies on the standard choices being in ascending order: 1.15 goes between 1.1 and 1.25, 0.5
    // to the front and 2.0 to the end.
    choices.insert(std::ranges::upper_bound(choices, storedZoom), storedZoom);
    return choices;
}

// Returns the list's own number, 1.1 for a stored 1.1004, so the result can be found in
// zoomChoices() by plain equality. NaN is the exception, as it equals nothing.
double selectedZoom(double storedZoom) { return standardChoiceNear(storedZoom).value_or(storedZoom); }

std::string zoomLabel(double zoom) {
    const double percent = std::round(zoom * 100.0);
    // Casting a double outside the range of long long is undefined, so such values are turned away
    // first. Half the maximum leaves a wide margin, since the maximum itself has no exact double.
    if (!std::isfinite(percent) || std::abs(percent) > static_cast<double>(std::numeric_limits<long long>::max() / 2))
        return "–";
    return std::to_string(static_cast<long long>(percent)) + "%";
}

std::string versionLine(std::string_view version, std::string_view build) {
    return trf("Version %@ (%@)", version.empty() ? "-" : std::string(version), build.empty() ? "-" : std::string(build));
}

UpdateSection updateSection(const UpdaterInterface& updater, std::string_view version, std::string_view build) {
    UpdateSection section;
    section.versionLine = versionLine(version, build);
    const bool configured = updater.isConfigured();
    if (!configured) {
        section.statusLine = tr("Updates are not configured in this build.");
    } else if (auto last = updater.lastUpdateCheckDate()) {
        section.statusLine = trf("Last checked: %@", localDateTime(*last));
    }
    // Only what is true of this installation: nothing is downloaded when nothing is configured,
    // and a package manager installs its own updates.
    if (configured) {
        section.footer = updater.isPackageManaged() ? tr("Updates are delivered by your package manager.")
                                                    : tr("Downloaded updates are installed when you quit Quorvel.");
    }
    section.automaticChecks = updater.automaticallyChecksForUpdates();
    section.automaticDownloads = updater.automaticallyDownloadsUpdates();
    section.switchesEnabled = configured;
    // With automatic checks off, the download switch is disabled but still shows its stored value.
    section.downloadSwitchEnabled = configured && section.automaticChecks;
    section.checkNowEnabled = updater.canCheckForUpdates();
    return section;
}

}  // namespace qv
