#pragma once

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"
#include "platform/L10n.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/ContextMenu.hpp"
#include "window/DeferredMenuRebuild.hpp"
#include "window/SidebarModel.hpp"

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/image.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class TabRuntimeState;

class AppStore;

// The sidebar column's content above the account bar: the workspace header with its menu, then
// the environments of the active view (or an empty state) with a "New Environment" row. It
// owns no model data: it redraws from the store and calls the store for every change; its own
// state is only the pending confirmations. A row is kept while its environment shows the same
// and stays in its place: a change of one environment makes that row alone again.
class Sidebar : public Gtk::Box {
public:
    explicit Sidebar(AppStore& store);
    ~Sidebar() override;

    // What a pending confirmation waits for (copies taken when the menu item was chosen).
    const std::optional<BrowserEnvironment>& envPendingDelete() const { return envPendingDelete_; }
    const std::optional<EnvWorkspace>& workspacePendingDelete() const { return workspacePendingDelete_; }

    // The context-menu choices and confirmations, as the menus call them.
    void chooseMenuEntry(const BrowserEnvironment& env, const EnvMenuEntry& entry);
    void chooseWorkspaceEntry(const WorkspaceMenuEntry& entry);
    void confirmClear(bool accepted);
    void confirmDeleteEnvironment(bool accepted);
    // `choice` indexes the buttons the dialog showed; -1 cancels.
    void confirmDeleteWorkspace(const std::vector<ConfirmButton>& shown, int choice);

    Gtk::ListBox& list() { return list_; }
    Gtk::MenuButton& workspaceButton() { return workspaceButton_; }
    bool showsEmptyState() const;
    // Rebuilds now instead of on the next idle turn.
    void refresh();

private:
    // What a row shows now. A row can be given another environment (a workspace switch shows
    // others in the rows there are): its menu, drag and drop act on the one in `id`.
    struct ShownRow {
        EnvironmentRowLook look;
        Gtk::ListBoxRow* row = nullptr;
        std::shared_ptr<Uuid> id;
    };
    void scheduleRefresh();
    void rebuildRows();
    void rebuildWorkspaceMenu();
    void syncSelection();
    void showContextMenu(Gtk::Widget& row, Uuid environmentId, double x, double y);
    ShownRow makeRow(const EnvironmentRowInputs& inputs);
    // Fills the row with what the environment's row shows.
    void fillRow(ShownRow& row, const EnvironmentRowInputs& inputs);
    Gtk::ListBoxRow* makeNewEnvironmentRow();
    // Where the row of the environment is now; -1 when it has none.
    int rowPosition(Uuid environmentId) const;
    void relabel();
    std::function<void(int)> guarded(std::function<void(int)> answer);
    void present(const std::string& title, const std::string& message, const std::vector<ConfirmDialogButton>& buttons,
                 std::function<void(int)> answer);

    AppStore& store_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Gtk::MenuButton workspaceButton_;
    Gtk::Box workspaceLabel_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image workspaceIcon_;
    Gtk::Label workspaceTitle_;
    Gtk::Stack stack_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox list_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Image emptyIcon_;
    Gtk::Label emptyLabel_;
    Gtk::Button emptyButton_;
    Gtk::Box emptyButtonContent_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image emptyButtonIcon_;
    Gtk::Label emptyButtonLabel_;
    std::vector<Uuid> rowIds_;
    std::vector<ShownRow> shownRows_;
    Gtk::ListBoxRow* newEnvironmentRow_ = nullptr;
    // What the workspace menu shows now, and in which language the rows and the menu are.
    std::optional<std::vector<WorkspaceMenuEntry>> shownWorkspaceMenu_;
    InterfaceLanguage shownLanguage_ = InterfaceLanguage::system;
    // One context menu for every row, held by the sidebar: a row may be rebuilt while it is open.
    ContextMenu contextMenu_;
    DeferredMenuRebuild workspaceMenuRebuild_{workspaceButton_, [this] { rebuildWorkspaceMenu(); }};
    std::optional<BrowserEnvironment> envPendingDelete_;
    std::optional<BrowserEnvironment> envPendingClear_;
    std::optional<EnvWorkspace> workspacePendingDelete_;
    bool selecting_ = false;
    // Closes the open confirmation, which must not outlive the sidebar.
    std::function<void()> closeConfirmation_;
    sigc::connection idle_;
    std::vector<sigc::connection> connections_;
    std::vector<sigc::connection> stateConnections_;
    std::vector<std::shared_ptr<TabRuntimeState>> listenedStates_;  // the pages stateConnections_ listen to
};

}  // namespace qv
