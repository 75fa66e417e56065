#pragma once

// The record of one installed extension and the list file "extensions.json" that holds them
// all, in the order of the settings pane and the toolbar.

#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct InstalledExtension {
    Uuid id;
    std::string name;
    std::string version;  // may be empty
    bool isEnabled = true;
    Date installedAt;
    // The folder (the upper-case id) or archive (id + ".zip") in the Extensions folder.
    std::string fileName;
    std::optional<bool> isPinned;  // absent counts as pinned
    std::optional<std::string> webStoreId;

    friend bool operator==(const InstalledExtension&, const InstalledExtension&) = default;
};

// Pretty-printed, keys sorted, ids in upper case, dates as whole seconds in UTC; absent
// optionals are left out.
std::string encodeInstalledExtensions(const std::vector<InstalledExtension>& list);

// The list, or none when the text is not an array of records that each have the six required
// fields with values of the right type ("isPinned" and "webStoreId" may be missing or null).
std::optional<std::vector<InstalledExtension>> decodeInstalledExtensions(std::string_view text);

// Whether the record names its own folder or archive: exactly the upper-case id, or the id
// followed by ".zip". A list file edited by hand could otherwise make the program load or
// delete any path.
bool namesOwnFolder(const InstalledExtension& record);

}  // namespace qv
