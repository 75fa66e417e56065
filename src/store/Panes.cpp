// Which environment each of the four pane slots shows, and keeping the active view's record
// (a workspace, or the All Environments view) in step with it.

#include "store/AppStore.hpp"

#include <algorithm>

namespace qv {

namespace {

// The order decides which slot keeps an environment that two slots hold; see normalizePanes().
constexpr PaneSlot kAllSlots[] = {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};

bool isVisible(PaneSlot slot, SplitLayoutMode layout) {
    const auto& slots = visibleSlots(layout);
    return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

}  // namespace

// The one place that maps a slot to its field. The reference lets callers read and set the
// observable itself; a value outside the enum falls back to the primary field.
Observable<std::optional<Uuid>>& AppStore::paneField(PaneSlot slot) {
    switch (slot) {
        case PaneSlot::primary: return primaryEnvironmentId;
        case PaneSlot::secondary: return secondaryEnvironmentId;
        case PaneSlot::tertiary: return tertiaryEnvironmentId;
        case PaneSlot::quaternary: return quaternaryEnvironmentId;
    }
    return primaryEnvironmentId;
}

const Observable<std::optional<Uuid>>& AppStore::paneField(PaneSlot slot) const {
    // Shares the switch above. The cast is harmless because that overload only picks a field, and
    // the result is const again.
    return const_cast<AppStore*>(this)->paneField(slot);
}

std::optional<Uuid> AppStore::environmentIdInPane(PaneSlot slot) const { return paneField(slot).get(); }

void AppStore::setEnvironmentIdInPane(std::optional<Uuid> id, PaneSlot slot) { paneField(slot).set(id); }

// Looks at visible slots only: an environment held by a hidden slot counts as not shown.
std::optional<PaneSlot> AppStore::visiblePane(Uuid environmentId) const {
    for (PaneSlot slot : visibleSlots(layoutMode.get())) {
        if (environmentIdInPane(slot) == environmentId) return slot;
    }
    return std::nullopt;
}

// Copies in list order. With a workspace active, environments that belong to no workspace are left
// out; without one, the whole list is in view.
std::vector<BrowserEnvironment> AppStore::environmentsInActiveWorkspace() const {
    const auto& active = activeWorkspaceId.get();
    if (!active) return environments.get();
    std::vector<BrowserEnvironment> result;
    for (const auto& environment : environments.get()) {
        if (environment.workspaceId == active) result.push_back(environment);
    }
    return result;
}

// Makes the panes fit the active view and layout. With A and B in view and two visible slots both
// holding A, the first pass empties the second slot and the second pass puts B there. It does not
// schedule a save; setLayoutMode() does that itself.
void AppStore::normalizePanes() {
    const std::vector<BrowserEnvironment> inView = environmentsInActiveWorkspace();
    auto isValid = [&](const Uuid& id) {
        return std::any_of(inView.begin(), inView.end(), [&](const BrowserEnvironment& e) { return e.id == id; });
    };
    std::set<Uuid> taken;
    // Of two slots holding the same environment, the earlier keeps it; hidden slots included.
    for (PaneSlot slot : kAllSlots) {
        auto id = environmentIdInPane(slot);
        if (id && isValid(*id) && !taken.contains(*id)) {
            taken.insert(*id);
        } else {
            // Also reached by ids that are no longer in view, such as those of another workspace.
            setEnvironmentIdInPane(std::nullopt, slot);
        }
    }
    // Empty visible slots get the first environments not shown yet; hidden ones stay empty.
    for (PaneSlot slot : visibleSlots(layoutMode.get())) {
        if (environmentIdInPane(slot)) continue;
        auto next = std::find_if(inView.begin(), inView.end(),
                                 [&](const BrowserEnvironment& e) { return !taken.contains(e.id); });
        // With fewer environments than visible slots, the remaining slots stay empty.
        if (next == inView.end()) continue;
        taken.insert(next->id);
        setEnvironmentIdInPane(next->id, slot);
    }
    // Focus has to be on a visible slot. Capturing comes last, so the view's record receives the
    // corrected panes rather than the ones found on entry.
    if (!isVisible(focusedPane.get(), layoutMode.get())) focusedPane.set(PaneSlot::primary);
    markVisibleEnvironmentsActive();
    captureLayout();
}

void AppStore::markVisibleEnvironmentsActive() {
    // Read once, so environments that are visible together get the same time.
    const Date now = clock().now();
    for (PaneSlot slot : visibleSlots(layoutMode.get())) {
        auto id = environmentIdInPane(slot);
        if (!id) continue;
        editField(environmentLastActiveAt, [&](std::map<Uuid, Date>& stamps) { stamps[*id] = now; });
        editField(sleepingEnvironmentIds, [&](std::set<Uuid>& sleeping) { sleeping.erase(*id); });
    }
}

// An empty focused pane falls back to the primary one; the answer is none when neither holds a
// known environment.
std::optional<BrowserEnvironment> AppStore::focusedEnvironment() const {
    if (auto focused = environmentById(environmentIdInPane(focusedPane.get()))) return focused;
    return environmentById(environmentIdInPane(PaneSlot::primary));
}

// Puts an environment on screen and focuses it. Without a usable pane, one that is already visible
// is only focused; otherwise it goes to the focused pane. An unknown id changes nothing.
void AppStore::showEnvironment(Uuid environmentId, std::optional<PaneSlot> pane) {
    const auto environment = environmentById(environmentId);
    if (!environment) return;
    const auto& active = activeWorkspaceId.get();
    // Switches only if a workspace is active and the environment belongs to a different one; an
    // environment without a workspace is shown from where the user is.
    if (active && environment->workspaceId && environment->workspaceId != active)
        switchWorkspace(environment->workspaceId);

    // Read after the possible switch, which may bring another layout with it.
    const SplitLayoutMode layout = layoutMode.get();
    PaneSlot target = PaneSlot::primary;
    if (layout == SplitLayoutMode::single) {
        // The one pane shows it, whatever pane was asked for.
        setEnvironmentIdInPane(environmentId, PaneSlot::primary);
    } else {
        // A pane the layout hides would leave the environment off screen with the focus on
        // it: choose as if none was given.
        if (pane && !isVisible(*pane, layout)) pane.reset();
        if (!pane) {
            // No pane changes its content here, so there is no layout to capture.
            if (auto shown = visiblePane(environmentId)) {
                focusedPane.set(*shown);
                markVisibleEnvironmentsActive();
                scheduleSave();
                return;
            }
            target = isVisible(focusedPane.get(), layout) ? focusedPane.get() : PaneSlot::primary;
        } else {
            target = *pane;
        }
        // Where it already shows, the target's former environment takes its place.
        const auto former = environmentIdInPane(target);
        for (PaneSlot slot : visibleSlots(layout)) {
            if (slot == target || environmentIdInPane(slot) != environmentId) continue;
            setEnvironmentIdInPane(former, slot);
            break;
        }
        setEnvironmentIdInPane(environmentId, target);
    }
    focusedPane.set(target);
    markVisibleEnvironmentsActive();
    captureLayout();
    scheduleSave();
}

// The layout grows before the environment is placed, because showEnvironment() ignores a pane that
// the layout hides. It never shrinks: the secondary slot is used as it is in a grid.
void AppStore::openEnvironmentInPane(Uuid environmentId, PaneSlot slot) {
    if (!environmentById(environmentId)) return;
    const SplitLayoutMode layout = layoutMode.get();
    if ((slot == PaneSlot::tertiary || slot == PaneSlot::quaternary) && layout != SplitLayoutMode::splitGrid2x2)
        setLayoutMode(SplitLayoutMode::splitGrid2x2);
    else if (slot == PaneSlot::secondary && layout == SplitLayoutMode::single)
        setLayoutMode(SplitLayoutMode::splitHorizontal);
    showEnvironment(environmentId, slot);
}

void AppStore::setLayoutMode(SplitLayoutMode layout) {
    // Choosing the current layout again neither saves nor completes the onboarding step.
    if (layout == layoutMode.get()) return;
    layoutMode.set(layout);
    if (layout != SplitLayoutMode::single) completeOnboardingStep(OnboardingStep::usedSplit);
    if (!isVisible(focusedPane.get(), layout)) focusedPane.set(PaneSlot::primary);
    // Needs the new mode already set, since it fills the slots visible in it. It also records the
    // new layout in the active view.
    normalizePanes();
    scheduleSave();
}

void AppStore::cycleLayout() {
    switch (layoutMode.get()) {
        case SplitLayoutMode::single: setLayoutMode(SplitLayoutMode::splitHorizontal); return;
        case SplitLayoutMode::splitHorizontal: setLayoutMode(SplitLayoutMode::splitGrid2x2); return;
        case SplitLayoutMode::splitGrid2x2: setLayoutMode(SplitLayoutMode::single); return;
    }
}

void AppStore::showEnvironmentAtIndex(std::int64_t index) {
    const auto inView = environmentsInActiveWorkspace();
    // Both sides are compared as signed numbers, so a negative index is rejected instead of
    // turning into a huge one. The index counts within the active view, from 0.
    if (index < 0 || index >= static_cast<std::int64_t>(inView.size())) return;
    showEnvironment(inView[static_cast<std::size_t>(index)].id);
}

void AppStore::captureLayout() {
    const auto& active = activeWorkspaceId.get();
    if (active) {
        // The list is edited as a copy and set as a whole, so the panes and the layout of a
        // workspace change in one update.
        auto list = workspaces.get();
        auto it = std::find_if(list.begin(), list.end(), [&](const EnvWorkspace& w) { return w.id == *active; });
        if (it != list.end()) {
            it->primaryEnvironmentId = primaryEnvironmentId.get();
            it->secondaryEnvironmentId = secondaryEnvironmentId.get();
            it->tertiaryEnvironmentId = tertiaryEnvironmentId.get();
            it->quaternaryEnvironmentId = quaternaryEnvironmentId.get();
            it->layoutMode = layoutMode.get();
            workspaces.set(std::move(list));
            // While a workspace is recorded, the saved panes of the All Environments view stay as
            // they were.
            return;
        }
    }
    allViewPrimaryId.set(primaryEnvironmentId.get());
    allViewSecondaryId.set(secondaryEnvironmentId.get());
    allViewTertiaryId.set(tertiaryEnvironmentId.get());
    allViewQuaternaryId.set(quaternaryEnvironmentId.get());
    allViewLayoutMode.set(layoutMode.get());
}

}  // namespace qv
