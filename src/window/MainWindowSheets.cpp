#include "window/MainWindowSheets.hpp"

#include "platform/FreedMemory.hpp"
#include "store/AppStore.hpp"
#include "web/ProxyTester.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

namespace qv {

namespace {

// Every sheet's proxy test: a fresh session of its own, whatever the environment holds.
std::function<Task<ProxyTestResult>(EnvProxyConfig)> proxyTest() {
    return [](EnvProxyConfig proxy) { return testProxy(std::move(proxy)); };
}

bool isRecordSheet(MainWindowSheets::Sheet sheet) {
    return sheet == MainWindowSheets::Sheet::editEnvironment || sheet == MainWindowSheets::Sheet::editWorkspace ||
           sheet == MainWindowSheets::Sheet::inspectCookies;
}

}  // namespace

MainWindowSheets::MainWindowSheets(Gtk::Window& window, AppStore& store) : window_(window), store_(store) {
    auto changed = [this] { update(); };
    connections_.push_back(store_.isShowingWelcome.signalChanged().connect(changed));
    connections_.push_back(store_.showNewEnvironmentSheet.signalChanged().connect(changed));
    connections_.push_back(store_.editingEnvironment.signalChanged().connect(changed));
    connections_.push_back(store_.showNewWorkspaceSheet.signalChanged().connect(changed));
    connections_.push_back(store_.editingWorkspace.signalChanged().connect(changed));
    connections_.push_back(store_.inspectingCookiesEnvironment.signalChanged().connect(changed));
    // A sheet needs its window on screen; what was asked for before then appears with it, once
    // the window has finished coming up (a sheet shown during the window's own showing can end
    // up behind it where nothing keeps it above).
    connections_.push_back(window_.signal_map().connect([this] {
        std::weak_ptr<bool> alive = alive_;
        Glib::signal_idle().connect_once([this, alive] {
            if (alive.lock()) update();
        });
    }));
    // The window is going: its sheet goes first and, closed, writes its property back. Ahead of
    // the toolkit's own handler, which would destroy the sheet without closing it.
    connections_.push_back(window_.signal_destroy().connect([this] { closeForGood(); }, false));
    update();
}

MainWindowSheets::~MainWindowSheets() { closeForGood(); }

void MainWindowSheets::closeForGood() {
    for (auto& connection : connections_) connection.disconnect();
    destroying_ = true;
    if (auto shown = shown_) {
        shown->dismiss();
        if (shown_ == shown) closed(shown);
    }
}

bool MainWindowSheets::isRequested(Sheet sheet) const {
    switch (sheet) {
    case Sheet::none: return false;
    case Sheet::welcome: return store_.isShowingWelcome.get();
    case Sheet::newEnvironment: return store_.showNewEnvironmentSheet.get();
    case Sheet::editEnvironment: return store_.editingEnvironment.get().has_value();
    case Sheet::newWorkspace: return store_.showNewWorkspaceSheet.get();
    case Sheet::editWorkspace: return store_.editingWorkspace.get().has_value();
    case Sheet::inspectCookies: return store_.inspectingCookiesEnvironment.get().has_value();
    }
    return false;
}

std::optional<Uuid> MainWindowSheets::requestedRecord(Sheet sheet) const {
    if (sheet == Sheet::editEnvironment && store_.editingEnvironment.get()) return store_.editingEnvironment.get()->id;
    if (sheet == Sheet::editWorkspace && store_.editingWorkspace.get()) return store_.editingWorkspace.get()->id;
    if (sheet == Sheet::inspectCookies && store_.inspectingCookiesEnvironment.get())
        return store_.inspectingCookiesEnvironment.get()->id;
    return std::nullopt;
}

MainWindowSheets::Request MainWindowSheets::currentRequest() const {
    for (Sheet sheet : {Sheet::welcome, Sheet::newEnvironment, Sheet::editEnvironment, Sheet::newWorkspace, Sheet::editWorkspace,
                        Sheet::inspectCookies}) {
        if (isRequested(sheet)) return {sheet, requestedRecord(sheet)};
    }
    return {};
}

void MainWindowSheets::update() {
    if (destroying_) return;
    // Closing one sheet writes the store, which comes back here: finish the pass under way and
    // run another instead of nesting.
    if (updating_) {
        updateAgain_ = true;
        return;
    }
    updating_ = true;
    // Each pass closes or opens at most one sheet; a few passes always settle.
    for (int pass = 0; pass < 16; ++pass) {
        updateAgain_ = false;
        if (!step() && !updateAgain_) break;
    }
    updating_ = false;
}

bool MainWindowSheets::step() {
    if (auto shown = shown_) {
        if (!isRequested(shown->sheet)) {
            // The store took the request back.
            shown->dismiss();
            if (shown_ == shown) closed(shown);
            return true;
        }
        if (isRecordSheet(shown->sheet) && requestedRecord(shown->sheet) != shown->recordId) {
            // Another record: the sheet for it takes this one's place, built with what the
            // store asks for now, before this one's closing resets it.
            const Request request{shown->sheet, requestedRecord(shown->sheet)};
            const bool expandsNotes = store_.editingEnvironmentExpandsNotes.get();
            shown->replaced = true;
            shown->dismiss();
            if (shown_ == shown) closed(shown);
            if (!shown_ && isRequested(request.sheet) && requestedRecord(request.sheet) == request.recordId) {
                present(request, expandsNotes);
            }
            return true;
        }
        return false;
    }
    if (!window_.get_mapped()) return false;
    const Request request = currentRequest();
    if (request.sheet == Sheet::none) return false;
    present(request, store_.editingEnvironmentExpandsNotes.get());
    return true;
}

void MainWindowSheets::present(const Request& request, bool expandsNotes) {
    auto presentation = std::make_shared<Presentation>();
    presentation->sheet = request.sheet;
    presentation->recordId = request.recordId;
    shown_ = presentation;
    std::weak_ptr<Presentation> weak = presentation;
    std::weak_ptr<bool> alive = alive_;
    auto onClosed = [this, weak, alive] {
        auto shown = weak.lock();
        if (!alive.lock() || !shown) return;
        closed(shown);
    };

    switch (request.sheet) {
    case Sheet::none: break;
    case Sheet::welcome: track(*presentation, WelcomeSheet::present(window_, onClosed)); break;
    case Sheet::newEnvironment:
        track(*presentation, EnvironmentEditorSheet::present(window_, newEnvironmentOptions(store_), onClosed));
        break;
    case Sheet::editEnvironment: {
        auto options = editEnvironmentOptions(store_, *store_.editingEnvironment.get());
        options.expandsNotes = expandsNotes;
        track(*presentation, EnvironmentEditorSheet::present(window_, std::move(options), onClosed));
        break;
    }
    case Sheet::newWorkspace:
        track(*presentation, WorkspaceEditorSheet::present(window_, newWorkspaceOptions(store_), onClosed));
        break;
    case Sheet::editWorkspace:
        track(*presentation, WorkspaceEditorSheet::present(
                                 window_, editWorkspaceOptions(store_, *store_.editingWorkspace.get()), onClosed));
        break;
    case Sheet::inspectCookies:
        // The sheet works on the environment as it is now, never refreshed while it is open.
        track(*presentation, CookieInspectorSheet::present(window_, store_, *store_.inspectingCookiesEnvironment.get(),
                                                           onClosed));
        break;
    }
}

void MainWindowSheets::closed(const std::shared_ptr<Presentation>& presentation) {
    if (presentation->finished) return;
    presentation->finished = true;
    if (shown_ == presentation) shown_.reset();
    if (presentation->sheet == Sheet::editEnvironment) store_.editingEnvironmentExpandsNotes.set(false);
    if (!presentation->replaced) writeBack(presentation->sheet);
    update();
}

void MainWindowSheets::writeBack(Sheet sheet) {
    switch (sheet) {
    case Sheet::none: break;
    case Sheet::welcome:
        // However the person closed the sheet, the welcome is done (shown again only from the Help
        // menu). Quitting with it still open is no answer: the next launch shows it again.
        store_.isShowingWelcome.set(false);
        if (!destroying_) store_.dismissWelcome();
        break;
    case Sheet::newEnvironment: store_.showNewEnvironmentSheet.set(false); break;
    case Sheet::editEnvironment: store_.editingEnvironment.set(std::nullopt); break;
    case Sheet::newWorkspace: store_.showNewWorkspaceSheet.set(false); break;
    case Sheet::editWorkspace: store_.editingWorkspace.set(std::nullopt); break;
    case Sheet::inspectCookies:
        store_.inspectingCookiesEnvironment.set(std::nullopt);
        // Ten thousand cookies' records and rows.
        returnFreedMemorySoon();
        break;
    }
}

EnvironmentEditorOptions MainWindowSheets::newEnvironmentOptions(AppStore& store) {
    const std::weak_ptr<AppStore> weak = store.shared_from_this();
    EnvironmentEditorOptions options;
    options.workspaces = store.workspaces.get();
    options.defaultWorkspaceId = store.workspaceIdForNewEnvironment();
    options.onTestProxy = proxyTest();
    options.suggestColor = [weak](std::optional<Uuid> workspaceId) {
        auto shared = weak.lock();
        return shared ? shared->suggestedEnvironmentColor(workspaceId) : EnvColor::blue;
    };
    options.expandsNotes = false;
    options.onSave = [weak](EnvironmentEditorResult result) {
        if (auto shared = weak.lock()) {
            shared->createEnvironment(std::move(result.name), result.color, std::move(result.note), result.deviceMode,
                                      result.mobilePreset, result.workspaceId, std::move(result.proxy));
        }
    };
    return options;
}

EnvironmentEditorOptions MainWindowSheets::editEnvironmentOptions(AppStore& store,
                                                                  const BrowserEnvironment& environment) {
    const std::weak_ptr<AppStore> weak = store.shared_from_this();
    const Uuid id = environment.id;
    EnvironmentEditorOptions options;
    options.editing = environment;
    options.workspaces = store.workspaces.get();
    options.defaultWorkspaceId = environment.workspaceId;
    options.onTestProxy = proxyTest();
    options.onDelete = [weak, id] {
        if (auto shared = weak.lock()) shared->deleteEnvironment(id);
    };
    // The environment already has its colour.
    options.suggestColor = [](std::optional<Uuid>) { return EnvColor::blue; };
    options.expandsNotes = store.editingEnvironmentExpandsNotes.get();
    options.onSave = [weak, id](EnvironmentEditorResult result) {
        if (auto shared = weak.lock()) {
            shared->updateEnvironment(id, std::move(result.name), result.color, std::move(result.note),
                                      result.deviceMode, result.mobilePreset, result.workspaceId,
                                      std::move(result.proxy));
        }
    };
    return options;
}

WorkspaceEditorOptions MainWindowSheets::newWorkspaceOptions(AppStore& store) {
    const std::weak_ptr<AppStore> weak = store.shared_from_this();
    WorkspaceEditorOptions options;
    options.onSave = [weak](WorkspaceEditorResult result) {
        if (auto shared = weak.lock()) shared->createWorkspace(std::move(result.name), result.icon, result.color);
    };
    return options;
}

WorkspaceEditorOptions MainWindowSheets::editWorkspaceOptions(AppStore& store, const EnvWorkspace& workspace) {
    const std::weak_ptr<AppStore> weak = store.shared_from_this();
    const Uuid id = workspace.id;
    WorkspaceEditorOptions options;
    options.editing = workspace;
    options.onSave = [weak, id](WorkspaceEditorResult result) {
        if (auto shared = weak.lock()) shared->updateWorkspace(id, std::move(result.name), result.icon, result.color);
    };
    return options;
}

}  // namespace qv
