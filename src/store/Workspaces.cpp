// Workspaces: switching between them (each view keeps its own panes and layout), creating,
// editing and deleting them, and the defaults offered to a new environment.

#include "store/AppStore.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace qv {

namespace {

// The colours offered to new environments, in the order they are offered.
constexpr std::array kSuggestedColors = {EnvColor::blue, EnvColor::orange, EnvColor::green, EnvColor::purple,
                                         EnvColor::red,  EnvColor::teal,   EnvColor::yellow, EnvColor::pink};

}  // namespace

std::optional<EnvWorkspace> AppStore::activeWorkspace() const { return workspaceById(activeWorkspaceId.get()); }

// Matching is on equal ids, so passing no id picks only environments that have no workspace
// themselves, not every environment. A caller that wants them all reads the environments field, as
// suggestedEnvironmentColor does.
std::vector<BrowserEnvironment> AppStore::environmentsInWorkspace(std::optional<Uuid> workspaceId) const {
    std::vector<BrowserEnvironment> result;
    for (const auto& environment : environments.get()) {
        if (environment.workspaceId == workspaceId) result.push_back(environment);
    }
    return result;
}

// The remembered ids are copied as they are, without a check that the environments still exist.
// Both callers therefore set activeWorkspaceId first and run normalizePanes afterwards.
void AppStore::loadRememberedLayout(std::optional<Uuid> workspaceId) {
    if (auto workspace = workspaceById(workspaceId)) {
        primaryEnvironmentId.set(workspace->primaryEnvironmentId);
        secondaryEnvironmentId.set(workspace->secondaryEnvironmentId);
        tertiaryEnvironmentId.set(workspace->tertiaryEnvironmentId);
        quaternaryEnvironmentId.set(workspace->quaternaryEnvironmentId);
        layoutMode.set(workspace->layoutMode);
        return;
    }
    // The All Environments view has no EnvWorkspace to hold its panes, so they live in fields of
    // their own.
    primaryEnvironmentId.set(allViewPrimaryId.get());
    secondaryEnvironmentId.set(allViewSecondaryId.get());
    tertiaryEnvironmentId.set(allViewTertiaryId.get());
    quaternaryEnvironmentId.set(allViewQuaternaryId.get());
    layoutMode.set(allViewLayoutMode.get());
}

void AppStore::switchWorkspace(std::optional<Uuid> workspaceId) {
    // An unknown id is refused, but no id at all is valid and means the All Environments view.
    if (workspaceId && !workspaceById(workspaceId)) return;
    // Without this return, choosing the current view again would replace the live panes with what
    // was last remembered.
    if (workspaceId == activeWorkspaceId.get()) return;
    // Has to run while activeWorkspaceId and the pane fields still describe the view being left;
    // the next two lines overwrite both.
    captureLayout();
    activeWorkspaceId.set(workspaceId);
    loadRememberedLayout(workspaceId);
    // A view does not remember which of its panes had the focus.
    focusedPane.set(PaneSlot::primary);
    normalizePanes();
    scheduleSave();
}

// The ring is the workspaces in list order with the All Environments view last. With three
// workspaces n is 4: from position 0 an offset of -1 gives (0 - 1 + 4) % 4 = 3, the All
// Environments view.
void AppStore::cycleWorkspace(std::int64_t offset) {
    std::vector<std::optional<Uuid>> cycle;
    for (const auto& workspace : workspaces.get()) cycle.emplace_back(workspace.id);
    cycle.emplace_back(std::nullopt);  // the All Environments view
    // Without workspaces the ring holds one view, so there is nowhere to go.
    if (cycle.size() == 1) return;
    const auto n = static_cast<std::int64_t>(cycle.size());
    const auto current = std::find(cycle.begin(), cycle.end(), activeWorkspaceId.get());
    // An active id that is not in the ring counts as the first position.
    const std::int64_t position = current == cycle.end() ? 0 : current - cycle.begin();
    // In C++ offset % n keeps the sign of offset and lies above -n. Adding n makes the sum
    // non-negative before the last remainder, so steps of any size and direction land inside the
    // ring.
    const std::int64_t next = (position + offset % n + n) % n;
    switchWorkspace(cycle[static_cast<std::size_t>(next)]);
}

void AppStore::createWorkspace(std::string name, WorkspaceIcon icon, EnvColor color) {
    std::string finalName(trimmed(name, WhiteSpace::unicode));
    // The number is the count plus one, not a search for a free name: with three workspaces a
    // blank name becomes "Workspace 4", whatever the others are called.
    if (finalName.empty()) finalName = trf("Workspace %lld", workspaces.get().size() + 1);
    EnvWorkspace workspace{.name = finalName, .icon = icon, .color = color};
    // Copied out here because the next line moves the workspace into the list.
    const Uuid id = workspace.id;
    editField(workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(std::move(workspace)); });
    // Must follow the insertion, since switchWorkspace ignores an id it cannot find.
    switchWorkspace(id);
    save();
    showToast(trf("Created workspace \"%@\"", finalName));
}

