/*
 * Turns the store's state into plain values for the sidebar: its rows, the texts and enabled
 * states of its menus, and the buttons of the delete confirmation. Rows take two steps:
 * sidebarRows gathers the raw inputs from the store and the page pool, then environmentRowLook
 * reduces one input to the comparable part that is drawn. Nothing is kept between calls, so a
 * result describes the moment it was made. Translated texts are stored in the results, so a change
 * of language needs them computed again.
 */
#include "window/SidebarModel.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

std::optional<std::string> environmentSubtitle(const BrowserEnvironment& env, const std::optional<EnvWorkspace>& workspace) {
    std::vector<std::string> parts;
    // The name is not tested for being empty: an unnamed workspace with the note "x" gives " · x".
    if (workspace) parts.push_back(workspace->name);
    if (!env.note.empty()) parts.push_back(env.note);
    if (parts.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += " · ";
        joined += parts[i];
    }
    return joined;
}

std::string panePositionLabel(PaneSlot slot, SplitLayoutMode layout) {
    // In this layout every slot other than primary counts as the right pane.
    if (layout == SplitLayoutMode::splitHorizontal) return slot == PaneSlot::primary ? tr("Left Pane") : tr("Right Pane");
    return displayName(slot);
}

std::string unreadBadgeText(std::int64_t count) {
    if (count <= 0) return {};
    if (count >= 100) return tr("99+");
    // The cast makes the argument match %lld on platforms where std::int64_t is a long.
    return trf("%lld", static_cast<long long>(count));
}

std::vector<RowBadge> rowBadges(const EnvironmentRowInputs& row) {
    std::vector<RowBadge> badges;
    if (row.env.deviceMode == DeviceMode::mobile) badges.push_back(RowBadge::mobile);
    if (row.env.proxyConfig && row.env.proxyConfig->isUsable()) badges.push_back(RowBadge::proxy);
    // An environment shown in a pane gets no sleeping badge, even when its id is among the
    // sleeping ones.
    if (row.isSleeping && !row.paneSlot) badges.push_back(RowBadge::sleeping);
    // Muted wins over playing: a muted environment whose page plays audio shows the muted badge
    // alone.
    if (row.env.isMuted) badges.push_back(RowBadge::muted);
    else if (row.isPlayingAudio) badges.push_back(RowBadge::playing);
    if (row.unreadCount >= 1) badges.push_back(RowBadge::unread);
    // Both tests are needed: in the single layout an environment can have a pane, but there is no
    // position to tell apart.
    if (row.layoutMode != SplitLayoutMode::single && row.paneSlot) badges.push_back(RowBadge::panePosition);
    return badges;
}

EnvironmentRowLook environmentRowLook(const EnvironmentRowInputs& row) {
    EnvironmentRowLook look;
    look.id = row.env.id;
    look.name = row.env.name;
    look.color = row.env.color;
    look.subtitle = environmentSubtitle(row.env, row.workspace);
    look.badges = rowBadges(row);
    // Taken from any proxy configuration, even one that is not usable and so gets no badge: a
    // changed summary alone makes two looks differ.
    if (row.env.proxyConfig) look.proxySummary = row.env.proxyConfig->summary();
    look.unreadCount = row.unreadCount;
    // The pane and the layout show only in the pane-position glyph: a change of layout makes
    // again the rows of the environments shown in panes, not every row of the list.
    if (std::ranges::find(look.badges, RowBadge::panePosition) != look.badges.end()) {
        // Otherwise both keep their defaults, so in the single layout opening an environment in
        // the pane does not by itself change its look through these fields.
        look.paneSlot = row.paneSlot;
        look.layoutMode = row.layoutMode;
    }
    return look;
}

std::int64_t environmentUnreadCount(AppStore& store, const BrowserEnvironment& env) {
    // Returns before the pool is asked, so with badges hidden this count creates no runtime
    // states.
    if (!store.settings.get().showUnreadBadges) return 0;
    std::int64_t total = 0;
    for (const auto& tab : env.tabs) {
        const auto state = store.pool().runtimeState(tab.id, &tab);
        const std::string& title = state && !state->title.get().empty() ? state->title.get() : tab.title;
        total += unreadCountFromTitle(title);
    }
    return total;
}

