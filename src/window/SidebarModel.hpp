#pragma once

// What the sidebar shows, computed from the store without any widget, so that it can be
// checked without a display.

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "model/Records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

// The workspace's name (when there is a workspace, even an empty name) and the note (when not
// empty), joined by " · "; none when both are missing.
std::optional<std::string> environmentSubtitle(const BrowserEnvironment& env, const std::optional<EnvWorkspace>& workspace);

// The pane glyph's tooltip: "Left Pane" / "Right Pane" side by side, else the slot's name.
std::string panePositionLabel(PaneSlot slot, SplitLayoutMode layout);

// The unread badge's text: empty for 0 or less, the count up to 99, "99+" from 100 on.
std::string unreadBadgeText(std::int64_t count);

// The status badges of one row, in the order they are drawn.
enum class RowBadge { mobile, proxy, sleeping, muted, playing, unread, panePosition };

struct EnvironmentRowInputs {
    BrowserEnvironment env;
    std::optional<EnvWorkspace> workspace;
    std::optional<PaneSlot> paneSlot;
    SplitLayoutMode layoutMode = SplitLayoutMode::single;
    std::int64_t unreadCount = 0;
    bool isSleeping = false;
    bool isPlayingAudio = false;
};

std::vector<RowBadge> rowBadges(const EnvironmentRowInputs& row);

// What a row draws of its inputs; a row is rebuilt only when this changes, not with every
// title its environment's pages go through.
struct EnvironmentRowLook {
    Uuid id;
    std::string name;
    EnvColor color = EnvColor::blue;
    std::optional<std::string> subtitle;
    std::vector<RowBadge> badges;
    std::string proxySummary;
    std::int64_t unreadCount = 0;
    std::optional<PaneSlot> paneSlot;
    SplitLayoutMode layoutMode = SplitLayoutMode::single;
    friend bool operator==(const EnvironmentRowLook&, const EnvironmentRowLook&) = default;
};
EnvironmentRowLook environmentRowLook(const EnvironmentRowInputs& row);

// The row inputs of every environment the sidebar lists, in list order. Asks the pool for the
// runtime states of their tabs (creating them, never a web view).
std::vector<EnvironmentRowInputs> sidebarRows(AppStore& store);

// The unread count of an environment: the sum of what its tabs' titles carry (the live title
// when not empty, else the stored one); 0 when the setting hides unread badges.
std::int64_t environmentUnreadCount(AppStore& store, const BrowserEnvironment& env);

// Where a row dragged from `source` and dropped on the row at `target` goes, as the store's
// moveEnvironments destination: after the target when moving down, before it when moving up.
int environmentDropDestination(int source, int target);

// The items of a row's context menu, in order.
enum class EnvMenuItem {
    openPrimary,
    openRightSplit,
    openGridPrimary,
    openGridSecondary,
    openGridTertiary,
    openGridQuaternary,
    moveToTop,
    moveUp,
    moveDown,
    editEnvironment,
    duplicate,
    moveToWorkspace,  // one per target workspace
    toggleDeviceMode,
    toggleMute,
    sleep,
    inspectCookies,
    clearData,
    deleteEnvironment,
};

struct EnvMenuEntry {
    EnvMenuItem item;
    std::string title;
    bool enabled = true;
    std::optional<Uuid> workspaceId;  // moveToWorkspace only
    std::string section;              // entries of one section share a divider-free block
};

// The context menu of the row at `position` among `count` listed environments.
std::vector<EnvMenuEntry> environmentMenuEntries(const AppStore& store, const BrowserEnvironment& env, int position, int count);

// The workspace header menu, minus its editor entries.
struct WorkspaceMenuEntry {
    enum class Kind { workspace, allEnvironments, newWorkspace, editWorkspace, moveUp, moveDown, deleteWorkspace };
    Kind kind;
    std::string title;
    std::string icon;  // symbol name
    bool checked = false;
    bool enabled = true;
    std::optional<Uuid> workspaceId;
    friend bool operator==(const WorkspaceMenuEntry&, const WorkspaceMenuEntry&) = default;
};

std::vector<WorkspaceMenuEntry> workspaceMenuEntries(const AppStore& store);
// The header's label: the active workspace's name, or "All Environments".
std::string workspaceHeaderTitle(const AppStore& store);

// The buttons of the delete-workspace confirmation for `environmentCount` environments.
struct ConfirmButton {
    std::string title;
    bool destructive = false;
    bool deletesEnvironments = false;
    bool cancels = false;
};
std::vector<ConfirmButton> deleteWorkspaceButtons(std::int64_t environmentCount);

}  // namespace qv
