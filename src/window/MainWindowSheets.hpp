#pragma once

// The main window's modal sheets, each bound to the store property that asks for it: a sheet is
// on screen while its flag or record is set, every way of closing it writes the property back
// (false or none), and the store clearing the property closes it. A sheet tied to a record
// follows the record's identifier: another record while it is open brings up the sheet for
// that one. One sheet is shown at a time; when several are asked for at once, the first in
// attachment order wins and the others follow as it closes.

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"
#include "settings/CookieInspectorSheet.hpp"
#include "settings/EnvironmentEditorSheet.hpp"
#include "settings/WorkspaceEditorSheet.hpp"
#include "window/WelcomeSheet.hpp"

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Gtk {
class Window;
}

namespace qv {

class AppStore;

class MainWindowSheets {
public:
    // The sheets in the order they are attached to the window.
    enum class Sheet { none, welcome, newEnvironment, editEnvironment, newWorkspace, editWorkspace, inspectCookies };

    MainWindowSheets(Gtk::Window& window, AppStore& store);
    ~MainWindowSheets();
    MainWindowSheets(const MainWindowSheets&) = delete;
    MainWindowSheets& operator=(const MainWindowSheets&) = delete;

    // What each editor is given, wired to the store's operations.
    static EnvironmentEditorOptions newEnvironmentOptions(AppStore& store);
    static EnvironmentEditorOptions editEnvironmentOptions(AppStore& store, const BrowserEnvironment& environment);
    static WorkspaceEditorOptions newWorkspaceOptions(AppStore& store);
    static WorkspaceEditorOptions editWorkspaceOptions(AppStore& store, const EnvWorkspace& workspace);

private:
    // A sheet on screen and how to close it.
    struct Presentation {
        Sheet sheet = Sheet::none;
        std::optional<Uuid> recordId;
        std::function<void()> dismiss;
        // Set when the sheet is closed to make way for the same sheet on another record: its
        // property then already names that record and must not be cleared.
        bool replaced = false;
        bool finished = false;
    };
    // Every sheet closes the same way.
    template <class SheetWindow>
    static void track(Presentation& presentation, SheetWindow* sheet) {
        presentation.dismiss = [sheet] { sheet->dismiss(); };
    }

    // Which sheet the store asks for now, first in attachment order, and for which record.
    struct Request {
        Sheet sheet = Sheet::none;
        std::optional<Uuid> recordId;
    };
    Request currentRequest() const;
    bool isRequested(Sheet sheet) const;
    std::optional<Uuid> requestedRecord(Sheet sheet) const;

    // Brings what is on screen in line with the store's properties.
    void update();
    // One change towards that; false when nothing needed changing.
    bool step();
    // `expandsNotes`: whether an environment edit sheet opens with its notes shown.
    void present(const Request& request, bool expandsNotes);
    void closed(const std::shared_ptr<Presentation>& presentation);
    void writeBack(Sheet sheet);
    void closeForGood();

    Gtk::Window& window_;
    AppStore& store_;
    std::shared_ptr<Presentation> shown_;
    bool updating_ = false;
    bool updateAgain_ = false;
    bool destroying_ = false;
    // Gone with this object, so a sheet closing later finds nobody to tell.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
