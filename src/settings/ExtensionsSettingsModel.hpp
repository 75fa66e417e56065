#pragma once

// What the Extensions pane and each of its rows show, without widgets.

#include "extensions/core/Bundle.hpp"
#include "extensions/core/ExtensionToolbarItems.hpp"
#include "extensions/core/InstalledExtension.hpp"
#include "model/BrowserEnvironment.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class AppStore;

struct ExtensionRowModel {
    std::string name;
    std::string version;       // empty: no version text
    std::string iconPath;      // inside the extension's folder; empty: the puzzle symbol
    std::string detail;        // the load error, else the description; may be empty
    bool detailIsError = false;
    bool pinned = true;
    std::string pinTooltip;
    bool enabled = true;
    bool hasOptionsPage = false;
    // The environments whose options page can be opened, in the store's order, by name.
    std::vector<std::pair<Uuid, std::string>> optionEnvironments;

    friend bool operator==(const ExtensionRowModel&, const ExtensionRowModel&) = default;
};

// `bundle` is the loaded extension (null until loaded, or when loading failed).
ExtensionRowModel extensionRowModel(const InstalledExtension& record, const qx::Bundle* bundle,
                                    const std::optional<std::string>& loadError,
                                    const std::vector<Uuid>& loadedEnvironmentIds,
                                    const std::vector<BrowserEnvironment>& environments);

struct ExtensionsPaneTexts {
    std::string reorderHint;
    std::string reloadHint;
};
ExtensionsPaneTexts extensionsPaneTexts();

// The start page of the extension store.
const std::string& webStoreHomeURL();
// The service's help page on installing extensions, with "from=app" as its only query.
std::string extensionsGuideURL(const std::string& pageURL);
// Opens `url` in a new active tab of the focused environment; without one, in the desktop's
// default browser.
void openExtensionLink(AppStore& store, const std::string& url);

}  // namespace qv
