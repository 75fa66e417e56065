#pragma once

// The rules of the settings window and its panes that need no widgets: the pane identifiers
// and the stored selection, the one way every pane writes a setting, the default-zoom choices
// and the software-update section.

#include "model/Records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class AppStore;
class UpdaterInterface;
class UserDefaults;

enum class SettingsPane { general, browsing, bookmarks, extensions, account, data };

// The user default holding the pane the settings window shows (its raw value).
inline constexpr const char* kSelectedSettingsPaneKey = "settings.selectedPane";

std::string_view rawValue(SettingsPane pane);
// Exact, case-sensitive match of a raw value; any other text is no pane.
std::optional<SettingsPane> settingsPaneFromText(std::string_view text);
// Every pane, in the order of the window's tabs.
const std::vector<SettingsPane>& allSettingsPanes();
// The English title (a catalogue key) and the stored symbol of the pane's tab.
std::string_view settingsPaneTitleKey(SettingsPane pane);
std::string_view settingsPaneSymbol(SettingsPane pane);

// The pane the window shows, of those it has: the stored one, else General.
SettingsPane selectedSettingsPane(const UserDefaults& defaults, const std::vector<SettingsPane>& available);
// What other views do before opening the settings window on a pane.
void requestSettingsPane(UserDefaults& defaults, SettingsPane pane);

// Every control's change: writes the one field, applies the settings and saves at once; the
// apply and the save run even when the value did not change.
void writeSetting(AppStore& store, const std::function<void(AppSettings&)>& edit);

// The default-zoom picker.
inline constexpr double kZoomTolerance = 0.001;
const std::vector<double>& standardZoomChoices();
// The standard choices, plus the stored value in order when it is none of them.
std::vector<double> zoomChoices(double storedZoom);
// The choice the picker shows for the stored value.
double selectedZoom(double storedZoom);
// "125%": the percentage rounded half away from zero; a value without a whole percentage
// (not finite, or beyond the integers) reads "–".
std::string zoomLabel(double zoom);

// The software-update section as it reads now.
struct UpdateSection {
    std::string versionLine;                 // "Version 1.2 (34)"
    std::optional<std::string> statusLine;   // the detail under it
    std::optional<std::string> footer;
    bool automaticChecks = false;            // the two switches' values
    bool automaticDownloads = false;
    bool switchesEnabled = false;
    bool downloadSwitchEnabled = false;
    bool checkNowEnabled = false;
};
// "-" stands for a missing or empty version or build.
std::string versionLine(std::string_view version, std::string_view build);
UpdateSection updateSection(const UpdaterInterface& updater, std::string_view version, std::string_view build);

}  // namespace qv
