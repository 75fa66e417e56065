#include "widgets/Accelerators.hpp"

#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <fmt/format.h>

namespace qv {

std::string command::switchToEnvironmentAt(int index) {
    return fmt::format("{}({})", command::switchToEnvironment, index);
}

namespace {

// The keys follow the desktop's conventions. Where Shift turns a key into another symbol on
// a US keyboard (Shift+] is "braceright", Shift+1 is "exclam") the shifted symbol is listed
// too, because GTK matches the symbol the key produced and the plain form would never fire.
// Nothing takes the editing keys (Ctrl+A, C, V, X, Y, Z): the application's keys are looked
// at before the focused widget's, and the entries and pages must keep them.
std::vector<CommandAccelerators> buildTable() {
    using namespace command;
    std::vector<CommandAccelerators> table = {
        {std::string(about), {}},
        {std::string(checkForUpdates), {}},
        {std::string(preferences), {"<Ctrl>comma"}},
        {std::string(quit), {"<Ctrl>q"}},

        {std::string(newEnvironment), {"<Ctrl>n"}},
        {std::string(newWorkspace), {"<Shift><Ctrl>n"}},
        {std::string(newTab), {"<Ctrl>t"}},
        {std::string(reopenClosedTab), {"<Shift><Ctrl>t"}},
        {std::string(closeTab), {"<Ctrl>w"}},
        {std::string(nextTab), {"<Shift><Ctrl>bracketright", "<Ctrl>braceright", "<Ctrl>Page_Down"}},
        {std::string(previousTab), {"<Shift><Ctrl>bracketleft", "<Ctrl>braceleft", "<Ctrl>Page_Up"}},
        {std::string(print), {"<Ctrl>p"}},

        {std::string(undo), {}},
        {std::string(redo), {}},
        {std::string(cut), {}},
        {std::string(copy), {}},
        {std::string(paste), {}},
        {std::string(selectAll), {}},

        {std::string(quickSwitcher), {"<Ctrl>k"}},
        // Ctrl+Y is redo in the entries.
        {std::string(history), {"<Ctrl>h"}},
        {std::string(focusAddressBar), {"<Ctrl>l"}},
        {std::string(find), {"<Ctrl>f"}},
        {std::string(findNext), {"<Ctrl>g"}},
        {std::string(findPrevious), {"<Shift><Ctrl>g"}},
        // F5 and Ctrl+F5 as every browser on this desktop has them.
        {std::string(reload), {"<Ctrl>r", "F5", "<Ctrl>F5"}},
        {std::string(reloadVisiblePanes), {"<Alt><Ctrl>r"}},
        {std::string(copyURL), {"<Shift><Ctrl>c"}},
        {std::string(copyPaneScreenshot), {"<Shift><Ctrl>p"}},
        {std::string(copyComparisonScreenshot), {"<Alt><Ctrl>p"}},
        {std::string(saveScreenshot), {}},
        {std::string(bookmarkPage), {"<Ctrl>d"}},
        {std::string(back), {"<Ctrl>bracketleft", "<Alt>Left"}},
        {std::string(forward), {"<Ctrl>bracketright", "<Alt>Right"}},
        {std::string(zoomIn), {"<Ctrl>equal", "<Ctrl>plus", "<Ctrl>KP_Add"}},
        {std::string(zoomOut), {"<Ctrl>minus", "<Ctrl>KP_Subtract"}},
        {std::string(actualSize), {"<Ctrl>0"}},
        {std::string(toggleDeviceMode), {"<Shift><Ctrl>m"}},
        {std::string(toggleMute), {"<Alt><Ctrl>m"}},
        {std::string(inspectCookies), {}},

        {std::string(toggleSidebar), {}},
        {std::string(toggleBookmarksBar), {"<Shift><Ctrl>b"}},
        {std::string(layoutSingle), {"<Shift><Ctrl>1", "<Ctrl>exclam"}},
        {std::string(layoutSideBySide), {"<Shift><Ctrl>2", "<Ctrl>at"}},
        {std::string(layoutGrid), {"<Shift><Ctrl>4", "<Ctrl>dollar"}},
        {std::string(cycleLayout), {"<Shift><Ctrl>s"}},

        {std::string(help), {}},
        {std::string(welcome), {}},
        {std::string(showDataFolder), {}},

        // Some window managers take Ctrl+Alt+arrows for their own workspaces.
        {std::string(previousWorkspace), {"<Alt><Ctrl>Left", "<Alt><Ctrl>Page_Up"}},
        {std::string(nextWorkspace), {"<Alt><Ctrl>Right", "<Alt><Ctrl>Page_Down"}},
        {std::string(freeBackgroundMemory), {}},
    };
    for (int i = 0; i < kSwitchToCount; ++i) {
        table.push_back({command::switchToEnvironmentAt(i), {fmt::format("<Ctrl>{}", i + 1)}});
    }
    return table;
}

}  // namespace

const std::vector<CommandAccelerators>& acceleratorTable() {
    static const std::vector<CommandAccelerators> table = buildTable();
    return table;
}

const std::vector<std::string>& acceleratorsFor(std::string_view actionName) {
    static const std::vector<std::string> none;
    for (const auto& entry : acceleratorTable()) {
        if (entry.action == actionName) return entry.accelerators;
    }
    return none;
}

std::string acceleratorLabel(std::string_view accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    if (!gtk_accelerator_parse(std::string(accelerator).c_str(), &key, &modifiers) || key == 0) return {};
    char* label = gtk_accelerator_get_label(key, modifiers);
    std::string text = label != nullptr ? label : "";
    g_free(label);
    return text;
}

std::string shortcutLabel(std::string_view actionName) {
    const auto& keys = acceleratorsFor(actionName);
    return keys.empty() ? std::string() : acceleratorLabel(keys.front());
}

void installAccelerators(Gtk::Application& application) {
    for (const auto& entry : acceleratorTable()) {
        if (entry.accelerators.empty()) continue;
        std::vector<Glib::ustring> keys(entry.accelerators.begin(), entry.accelerators.end());
        application.set_accels_for_action(entry.action, keys);
    }
}

}  // namespace qv
