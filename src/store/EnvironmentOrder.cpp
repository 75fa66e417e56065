// Moving environments between workspaces, and the order of environments and workspaces.
//
// The sidebar shows either every environment or those of the active workspace, in the order of
// the one `environments` list. A reorder of what is shown only exchanges the shown positions
// among the shown environments, so the environments of other workspaces never move.

#include "store/AppStore.hpp"

#include "platform/L10n.hpp"
#include "store/OperationSupport.hpp"

#include <algorithm>

namespace qv {

// The result holds ascending indices into `environments`, or every index when no workspace is
// active. They describe the list as it is at this call, so a caller must write back before
// anything inserts, erases or reorders environments.
std::vector<std::size_t> AppStore::activeWorkspaceEnvironmentIndices() const {
    const auto& list = environments.get();
    const std::optional<Uuid>& active = activeWorkspaceId.get();
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!active || list[i].workspaceId == active) positions.push_back(i);
    }
    return positions;
}

// Stores shown[k] at positions[k]. With positions {1, 3, 4} and `shown` reordered to C, A, B,
// index 1 gets C, 3 gets A and 4 gets B, while 0 and 2 stay as they were. Each position must be a
// valid index of the current list.
void AppStore::writeBackShownEnvironments(const std::vector<std::size_t>& positions,
                                          const std::vector<BrowserEnvironment>& shown) {
    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        for (std::size_t k = 0; k < positions.size() && k < shown.size(); ++k) list[positions[k]] = shown[k];
    });
}

namespace {

std::vector<BrowserEnvironment> environmentsAt(const std::vector<BrowserEnvironment>& list,
                                               const std::vector<std::size_t>& positions) {
    std::vector<BrowserEnvironment> shown;
    shown.reserve(positions.size());
    for (std::size_t position : positions) shown.push_back(list[position]);
    return shown;
}

// `to` is the index the item has afterwards, because the erase comes before the insert. Moving A
// in [A, B, C] from 0 to 2 first leaves [B, C]; inserting at 2, now the end, gives [B, C, A]. Both
// indices must be below the original size.
template <class T>
void moveItem(std::vector<T>& list, std::size_t from, std::size_t to) {
    T item = std::move(list[from]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

}  // namespace

// The step is counted among the shown environments, so in the full list it can pass several
// entries of other workspaces. An environment that is not shown, or that has no target in this
// direction, returns before any edit or save.
void AppStore::moveEnvironment(Uuid environmentId, ReorderDirection direction) {
    const std::vector<std::size_t> positions = activeWorkspaceEnvironmentIndices();
    std::vector<BrowserEnvironment> shown = environmentsAt(environments.get(), positions);
    auto it = std::find_if(shown.begin(), shown.end(), [&](const BrowserEnvironment& e) { return e.id == environmentId; });
    if (it == shown.end()) return;
    const auto index = static_cast<std::size_t>(it - shown.begin());
    const auto target = store::reorderTarget(index, shown.size(), direction);
    if (!target) return;
    moveItem(shown, index, *target);
    writeBackShownEnvironments(positions, shown);
    save();
}

// `offsets` and `destination` count within the shown environments, not within the full list.
void AppStore::moveEnvironments(const std::set<int>& offsets, int destination) {
    const std::vector<std::size_t> positions = activeWorkspaceEnvironmentIndices();
    std::vector<BrowserEnvironment> shown = environmentsAt(environments.get(), positions);
    store::moveOffsets(shown, offsets, destination);
    writeBackShownEnvironments(positions, shown);
    save();
}

// Both lookups and the same-workspace check come before the first edit, so a refused move changes
// nothing. The environment keeps its place in the list; only its workspace changes.
void AppStore::moveEnvironmentToWorkspace(Uuid environmentId, Uuid workspaceId) {
    const std::optional<BrowserEnvironment> environment = environmentById(environmentId);
    if (!environment) return;
    const std::optional<EnvWorkspace> target = workspaceById(workspaceId);
    if (!target) return;
    if (environment->workspaceId == workspaceId) return;
    const std::optional<Uuid> previous = environment->workspaceId;

    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& each : list) {
            if (each.id == environmentId) each.workspaceId = workspaceId;
        }
    });
    editField(workspaces, [&](std::vector<EnvWorkspace>& list) {
        for (auto& workspace : list) {
            // An environment that had no workspace leaves `previous` empty, which equals no
            // workspace identifier, so no panes are cleared.
            if (workspace.id == previous) store::clearPanesHolding(workspace, environmentId);
            if (workspace.id == workspaceId && !workspace.primaryEnvironmentId)
                workspace.primaryEnvironmentId = environmentId;
        }
    });
    normalizePanes();
    save();
    showToast(trf("Moved \"%@\" to \"%@\"", environment->name, target->name));
}

// Workspaces are not filtered, so the index found here is already the place in the stored list.
void AppStore::moveWorkspace(Uuid workspaceId, ReorderDirection direction) {
    const auto& list = workspaces.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const EnvWorkspace& w) { return w.id == workspaceId; });
    if (it == list.end()) return;
    const auto index = static_cast<std::size_t>(it - list.begin());
    const auto target = store::reorderTarget(index, list.size(), direction);
    if (!target) return;
    editField(workspaces, [&](std::vector<EnvWorkspace>& edited) { moveItem(edited, index, *target); });
    save();
}

}  // namespace qv
