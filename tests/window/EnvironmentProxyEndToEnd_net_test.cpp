// A person creates an environment behind a SOCKS5 proxy in the editor, opens it beside another
// one and loads a page: the page must come through that proxy and nowhere else, and editing the
// environment later must neither show the proxy password nor lose it.

#include "settings/EnvironmentEditorSheet.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewContainer.hpp"
#include "window/EnvironmentMenu.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/PaneSlotView.hpp"
#include "window/Sidebar.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/text.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::HttpTestServer;
using test::ProxyProcess;
using test::runMainLoopUntil;

// The same pair starts the proxy and is typed into the editor, so a page loads only if the login
// gets through unchanged.
constexpr const char* kProxyUser = "Alice";
constexpr const char* kProxyPassword = "Sheet-Pr0xy-Pass";

// Emits the signal directly, so the editor's buttons can be pressed without pointer input.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// Visits children before their later siblings, depth first; the root itself is not visited.
void forEachDescendant(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        visit(*child);
        forEachDescendant(*child, visit);
    }
}

// Gives the first descendant that has this name and is also a T; one with the right name but
// another type is passed over. It throws when there is none, so callers get a valid reference or a
// failed test.
template <class T>
T& named(Gtk::Widget& root, const std::string& name) {
    T* found = nullptr;
    forEachDescendant(root, [&](Gtk::Widget& widget) {
        if (!found && widget.get_name().raw() == name) found = dynamic_cast<T*>(&widget);
    });
    if (!found) throw std::runtime_error("no widget named " + name);
    return *found;
}

// Every text a person can read in the sheet: labels and the entries that show their text.
std::vector<std::string> readableTexts(Gtk::Widget& root) {
    std::vector<std::string> texts;
    forEachDescendant(root, [&](Gtk::Widget& widget) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text());
        // An entry keeps its content in an inner Gtk::Text. A password entry's has visibility off,
        // so its masked content is left out, while it would be listed as soon as it was shown in
        // clear.
        if (auto* text = dynamic_cast<Gtk::Text*>(&widget); text && text->get_visibility()) {
            texts.push_back(text->get_text());
        }
    });
    return texts;
}

