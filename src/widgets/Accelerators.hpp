#pragma once

// The one table of the browser's commands and their keys. The menus, the tooltips and every
// other place that shows a shortcut take it from here, so a key and its label never disagree.

#include <string>
#include <string_view>
#include <vector>

namespace Gtk {
class Application;
}

namespace qv {

// Action names of the commands, all on the application ("app."). The Switch-to commands are
// one action taking the environment's index (0-8) as an int32 target.
namespace command {
inline constexpr std::string_view about = "app.about";
inline constexpr std::string_view checkForUpdates = "app.check-for-updates";
inline constexpr std::string_view preferences = "app.preferences";
inline constexpr std::string_view quit = "app.quit";

inline constexpr std::string_view newEnvironment = "app.new-environment";
inline constexpr std::string_view newWorkspace = "app.new-workspace";
inline constexpr std::string_view newTab = "app.new-tab";
inline constexpr std::string_view reopenClosedTab = "app.reopen-closed-tab";
inline constexpr std::string_view closeTab = "app.close-tab";
inline constexpr std::string_view nextTab = "app.next-tab";
inline constexpr std::string_view previousTab = "app.previous-tab";
inline constexpr std::string_view print = "app.print";

inline constexpr std::string_view undo = "app.undo";
inline constexpr std::string_view redo = "app.redo";
inline constexpr std::string_view cut = "app.cut";
inline constexpr std::string_view copy = "app.copy";
inline constexpr std::string_view paste = "app.paste";
inline constexpr std::string_view selectAll = "app.select-all";

inline constexpr std::string_view quickSwitcher = "app.quick-switcher";
inline constexpr std::string_view history = "app.history";
inline constexpr std::string_view focusAddressBar = "app.focus-address-bar";
inline constexpr std::string_view find = "app.find";
inline constexpr std::string_view findNext = "app.find-next";
inline constexpr std::string_view findPrevious = "app.find-previous";
inline constexpr std::string_view reload = "app.reload";
inline constexpr std::string_view reloadVisiblePanes = "app.reload-visible-panes";
inline constexpr std::string_view copyURL = "app.copy-url";
inline constexpr std::string_view copyPaneScreenshot = "app.copy-pane-screenshot";
inline constexpr std::string_view copyComparisonScreenshot = "app.copy-comparison-screenshot";
inline constexpr std::string_view saveScreenshot = "app.save-screenshot";
inline constexpr std::string_view bookmarkPage = "app.bookmark-page";
inline constexpr std::string_view back = "app.back";
inline constexpr std::string_view forward = "app.forward";
inline constexpr std::string_view zoomIn = "app.zoom-in";
inline constexpr std::string_view zoomOut = "app.zoom-out";
inline constexpr std::string_view actualSize = "app.actual-size";
inline constexpr std::string_view toggleDeviceMode = "app.toggle-device-mode";
inline constexpr std::string_view toggleMute = "app.toggle-mute";
inline constexpr std::string_view inspectCookies = "app.inspect-cookies";

inline constexpr std::string_view toggleSidebar = "app.toggle-sidebar";
inline constexpr std::string_view toggleBookmarksBar = "app.toggle-bookmarks-bar";
inline constexpr std::string_view layoutSingle = "app.layout-single";
inline constexpr std::string_view layoutSideBySide = "app.layout-side-by-side";
inline constexpr std::string_view layoutGrid = "app.layout-grid";
inline constexpr std::string_view cycleLayout = "app.cycle-layout";

inline constexpr std::string_view help = "app.help";
inline constexpr std::string_view welcome = "app.welcome";
inline constexpr std::string_view showDataFolder = "app.show-data-folder";

inline constexpr std::string_view previousWorkspace = "app.previous-workspace";
inline constexpr std::string_view nextWorkspace = "app.next-workspace";
inline constexpr std::string_view freeBackgroundMemory = "app.free-background-memory";
inline constexpr std::string_view switchToEnvironment = "app.switch-to-environment";
inline constexpr int kSwitchToCount = 9;

// "app.switch-to-environment(3)": the detailed name of the Switch-to command for an index.
std::string switchToEnvironmentAt(int index);
}  // namespace command

// One command and its keys in GTK's accelerator syntax; the first key is the one labels show,
// the others are alternatives that trigger it as well.
struct CommandAccelerators {
    std::string action;  // the (detailed) action name
    std::vector<std::string> accelerators;
};

// Every command, those without keys included.
const std::vector<CommandAccelerators>& acceleratorTable();
// The keys of a (detailed) action name; empty for a command without keys or an unknown name.
const std::vector<std::string>& acceleratorsFor(std::string_view actionName);
// The desktop's label of one accelerator ("Shift+Ctrl+C"); empty when it does not parse.
std::string acceleratorLabel(std::string_view accelerator);
// The label of the command's first key, for tooltips; empty when it has none.
std::string shortcutLabel(std::string_view actionName);
// Gives the application every key of the table.
void installAccelerators(Gtk::Application& application);

}  // namespace qv
