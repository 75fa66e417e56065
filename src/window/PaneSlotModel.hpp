#pragma once

// What the window's pane slots show and how the window is titled, decided from the store alone
// so the rules can be checked without drawing anything.

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

enum class PaneSlotContent {
    browserPane,     // the environment assigned to the slot
    emptyPane,       // a non-primary slot without an environment
    noEnvironments,  // the primary slot without an environment
};

struct PaneSlotChoice {
    PaneSlotContent content = PaneSlotContent::emptyPane;
    std::optional<BrowserEnvironment> environment;  // for browserPane only
};

// A slot whose identifier names no existing environment counts as empty.
PaneSlotChoice choosePaneSlotContent(const AppStore& store, PaneSlot slot);

// The slots a layout shows, in order.
std::vector<PaneSlot> slotsForLayout(SplitLayoutMode layout);

// The environments of the active view, in stored order, that no visible slot shows; one held
// only by a slot the layout hides is offered too.
std::vector<BrowserEnvironment> availableEnvironments(const AppStore& store);

// The symbol of the empty-pane placeholder for the layout.
std::string emptyPaneSymbol(SplitLayoutMode layout);

// Moves the focus to `slot`; nothing changes when it is focused already.
void focusPane(AppStore& store, PaneSlot slot);

// "Environment — Page title" for the focused (else primary) environment's active tab; the name
// alone when the page has no title or there is no tab; "Quorvel" without an environment.
std::string windowTitle(const AppStore& store);

}  // namespace qv