void AppStore::updateWorkspace(Uuid workspaceId, std::string name, WorkspaceIcon icon, EnvColor color) {
    if (!workspaceById(workspaceId)) return;
    const std::string newName(trimmed(name, WhiteSpace::unicode));
    editField(workspaces, [&](std::vector<EnvWorkspace>& list) {
        for (auto& workspace : list) {
            if (workspace.id != workspaceId) continue;
            // A blank name keeps the old one, while the icon and colour are still applied.
            if (!newName.empty()) workspace.name = newName;
            workspace.icon = icon;
            workspace.color = color;
            break;
        }
    });
    save();
}

void AppStore::deleteWorkspace(Uuid workspaceId, bool deleteEnvironments) {
    // This comes before the lookup, so at least one workspace is left to serve as successor below.
    if (workspaces.get().size() < 2) {
        showToast(tr("At least one workspace is required"));
        return;
    }
    std::vector<EnvWorkspace> remaining = workspaces.get();
    const auto found =
        std::find_if(remaining.begin(), remaining.end(), [&](const EnvWorkspace& w) { return w.id == workspaceId; });
    if (found == remaining.end()) return;
    // A copy, because erasing invalidates the iterator and the messages at the end still need the
    // name.
    const EnvWorkspace deleted = *found;
    // An index stays usable after the erase. With A, B, C, deleting B (1) finds C, now at 1;
    // deleting C (2) takes min(2, 1) = 1, which is B.
    const auto position = static_cast<std::size_t>(found - remaining.begin());
    remaining.erase(found);
    // The workspace that followed the deleted one, or the new last one.
    const EnvWorkspace successor = remaining[std::min(position, remaining.size() - 1)];
    workspaces.set(std::move(remaining));

    // Collected before the edits below, after which no environment carries this id any more. The
    // copies supply the count for the message and the list of data stores to remove.
    const std::vector<BrowserEnvironment> affected = environmentsInWorkspace(workspaceId);
    if (deleteEnvironments) {
        editField(environments, [&](std::vector<BrowserEnvironment>& list) {
            std::erase_if(list, [&](const BrowserEnvironment& e) { return e.workspaceId == workspaceId; });
        });
        editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
            std::erase_if(list, [&](const BookmarkItem& b) { return b.workspaceId == workspaceId; });
        });
    } else {
        // Environments and bookmarks move to the same successor, so they stay together.
        editField(environments, [&](std::vector<BrowserEnvironment>& list) {
            for (auto& environment : list) {
                if (environment.workspaceId == workspaceId) environment.workspaceId = successor.id;
            }
        });
        editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
            for (auto& bookmark : list) {
                if (bookmark.workspaceId == workspaceId) bookmark.workspaceId = successor.id;
            }
        });
    }

    // The deleted view is not captured: the successor takes over with what it remembered.
    if (activeWorkspaceId.get() == workspaceId) {
        activeWorkspaceId.set(successor.id);
        loadRememberedLayout(successor.id);
    }
    // Needed even when another view is active, as its panes may name environments that were just
    // deleted or moved.
    normalizePanes();
    save();

    if (deleteEnvironments) {
        const auto n = static_cast<long long>(affected.size());
        showToast(trnf("Deleted \"%@\" and %lld environment", "Deleted \"%@\" and %lld environments", n,
                       deleted.name, n));
        // Starts after save(), when the environments have already left the list.
        removeDataStoresInBackground(affected);
    } else if (!affected.empty()) {
        const auto target = workspaceById(successor.id);
        showToast(trf("Deleted \"%@\"; environments moved to \"%@\"", deleted.name,
                      target ? target->name : tr("Default Workspace")));
    } else {
        showToast(trf("Deleted workspace \"%@\"", deleted.name));
    }
}

// A new environment joins the active workspace. In the All Environments view it goes to the first
// workspace of the list, and without workspaces it gets none.
std::optional<Uuid> AppStore::workspaceIdForNewEnvironment() const {
    if (activeWorkspaceId.get()) return activeWorkspaceId.get();
    const auto& list = workspaces.get();
    if (list.empty()) return std::nullopt;
    return list.front().id;
}

// Offers the colour used least in the given workspace, or among all environments when there is no
// id.
EnvColor AppStore::suggestedEnvironmentColor(std::optional<Uuid> workspaceId) const {
    std::map<EnvColor, int> counts;
    for (const auto& environment : workspaceId ? environmentsInWorkspace(workspaceId) : environments.get())
        ++counts[environment.color];
    EnvColor best = kSuggestedColors.front();
    for (EnvColor color : kSuggestedColors) {
        // Indexing the map gives an unused colour a count of zero. The strict comparison keeps the
        // earlier colour on a tie: with one blue environment, orange wins over the equally unused
        // green, and with none at all blue is offered.
        if (counts[color] < counts[best]) best = color;
    }
    return best;
}

}  // namespace qv