// Runs a real proxy process, a loopback server and the main window on one store, so a test can
// compare what was typed with what reached the server.
class EnvironmentProxyEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        socks = ProxyProcess::startSocks5(kProxyUser, kProxyPassword);
        if (!socks) GTEST_SKIP() << "microsocks is not available";
        // The page's title repeats the address its request came from, so the route can be read in
        // the web view as well as in the server's records.
        server.route("/who", [](const HttpTestServer::Request& request) {
            return HttpTestServer::Response{.body = "<title>from " + request.clientAddress + "</title>"};
        });

        // The passwords stay in memory: a keyring that is still starting up can block its first
        // write, and the keyring is not what this test is about.
        store = harness.make();

        window = new MainWindow(*store);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }
    // The window may be null after a skipped set-up, and deleting null does nothing. It goes here,
    // while the store it refers to is still held by the fixture.
    void TearDown() override {
        if (window) window->destroy();
        delete window;
        test::runMainLoopFor(std::chrono::milliseconds(20));
    }

    // The sheet is a toplevel of its own, so it is looked for among all toplevels and taken once
    // mapped. The result is null when none appears in time.
    EnvironmentEditorSheet* waitForEditor() {
        EnvironmentEditorSheet* sheet = nullptr;
        runMainLoopUntil([&] {
            for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
                auto* candidate = dynamic_cast<EnvironmentEditorSheet*>(toplevel);
                if (candidate && candidate->get_mapped()) sheet = candidate;
            }
            return sheet != nullptr;
        });
        return sheet;
    }

    // "New Environment", as the menu and the sidebar ask for it, filled in and saved as a
    // person does: a name and the SOCKS5 proxy on loopback with its login.
    void createThroughEditor(const std::string& name) {
        store->presentNewEnvironmentSheet();
        EnvironmentEditorSheet* editor = waitForEditor();
        ASSERT_NE(editor, nullptr);
        named<Gtk::Entry>(*editor, "name").set_text(name);
        click(named<Gtk::Button>(*editor, "section-proxy"));
        const auto& types = allCases<ProxyType>();
        const auto socksAt = std::find(types.begin(), types.end(), ProxyType::socks5) - types.begin();
        // The drop-down is set by position, taken from the place of socks5 in allCases, so the
        // drop-down must list the types in that same order.
        named<Gtk::DropDown>(*editor, "proxy-type").set_selected(static_cast<guint>(socksAt));
        named<Gtk::Entry>(*editor, "proxy-host").set_text("127.0.0.1");
        named<Gtk::Entry>(*editor, "proxy-port").set_text(std::to_string(socks->port()));
        named<Gtk::Entry>(*editor, "proxy-username").set_text(kProxyUser);
        named<Gtk::PasswordEntry>(*editor, "proxy-password").set_text(kProxyPassword);
        click(named<Gtk::Button>(*editor, "save"));
    }

    // Looks once at the labels of the sidebar list and does not wait, so callers that expect a
    // change wrap it in runMainLoopUntil.
    bool sidebarShows(const std::string& name) {
        bool shown = false;
        forEachDescendant(window->sidebarView().list(), [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_text().raw() == name) shown = true;
        });
        return shown;
    }

    // Points into the store's own list, so the result is good only until the environments change;
    // copy the ids out before going on.
    const BrowserEnvironment* environmentNamed(const std::string& name) const {
        for (const auto& environment : store->environments.get()) {
            if (environment.name == name) return &environment;
        }
        return nullptr;
    }

    // Null while the pane has no web content or hosts no view, which lets the waits below poll it.
    WebKitWebView* hosted(PaneSlot slot) const {
        auto* web = window->slotView(slot).webContent();
        return web ? web->host().hostedWebView() : nullptr;
    }

    // One address for each request, repeats included, so comparing with a one-element list also
    // checks that there was a single request.
    std::vector<std::string> clientsOf(const std::string& path) const {
        std::vector<std::string> clients;
        for (const auto& request : server.requestsTo(path)) clients.push_back(request.clientAddress);
        return clients;
    }

    test::RealPoolStore harness;
    std::unique_ptr<ProxyProcess> socks;
    HttpTestServer server;
    std::shared_ptr<AppStore> store;
    MainWindow* window = nullptr;
};