std::vector<EnvironmentRowInputs> sidebarRows(AppStore& store) {
    std::vector<EnvironmentRowInputs> rows;
    const bool all = store.isShowingAllEnvironments();
    for (const auto& env : store.environmentsInActiveWorkspace()) {
        EnvironmentRowInputs row;
        // A copy, so the row inputs stay usable after the store's list changes.
        row.env = env;
        // Only the list of all environments mixes workspaces; elsewhere the field stays empty and
        // the subtitle is the note alone.
        if (all) row.workspace = store.workspaceById(env.workspaceId);
        row.paneSlot = store.visiblePane(env.id);
        row.layoutMode = store.layoutMode.get();
        row.unreadCount = environmentUnreadCount(store, env);
        row.isSleeping = store.sleepingEnvironmentIds.get().contains(env.id);
        for (const auto& tab : env.tabs) {
            const auto state = store.pool().runtimeState(tab.id, &tab);
            // One playing tab is enough for the row, and a tab without a state counts as silent.
            if (state && state->isPlayingAudio.get()) {
                row.isPlayingAudio = true;
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The destination is a gap counted with the dragged row still in place. In A B C D, dragging 0
// onto 2 gives 3, the gap after C; dragging 3 onto 1 gives 1, the gap before B.
int environmentDropDestination(int source, int target) { return source < target ? target + 1 : target; }

std::vector<EnvMenuEntry> environmentMenuEntries(const AppStore& store, const BrowserEnvironment& env, int position, int count) {
    std::vector<EnvMenuEntry> entries;
    auto add = [&](EnvMenuItem item, std::string title, std::string section, bool enabled = true) {
        entries.push_back({item, std::move(title), enabled, std::nullopt, std::move(section)});
    };
    add(EnvMenuItem::openPrimary, tr("Open in Primary Pane"), "open");
    add(EnvMenuItem::openRightSplit, tr("Open in Right Split"), "open");
    add(EnvMenuItem::openGridPrimary, displayName(PaneSlot::primary), "grid");
    add(EnvMenuItem::openGridSecondary, displayName(PaneSlot::secondary), "grid");
    add(EnvMenuItem::openGridTertiary, displayName(PaneSlot::tertiary), "grid");
    add(EnvMenuItem::openGridQuaternary, displayName(PaneSlot::quaternary), "grid");
    // Positions count from 0. A lone environment (position 0, count 1) has all three order entries
    // disabled, since 0 > 0 and 0 < 0 both fail.
    add(EnvMenuItem::moveToTop, tr("Move to Top"), "order", position > 0);
    add(EnvMenuItem::moveUp, tr("Move Up"), "order", position > 0);
    add(EnvMenuItem::moveDown, tr("Move Down"), "order", position < count - 1);
    add(EnvMenuItem::editEnvironment, tr("Edit Environment…"), "manage");
    add(EnvMenuItem::duplicate, tr("Duplicate Environment"), "manage");
    for (const auto& workspace : store.workspaces.get()) {
        // The environment's own workspace is no target; an environment that belongs to none is
        // offered every workspace.
        if (env.workspaceId && workspace.id == *env.workspaceId) continue;
        // Added without the helper, which leaves the workspace id empty: here the id tells entries
        // of the same kind apart.
        entries.push_back({EnvMenuItem::moveToWorkspace, workspace.name, true, workspace.id, "workspaces"});
    }
    // These entries return to the "manage" section after the workspaces, so entries of one section
    // need not be adjacent in the list.
    add(EnvMenuItem::toggleDeviceMode,
        env.deviceMode == DeviceMode::mobile ? tr("Switch to Desktop Mode") : tr("Switch to Mobile Mode"), "manage");
    add(EnvMenuItem::toggleMute, env.isMuted ? tr("Unmute Audio") : tr("Mute Audio"), "manage");
    // Left out rather than disabled while the environment is shown in a pane.
    if (!store.visiblePane(env.id)) add(EnvMenuItem::sleep, tr("Sleep Environment (Free Memory)"), "manage");
    add(EnvMenuItem::inspectCookies, tr("Inspect Cookies…"), "data");
    add(EnvMenuItem::clearData, tr("Clear Cookies & Cache"), "data");
    add(EnvMenuItem::deleteEnvironment, tr("Delete Environment"), "data");
    return entries;
}

std::string workspaceHeaderTitle(const AppStore& store) {
    const auto active = store.activeWorkspace();
    return active ? active->name : tr("All Environments");
}

std::vector<WorkspaceMenuEntry> workspaceMenuEntries(const AppStore& store) {
    std::vector<WorkspaceMenuEntry> entries;
    const auto& workspaces = store.workspaces.get();
    const auto& environments = store.environments.get();
    const auto activeId = store.activeWorkspaceId.get();
    for (const auto& workspace : workspaces) {
        // An environment without a workspace equals no id and is counted only in the total below:
        // with three in one workspace, one in another and one in none, the menu shows 3, 1 and 5.
        const auto n = std::count_if(environments.begin(), environments.end(),
                                     [&](const BrowserEnvironment& e) { return e.workspaceId == workspace.id; });
        entries.push_back({WorkspaceMenuEntry::Kind::workspace,
                           trf("%@ (%lld)", workspace.name, static_cast<long long>(n)), systemImage(workspace.icon),
                           activeId == workspace.id, true, workspace.id});
    }
    // With no active id no workspace entry compares equal, so this is then the one checked entry.
    entries.push_back({WorkspaceMenuEntry::Kind::allEnvironments,
                       trf("All Environments (%lld)", static_cast<long long>(environments.size())), "square.grid.2x2",
                       !activeId, true, std::nullopt});
    entries.push_back({WorkspaceMenuEntry::Kind::newWorkspace, tr("New Workspace…"), "folder.badge.plus", false, true,
                       std::nullopt});
    const auto active = store.activeWorkspace();
    if (active) {
        entries.push_back({WorkspaceMenuEntry::Kind::editWorkspace, trf("Edit \"%@\"…", active->name), "pencil", false,
                           true, active->id});
    }
    // Moving and deleting need a second workspace, so this menu never offers to delete the last
    // one.
    if (active && workspaces.size() >= 2) {
        std::size_t index = 0;
        for (std::size_t i = 0; i < workspaces.size(); ++i) {
            if (workspaces[i].id == active->id) {
                index = i;
                break;
            }
        }
        // With three workspaces, index 0 can only move down and index 2 only up, as 2 + 1 < 3
        // fails.
        entries.push_back({WorkspaceMenuEntry::Kind::moveUp, tr("Move Up"), "", false, index > 0, active->id});
        entries.push_back({WorkspaceMenuEntry::Kind::moveDown, tr("Move Down"), "", false, index + 1 < workspaces.size(),
                           active->id});
        entries.push_back({WorkspaceMenuEntry::Kind::deleteWorkspace, trf("Delete \"%@\"…", active->name), "trash", false,
                           true, active->id});
    }
    return entries;
}

// An answer's index means different things in the two lists: 1 deletes the environments too when
// there are some, but cancels when there are none. Read the flags of the button at that index, in
// the same list the dialog showed.
std::vector<ConfirmButton> deleteWorkspaceButtons(std::int64_t environmentCount) {
    const auto n = static_cast<long long>(environmentCount);
    if (environmentCount > 0)
        return {{trnf("Delete Workspace Only (Keep %lld Environment)", "Delete Workspace Only (Keep %lld Environments)", n, n),
                 false, false},
                {trnf("Delete Workspace & %lld Environment", "Delete Workspace & %lld Environments", n, n), true, true},
                {tr("Cancel"), false, false, true}};
    return {{tr("Delete Workspace"), true, false}, {tr("Cancel"), false, false, true}};
}

}  // namespace qv