// Proves the route twice: the request arrives from the proxy's address while the proxy runs, and
// no request arrives once it has stopped.
TEST_F(EnvironmentProxyEndToEndTest, AnEnvironmentMadeInTheEditorLoadsThroughItsProxyOnly) {
    ASSERT_NO_FATAL_FAILURE(createThroughEditor("Behind SOCKS"));
    EXPECT_FALSE(store->showNewEnvironmentSheet.get());
    const BrowserEnvironment* made = environmentNamed("Behind SOCKS");
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->proxyConfig);
    EXPECT_EQ(made->proxyConfig->type, ProxyType::socks5);
    EXPECT_EQ(made->proxyConfig->port, socks->port());
    // Copied out now because the calls below change the store, after which made may no longer
    // point at the environment.
    const Uuid id = made->id;
    const Uuid tabId = made->tabs.front().id;
    EXPECT_TRUE(runMainLoopUntil([&] { return sidebarShows("Behind SOCKS"); }));

    // Beside the first environment, in the second pane, on a page of the loopback server.
    const Uuid other = store->environments.get().front().id;
    ASSERT_NE(other, id);
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    store->setEnvironmentIdInPane(other, PaneSlot::primary);
    store->openEnvironmentInPane(id, PaneSlot::secondary);
    store->navigate({.environmentId = id, .tabId = tabId}, server.url("/who"));
    // Not loading is also true before the load has begun, so a request at the server is asked for
    // as well.
    ASSERT_TRUE(runMainLoopUntil([&] {
        WebKitWebView* view = hosted(PaneSlot::secondary);
        return view && !webkit_web_view_is_loading(view) && server.countRequestsTo("/who") > 0;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(clientsOf("/who"), std::vector<std::string>{ProxyProcess::kSocksOutgoingAddress});
    // The title can reach the view later than the end of the load, so it gets a wait of its own.
    EXPECT_TRUE(runMainLoopUntil([&] {
        const char* title = webkit_web_view_get_title(hosted(PaneSlot::secondary));
        return title && std::string(title) == std::string("from ") + ProxyProcess::kSocksOutgoingAddress;
    }));

    // With the proxy gone the page cannot load: nothing goes round it.
    socks.reset();
    // Forgets the earlier request, which would otherwise make the final check for an empty list
    // fail.
    server.clearRequests();
    WebKitWebView* view = hosted(PaneSlot::secondary);
    // Attached before the reload, so that the end of the load cannot be missed. The load fails
    // here but still has to come to an end.
    test::LoadCounter loads(view);
    webkit_web_view_reload(view);
    EXPECT_TRUE(loads.waitFor(1));
    // Leaves time for a late direct request to show up before the list is found empty.
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.requestsTo("/who").empty());
}

// Goes through the real menu and editor a second time, changes only the name and then looks at
// what the store kept.
TEST_F(EnvironmentProxyEndToEndTest, EditingShowsNoPasswordInClearAndKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(createThroughEditor("Behind SOCKS"));
    const BrowserEnvironment* made = environmentNamed("Behind SOCKS");
    ASSERT_NE(made, nullptr);
    const Uuid id = made->id;
    ASSERT_TRUE(runMainLoopUntil([&] { return sidebarShows("Behind SOCKS"); }));
    // The sheet that created the environment must be gone, or waitForEditor below could return it
    // in place of the one for editing.
    ASSERT_TRUE(runMainLoopUntil([&] {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            if (dynamic_cast<EnvironmentEditorSheet*>(toplevel) && toplevel->get_visible()) return false;
        }
        return true;
    }));

    // "Edit Environment…" from the menu of the pane that shows it.
    store->showEnvironment(id);
    EnvironmentMenuButton& paneMenu = window->toolbarEnvironmentMenu();
    // The label shows that the toolbar menu now belongs to this environment; opened earlier, it
    // could edit another one.
    ASSERT_TRUE(runMainLoopUntil([&] { return paneMenu.nameLabel().get_text().raw() == "Behind SOCKS" && paneMenu.get_mapped(); }));
    test::runMainLoopFor(std::chrono::milliseconds(200));
    if (!test::FakeInput(paneMenu).usable()) GTEST_SKIP() << "needs an X server with the test extension";
    Gtk::Popover* menu = test::openMenu(paneMenu);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Edit Environment…"));
    EnvironmentEditorSheet* editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    // The proxy section is opened first, so that the password field is on show when the texts are
    // read.
    click(named<Gtk::Button>(*editor, "section-proxy"));
    test::runMainLoopFor(std::chrono::milliseconds(100));
    auto& password = named<Gtk::PasswordEntry>(*editor, "proxy-password");
    EXPECT_EQ(password.get_text(), kProxyPassword) << "the stored password is offered, masked";
    for (const std::string& text : readableTexts(*editor)) {
        EXPECT_EQ(text.find(kProxyPassword), std::string::npos) << "shown in clear: " << text;
    }

    // Nothing but the name is touched, so the password and port checked at the end come from what
    // the editor carried over.
    named<Gtk::Entry>(*editor, "name").set_text("Renamed SOCKS");
    click(named<Gtk::Button>(*editor, "save"));
    EXPECT_FALSE(store->editingEnvironment.get());
    EXPECT_TRUE(runMainLoopUntil([&] { return sidebarShows("Renamed SOCKS"); }));
    EXPECT_FALSE(sidebarShows("Behind SOCKS"));
    // Looked up again by its new name, since saving changed the list that made pointed into.
    const BrowserEnvironment* renamed = environmentNamed("Renamed SOCKS");
    ASSERT_NE(renamed, nullptr);
    // The same id shows that the environment was edited in place and not saved as a new one.
    EXPECT_EQ(renamed->id, id);
    ASSERT_TRUE(renamed->proxyConfig);
    EXPECT_EQ(renamed->proxyConfig->password, kProxyPassword);
    EXPECT_EQ(renamed->proxyConfig->port, socks->port());
}

}  // namespace
}  // namespace qv
