// The extension buttons of the address bar against the real manager and runtime, with small
// extensions written by the tests and real clicks on the private X server: buttons follow the
// settings pane, a click opens the pop-up from the extension, the menus list the rest and open
// the options page in a window of its own, and a finished download is added as an extension.

#include "extensions/ExtensionToolbarButtons.hpp"

#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/ExtensionPageWindows.hpp"
#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/PaneInstall.hpp"
#include "navigation/AddressBarView.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/Appearance.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "settings/SettingsPanes.hpp"
#include "support/LanguageScope.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/DownloadsPopover.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/Toolbar.hpp"
#include "window/WidgetPicture.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stylecontext.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopFor;
using test::runMainLoopUntil;
using test::writeText;

const Uuid kNotes = *Uuid::parse("C1000000-0000-4000-8000-000000000001");
const Uuid kClipper = *Uuid::parse("C2000000-0000-4000-8000-000000000002");
const Uuid kPlain = *Uuid::parse("C3000000-0000-4000-8000-000000000003");

// A 16 by 16 PNG, all one colour.
std::string pngIcon(guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
    std::string bytes(data, size);
    g_free(data);
    g_object_unref(pixbuf);
    return bytes;
}

std::vector<std::string> menuLabels(Gtk::Popover& menu) {
    std::vector<std::string> labels;
    test::forEachDescendant(menu, [&](Gtk::Widget& widget) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->is_drawable())
            labels.push_back(label->get_text().raw());
    });
    return labels;
}

class ExtensionToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        fixture.realExtensions = true;
        server.route("/page", HttpTestServer::Response{200, "text/html", "<!doctype html><title>page</title><p>page"});
        server.route("/elsewhere", HttpTestServer::Response{200, "text/html", "<!doctype html><title>elsewhere</title>"});
    }
    fs::path folder() const { return fixture.dir.path() / "data" / "Extensions"; }

    // Writes the extensions, in list order, before the store starts.
    void install(const std::vector<std::pair<InstalledExtension, json>>& extensions) {
        std::vector<InstalledExtension> records;
        for (const auto& [record, manifest] : extensions) {
            writeText(folder() / record.fileName / "manifest.json", manifest.dump());
            records.push_back(record);
        }
        writeText(folder() / "extensions.json", encodeInstalledExtensions(records));
    }
    static InstalledExtension record(Uuid id, const std::string& name, std::optional<bool> pinned = std::nullopt) {
        return InstalledExtension{id, name, "1", true, Date::now(), id.toString(), pinned, std::nullopt};
    }
    fs::path root(Uuid id) const { return folder() / id.toString(); }

    // The store with its one environment on a loopback page, the tab's page built (so the
    // environment has its extensions), and the address bar in a window for clicks.
    void start(bool forClicks = true) {
        store = fixture.make();
        environment = fixture.showEnvironments({server.url("/page")}, SplitLayoutMode::single)[0];
        manager = fixture.extensions.manager;
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(runMainLoopUntil([&] { return manager->actionRevision.get() > 0; }));
        const auto env = *store->environmentById(environment.id);
        ASSERT_NE(store->pool().webView(env.tabs[0], env), nullptr);
        pages = fixture.extensions.windows;

        if (forClicks) {
            window = test::makePrivateWindow(900, 80);
        } else {
            window = std::make_unique<Gtk::Window>();
            window->set_default_size(640, 48);
        }
        css = Gtk::CssProvider::create();
        css->load_from_resource("/app/quorvel/Quorvel/style.css");
        Gtk::StyleContext::add_provider_for_display(window->get_display(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        bar = Gtk::make_managed<AddressBarView>(store, fixture.extensions, links);
        window->set_child(*bar);
        buttons = bar->extensionButtons();
        ASSERT_NE(buttons, nullptr);
        if (!forClicks) {
            window->present();
            ASSERT_TRUE(runMainLoopUntil([&] { return bar->get_mapped(); }));
            return;
        }
        ASSERT_TRUE(test::presentForClicks(*window, *bar)) << "needs an X server with the test extension";
    }
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        if (pages) pages->closeAll();
        if (paneWindow) paneWindow->unset_child();
        pane.reset();
        paneWindow.reset();
        if (window) window->unset_child();
        if (css && window) Gtk::StyleContext::remove_provider_for_display(window->get_display(), css);
        window.reset();
        runMainLoopFor(20ms);
    }

    // The pane in a second window on the same server, for clicks on its switches.
    void openPane() {
        pane = std::make_unique<ExtensionsSettingsPane>(*store, ExtensionsPaneServices{manager, fixture.extensions.pages, [] {}});
        paneWindow = test::makePrivateWindow(560, 600);
        paneWindow->set_child(*pane);
        ASSERT_TRUE(test::presentForClicks(*paneWindow, *pane));
    }
    // The row once it is on screen (rows are made anew when what they show changes).
    ExtensionSettingsRow* paneRow(const std::string& name) {
        ExtensionSettingsRow* found = nullptr;
        runMainLoopUntil([&] {
            found = nullptr;
            for (auto* row : pane->rows())
                if (row->model().name == name) found = row;
            return found && found->get_mapped() && found->get_width() > 0;
        });
        runMainLoopFor(200ms);
        return found;
    }

    // Starts the store, adds the package written into `packages/<folder>` through the pane and
    // waits for its one button.
    std::optional<Uuid> startWithButton(const std::string& folder, const json& manifest,
                                        const std::map<std::string, std::string>& files) {
        start();
        if (testing::Test::HasFatalFailure()) return std::nullopt;
        openPane();
        if (testing::Test::HasFatalFailure()) return std::nullopt;
        auto id = test::addFolderThroughPane(*pane, *manager, fixture.dir.path() / "packages" / folder, manifest, files);
        EXPECT_TRUE(id.has_value());
        EXPECT_TRUE(runMainLoopUntil([&] { return buttons->buttons().size() == 1; }, 20s));
        return buttons->buttons().size() == 1 ? id : std::nullopt;
    }
    // Clicks the extension's button and gives the page of the pop-up once it shows.
    WebKitWebView* openPopupWithClick() {
        test::clickWidget(*buttons->buttons().at(0));
        if (!runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s)) return nullptr;
        return buttons->popupPage()->webView();
    }

    std::vector<std::string> shownLabels() const {
        std::vector<std::string> labels;
        for (auto* button : buttons->buttons()) labels.push_back(button->get_tooltip_text().raw());
        return labels;
    }
    // The menu once it shows: the puzzle's, or the context menu of a button (made as it opens).
    Gtk::Popover* openedMenu() {
        Gtk::Popover* menu = nullptr;
        return runMainLoopUntil([&] {
                   menu = &buttons->menuPopover();
                   return menu->get_visible() && menu->get_mapped();
               })
                   ? menu
                   : nullptr;
    }
    size_t tabCount() const { return store->environmentById(environment.id)->tabs.size(); }
    std::string lastTabAddress() const { return store->environmentById(environment.id)->tabs.back().urlString; }

    test::RealPoolStore fixture;
    HttpTestServer server;
    std::shared_ptr<AppStore> store;
    BrowserEnvironment environment;
    std::shared_ptr<ExtensionManager> manager;
    std::shared_ptr<ExtensionPageWindows> pages;
    // Where the menus' own entries went: "store <environment>", "guide <environment>", "settings".
    std::vector<std::string> opened;
    struct RecordingLinks final : ExtensionToolbarLinks {
        explicit RecordingLinks(std::vector<std::string>& into) : opened(into) {}
        void openWebStore(Uuid id) override { opened.push_back("store " + id.toString()); }
        void openGuide(Uuid id) override { opened.push_back("guide " + id.toString()); }
        void openExtensionSettings() override { opened.push_back("settings"); }
        std::vector<std::string>& opened;
    } links{opened};
    std::unique_ptr<Gtk::Window> window;
    Glib::RefPtr<Gtk::CssProvider> css;
    AddressBarView* bar = nullptr;
    ExtensionToolbarButtons* buttons = nullptr;
    std::unique_ptr<ExtensionsSettingsPane> pane;
    std::unique_ptr<Gtk::Window> paneWindow;
};

TEST_F(ExtensionToolbarTest, TheButtonsFollowTheSwitchAndPinOfThePaneAtOnce) {
    install({{record(kNotes, "Notes"), {{"manifest_version", 3}, {"name", "Notes"}, {"version", "1"}}},
             {record(kClipper, "Clipper"), {{"manifest_version", 3}, {"name", "Clipper"}, {"version", "1"}}}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(openPane());
    EXPECT_EQ(shownLabels(), (std::vector<std::string>{"Notes", "Clipper"}));
    EXPECT_TRUE(buttons->puzzleButton().get_visible());

    // Whenever the manager has taken the pane's change, the toolbar shows it too.
    bool agreed = true;
    auto check = manager->actionRevision.signalChanged().connect([&] {
        bool enabled = manager->installed.get()[0].isEnabled;
        bool pinned = manager->installed.get()[0].isPinned.value_or(true);
        const auto labels = shownLabels();
        const bool shown = std::ranges::find(labels, "Notes") != labels.end();
        agreed = agreed && shown == (enabled && pinned);
    });
    test::clickWidget(paneRow("Notes")->enabledSwitch());
    ASSERT_TRUE(runMainLoopUntil([&] { return !manager->installed.get()[0].isEnabled; }));
    EXPECT_EQ(shownLabels(), std::vector<std::string>{"Clipper"});
    test::clickWidget(paneRow("Notes")->enabledSwitch());
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->installed.get()[0].isEnabled; }));
    EXPECT_EQ(shownLabels(), (std::vector<std::string>{"Notes", "Clipper"}));

    // Unpinned in the pane: it moves into the puzzle menu.
    runMainLoopFor(100ms);
    test::clickWidget(paneRow("Notes")->pinButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->installed.get()[0].isPinned == false; }));
    EXPECT_EQ(shownLabels(), std::vector<std::string>{"Clipper"});
    ASSERT_EQ(buttons->row().overflow.size(), 1u);
    EXPECT_EQ(buttons->row().overflow[0].label, "Notes");
    check.disconnect();
    EXPECT_TRUE(agreed);
}

// The menu floats below the puzzle: the row keeps its width while it shows, so the address
// field before it does not shrink and leave a gap after the puzzle.
TEST_F(ExtensionToolbarTest, OpeningThePuzzleMenuLeavesTheRowItsWidth) {
    install({{record(kNotes, "Notes"), {{"manifest_version", 3}, {"name", "Notes"}, {"version", "1"}}}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->puzzleButton().get_mapped(); }));
    runMainLoopFor(100ms);
    const int closedWidth = buttons->get_width();

    test::clickWidget(buttons->puzzleButton());
    ASSERT_NE(openedMenu(), nullptr);
    runMainLoopFor(200ms);
    EXPECT_EQ(buttons->get_width(), closedWidth);
}

TEST_F(ExtensionToolbarTest, AClickOpensThePopupFromTheExtensionSizedToItsPage) {
    install({{record(kNotes, "Notes"),
              {{"manifest_version", 3},
               {"name", "Notes"},
               {"version", "1"},
               {"action", {{"default_popup", "popup.html"}, {"default_title", "Take a note"},
                           {"default_icon", {{"16", "icon.png"}}}}}}}});
    writeText(root(kNotes) / "icon.png", pngIcon(0x3366ccff));
    writeText(root(kNotes) / "popup.html",
              "<!doctype html><html><body style=\"margin:0;width:240px;height:130px\"><div id=text>Hello popup</div>"
              "<a id=out href=\"" + server.url("/elsewhere") + "\">out</a></body></html>");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(buttons->buttons().size(), 1u);
    Gtk::Button& button = *buttons->buttons()[0];
    EXPECT_EQ(button.get_tooltip_text(), "Take a note");

    test::clickWidget(button);
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    ExtensionPageView* page = buttons->popupPage();
    ASSERT_NE(page, nullptr);
    const std::string base = manager->baseURL(kNotes, environment.id);
    EXPECT_EQ(webkit_web_view_get_uri(page->webView()), base + "/popup.html");
    EXPECT_EQ(test::evaluate(page->webView(), "document.getElementById('text').textContent"), "Hello popup");
    int width = 0, height = 0;
    page->widget().get_size_request(width, height);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 130);

    // A link to a site opens a tab of the environment; the pop-up stays on its page.
    const size_t tabs = tabCount();
    test::evaluate(page->webView(), "document.getElementById('out').click()");
    ASSERT_TRUE(runMainLoopUntil([&] { return tabCount() == tabs + 1; }));
    EXPECT_EQ(lastTabAddress(), server.url("/elsewhere"));
    runMainLoopFor(200ms);
    EXPECT_EQ(webkit_web_view_get_uri(page->webView()), base + "/popup.html");

    // Turned off: its pop-up closes with it.
    manager->setEnabled(kNotes, false);
    EXPECT_EQ(buttons->popupPage(), nullptr);
    EXPECT_FALSE(buttons->popupPopover().get_visible());
    EXPECT_TRUE(buttons->buttons().empty());
}

// Each pop-up takes its own page's size: a small one shown after a large one is small.
TEST_F(ExtensionToolbarTest, ASmallPopupAfterALargeOneHasItsOwnSize) {
    auto popupExtension = [](const std::string& name) {
        return json{{"manifest_version", 3},
                    {"name", name},
                    {"version", "1"},
                    {"action", {{"default_popup", "popup.html"}, {"default_title", name}}}};
    };
    install({{record(kNotes, "Large", true), popupExtension("Large")},
             {record(kClipper, "Small", true), popupExtension("Small")}});
    auto page = [](int width, int height) {
        return "<!doctype html><html><body style=\"margin:0;width:" + std::to_string(width) + "px;height:" +
               std::to_string(height) + "px\">pop-up</body></html>";
    };
    writeText(root(kNotes) / "popup.html", page(420, 320));
    writeText(root(kClipper) / "popup.html", page(160, 90));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(buttons->buttons().size(), 2u);
    // The pop-up's size once it has settled on screen.
    auto shownSize = [&](Gtk::Button& button) {
        test::clickWidget(button);
        Gtk::Popover& popup = buttons->popupPopover();
        EXPECT_TRUE(runMainLoopUntil([&] { return popup.get_mapped() && popup.get_width() > 0; }, 20s));
        runMainLoopFor(500ms);
        return std::pair{popup.get_width(), popup.get_height()};
    };
    const auto large = shownSize(*buttons->buttons()[0]);
    EXPECT_GE(large.first, 420);
    EXPECT_GE(large.second, 320);
    buttons->popupPopover().popdown();
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPage() == nullptr; }));

    const auto small = shownSize(*buttons->buttons()[1]);
    EXPECT_GE(small.first, 160);
    EXPECT_LT(small.first, 420) << "the pop-up kept the width of the one before";
    EXPECT_LT(small.second, 320) << "the pop-up kept the height of the one before";
    int width = 0, height = 0;
    ASSERT_NE(buttons->popupPage(), nullptr);
    buttons->popupPage()->widget().get_size_request(width, height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 90);
}

// A pop-up whose page breaks what measures it is shown all the same, and the log says why.
TEST_F(ExtensionToolbarTest, APopupThatCantBeMeasuredIsShownAndLogged) {
    install({{record(kNotes, "Notes"),
              {{"manifest_version", 3},
               {"name", "Notes"},
               {"version", "1"},
               {"action", {{"default_popup", "popup.html"}, {"default_title", "Notes"}}}}}});
    writeText(root(kNotes) / "popup.html", "<!doctype html><body>pop-up<script src=popup.js></script>");
    writeText(root(kNotes) / "popup.js",
              "Element.prototype.getBoundingClientRect = () => { throw new Error('no layout for you'); };");
    test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start());
    test::clickWidget(*buttons->buttons()[0]);
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    EXPECT_TRUE(runMainLoopUntil([&] { return log.contains("no layout for you"); }, 10s));
    int width = 0, height = 0;
    buttons->popupPage()->widget().get_size_request(width, height);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    const auto lines = log.messagesOf("extensions");
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.starts_with("An extension page couldn't be measured:") && line.find("no layout for you") != std::string::npos;
    }));
}

TEST_F(ExtensionToolbarTest, TheMenusListTheOthersAndOpenTheOptionsPageInAWindow) {
    const json withOptions = {{"manifest_version", 3}, {"name", "Notes"}, {"version", "1"},
                              {"icons", {{"16", "icon.png"}}}, {"options_page", "options.html"}};
    install({{record(kNotes, "Notes"), withOptions},
             {record(kClipper, "Clipper", false), {{"manifest_version", 3}, {"name", "Clipper"}, {"version", "1"},
                                                    {"action", {{"default_title", "Clip it"}}}}},
             {record(kPlain, "Plain", false), {{"manifest_version", 3}, {"name", "Plain"}, {"version", "1"}}}});
    writeText(root(kNotes) / "icon.png", pngIcon(0xcc3333ff));
    writeText(root(kNotes) / "options.html",
              "<!doctype html><title>Notes options</title><a id=out href=\"" + server.url("/elsewhere") +
                  "\">out</a><a id=own href=\"second.html\">own</a>");
    writeText(root(kNotes) / "second.html", "<!doctype html><title>second</title>");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(shownLabels(), std::vector<std::string>{"Notes"});

    // The puzzle's menu: the unpinned ones, then the store, the guide and the settings.
    test::clickWidget(buttons->puzzleButton());
    Gtk::Popover* menu = openedMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuLabels(*menu), (std::vector<std::string>{"Clip it", "Plain", "Browse Chrome Web Store",
                                                           "How to Install Extensions?", "Manage Extensions…"}));
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Browse Chrome Web Store"));
    ASSERT_TRUE(runMainLoopUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"store " + environment.id.toString()});

    // Its context menu offers no hiding while others are listed in it.
    test::clickWidget(buttons->puzzleButton(), 3);
    ASSERT_NE(menu = openedMenu(), nullptr);
    EXPECT_EQ(menuLabels(*menu), std::vector<std::string>{"Manage Extensions…"});
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Manage Extensions…"));
    ASSERT_TRUE(runMainLoopUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.back(), "settings");

    // The button's context menu: "Options…" opens the page in a window of its own.
    runMainLoopUntil([&] { return !buttons->menuPopover().get_visible(); });
    test::clickWidget(*buttons->buttons()[0], 3);
    ASSERT_NE(menu = openedMenu(), nullptr);
    EXPECT_EQ(menuLabels(*menu), (std::vector<std::string>{"Options…", "Hide from Toolbar", "Manage Extensions…"}));
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Options…"));
    ASSERT_TRUE(runMainLoopUntil([&] { return pages->windows().size() == 1; }));
    auto& entry = *pages->windows()[0];
    EXPECT_EQ(entry.window->get_title(), "Notes");
    const std::string base = manager->baseURL(kNotes, environment.id);
    WebKitWebView* view = entry.page->webView();
    ASSERT_TRUE(runMainLoopUntil([&] { return test::evaluate(view, "document.title") == "Notes options"; }, 20s));
    EXPECT_EQ(webkit_web_view_get_uri(view), base + "/options.html");

    // A link elsewhere opens a tab; a link to its own page stays in the window.
    const size_t tabs = tabCount();
    test::evaluate(view, "document.getElementById('out').click()");
    ASSERT_TRUE(runMainLoopUntil([&] { return tabCount() == tabs + 1; }));
    EXPECT_EQ(lastTabAddress(), server.url("/elsewhere"));
    test::evaluate(view, "document.getElementById('own').click()");
    ASSERT_TRUE(runMainLoopUntil([&] { return test::evaluate(view, "document.title") == "second"; }, 20s));
    EXPECT_EQ(webkit_web_view_get_uri(view), base + "/second.html");
    EXPECT_EQ(tabCount(), tabs + 1);

    // A new window on its own page is another page window; one closed by the user goes.
    test::evaluate(view, "window.open('options.html')");
    ASSERT_TRUE(runMainLoopUntil([&] { return pages->windows().size() == 2; }));
    EXPECT_EQ(tabCount(), tabs + 1);
    pages->windows()[1]->window->close();
    ASSERT_TRUE(runMainLoopUntil([&] { return pages->windows().size() == 1; }));

    // "Hide from Toolbar" moves it into the menu; removing it closes its window.
    test::clickWidget(*buttons->buttons()[0], 3);
    ASSERT_NE(menu = openedMenu(), nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Hide from Toolbar"));
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->buttons().empty(); }));
    EXPECT_EQ(buttons->row().overflow.size(), 3u);
    manager->removeExtension(kNotes);
    EXPECT_TRUE(pages->windows().empty());
}

TEST_F(ExtensionToolbarTest, ReloadInThePaneReadsTheExtensionAgain) {
    const auto manifest = [](const std::string& title) {
        return json{{"manifest_version", 3}, {"name", "Notes"}, {"version", "1"},
                    {"action", {{"default_title", title}}}, {"options_page", "options.html"}};
    };
    install({{record(kNotes, "Notes"), manifest("Before")}});
    writeText(root(kNotes) / "options.html", "<!doctype html><title>options</title>");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(openPane());
    EXPECT_EQ(shownLabels(), std::vector<std::string>{"Before"});
    manager->openOptionsPage(kNotes, environment.id, *fixture.extensions.pages);
    ASSERT_EQ(pages->windows().size(), 1u);

    writeText(root(kNotes) / "manifest.json", manifest("After").dump());
    Gtk::Popover* menu = test::openMenu(paneRow("Notes")->menuButton());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Reload"));
    ASSERT_TRUE(runMainLoopUntil([&] { return shownLabels() == std::vector<std::string>{"After"}; }));
    // The old page had the old extension behind it.
    EXPECT_TRUE(pages->windows().empty());
}

// The background sets the badge; the pop-up asks the background and has it set another.
TEST_F(ExtensionToolbarTest, TheBadgeFollowsTheBackgroundAndThePopupTalksToIt) {
    install({{record(kNotes, "Notes"),
              {{"manifest_version", 3},
               {"name", "Notes"},
               {"version", "1"},
               {"background", {{"service_worker", "background.js"}}},
               {"action", {{"default_popup", "popup.html"}, {"default_title", "Notes"}}}}}});
    writeText(root(kNotes) / "background.js", R"JS(
chrome.action.setBadgeText({text: '3'});
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.kind === 'hello') sendResponse('background heard ' + message.text);
  if (message.kind === 'badge') {
    chrome.action.setBadgeText({text: message.text});
    sendResponse('set');
  }
});
)JS");
    writeText(root(kNotes) / "popup.html",
              "<!doctype html><body style='margin:0;width:200px;height:60px'>pop-up<script src=popup.js></script>");
    writeText(root(kNotes) / "popup.js", R"JS(
chrome.runtime.sendMessage({kind: 'hello', text: 'the pop-up'}, reply => { document.body.dataset.reply = reply; });
)JS");
    ASSERT_NO_FATAL_FAILURE(start());
    auto badgeShown = [&](const std::string& text) {
        if (buttons->buttons().empty()) return false;
        bool found = false;
        test::forEachDescendant(*buttons->buttons()[0], [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_text().raw() == text)
                found = label->has_css_class("qv-extension-badge") && label->is_drawable();
        });
        return found;
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return badgeShown("3"); }, 20s));

    // Out of the toolbar, the badge follows it into the menu and marks the puzzle.
    manager->setPinned(kNotes, false);
    EXPECT_TRUE(buttons->buttons().empty());
    ASSERT_EQ(buttons->row().overflow.size(), 1u);
    EXPECT_TRUE(buttons->row().overflowHasBadge);
    test::clickWidget(buttons->puzzleButton());
    Gtk::Popover* menu = openedMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuLabels(*menu).at(0), "Notes  (3)");
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Notes  (3)"));

    // Chosen from the menu, its pop-up opens below the puzzle and reaches the background.
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    WebKitWebView* popup = buttons->popupPage()->webView();
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return test::evaluate(popup, "String(document.body.dataset.reply)") == "background heard the pop-up"; }, 20s));
    test::evaluate(popup, "chrome.runtime.sendMessage({kind: 'badge', text: '7'})");
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->row().overflow.at(0).badge == "7"; }, 20s));
    manager->setPinned(kNotes, true);
    EXPECT_TRUE(badgeShown("7"));
    // The row was rebuilt; the pop-up's extension is still there, so it stays.
    EXPECT_NE(buttons->popupPage(), nullptr);
}

// Ends the web process of `ended` and tells whether `sharer`'s page ended with it while the
// tab's page of the environment went on.
void expectOneProcessApartFromTheTab(AppStore& store, Uuid environmentId, WebKitWebView* ended, WebKitWebView* sharer) {
    const auto env = *store.environmentById(environmentId);
    WebKitWebView* tab = WebViewPool::widget(store.pool().webView(env.tabs[0], env));
    ASSERT_NE(tab, nullptr);
    bool sharerEnded = false;
    bool tabEnded = false;
    auto onEnded = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) { *static_cast<bool*>(flag) = true; };
    const gulong sharerHandler = g_signal_connect(sharer, "web-process-terminated", G_CALLBACK(onEnded), &sharerEnded);
    const gulong tabHandler = g_signal_connect(tab, "web-process-terminated", G_CALLBACK(onEnded), &tabEnded);
    webkit_web_view_terminate_web_process(ended);
    EXPECT_TRUE(runMainLoopUntil([&] { return sharerEnded; }, 10s)) << "the two ran in processes of their own";
    runMainLoopFor(500ms);
    EXPECT_FALSE(tabEnded) << "an extension ran in the tab's process";
    EXPECT_EQ(test::evaluate(tab, "document.title"), "page");
    g_signal_handler_disconnect(sharer, sharerHandler);
    g_signal_handler_disconnect(tab, tabHandler);
}

// A pop-up joins the web process that runs its environment's backgrounds instead of starting
// one of its own, and that process stays apart from the environment's pages.
TEST_F(ExtensionToolbarTest, APopupSharesTheProcessOfItsEnvironmentsBackgroundsNotOfItsPages) {
    auto id = startWithButton("sharer",
                              {{"manifest_version", 2},
                               {"name", "Sharer"},
                               {"version", "1"},
                               {"background", {{"scripts", {"background.js"}}}},
                               {"browser_action", {{"default_popup", "popup.html"}}}},
                              {{"background.js", "self.ready = true;\n"},
                               {"popup.html", "<!doctype html><body style='margin:0;width:120px;height:40px'>pop-up"}});
    ASSERT_TRUE(id.has_value());
    const std::string uniqueIdentifier = ExtensionManager::uniqueIdentifier(*id);
    WebKitWebView* background = nullptr;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            background = fixture.engine->backgroundView(environment.id, uniqueIdentifier);
            return background && fixture.engine->backgroundRunning(environment.id, uniqueIdentifier);
        },
        20s));
    WebKitWebView* popup = openPopupWithClick();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return test::evaluate(popup, "document.body.textContent") == "pop-up"; }, 20s));
    expectOneProcessApartFromTheTab(*store, environment.id, background, popup);
}

// The other way round: a stopped worker the pop-up wakes joins the pop-up's process.
TEST_F(ExtensionToolbarTest, AWorkerThePopupWakesJoinsThePopupsProcess) {
    fixture.backgroundIdleSeconds = 1;
    auto id = startWithButton("waker",
                              {{"manifest_version", 3},
                               {"name", "Waker"},
                               {"version", "1"},
                               {"background", {{"service_worker", "worker.js"}}},
                               {"action", {{"default_popup", "popup.html"}}}},
                              {{"worker.js", R"JS(
chrome.runtime.onInstalled.addListener(() => chrome.action.setTitle({title: 'installed'}));
chrome.runtime.onMessage.addListener((message, sender, reply) => reply('awake'));
)JS"},
                               {"popup.html", "<!doctype html><body style='margin:0;width:120px;height:40px'>pop-up"}});
    ASSERT_TRUE(id.has_value());
    const std::string uniqueIdentifier = ExtensionManager::uniqueIdentifier(*id);
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return !buttons->row().shown.empty() && buttons->row().shown[0].label == "installed"; }, 20s));
    ASSERT_TRUE(runMainLoopUntil([&] { return fixture.engine->backgroundView(environment.id, uniqueIdentifier) == nullptr; },
                                 20s))
        << "the worker never stopped";
    WebKitWebView* popup = openPopupWithClick();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(test::evaluate(popup, "return await chrome.runtime.sendMessage('wake');", true), "awake");
    WebKitWebView* worker = fixture.engine->backgroundView(environment.id, uniqueIdentifier);
    ASSERT_NE(worker, nullptr);
    expectOneProcessApartFromTheTab(*store, environment.id, popup, worker);
}

// The extension's own views take their engine settings where the tabs take theirs: behind a
// proxy of its environment's own, neither its background nor its pop-up has names looked up by
// this machine's resolver, a proxy set or removed later reaches them while they are open, and
// the pop-up is composited as the tabs are.
TEST_F(ExtensionToolbarTest, TheBackgroundAndPopupFollowTheirEnvironmentsProxyAsTabsDo) {
    install({{record(kNotes, "Notes", true),
              {{"manifest_version", 3},
               {"name", "Notes"},
               {"version", "1"},
               {"background", {{"page", "background.html"}}},
               {"action", {{"default_popup", "popup.html"}, {"default_title", "Notes"}}}}}});
    writeText(root(kNotes) / "background.html", "<!doctype html><title>background</title>");
    writeText(root(kNotes) / "popup.html", "<!doctype html><body style='margin:0;width:200px;height:60px'>pop-up");
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = ExtensionManager::uniqueIdentifier(kNotes);
    WebKitWebView* background = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (background = fixture.engine->backgroundView(environment.id, id)); }, 20s));
    auto prefetches = [](WebKitWebView* view) {
        const std::optional<bool> enabled = namePrefetchEnabled(webkit_web_view_get_settings(view));
        EXPECT_TRUE(enabled.has_value()) << "this WebKit has no name prefetch switch";
        return enabled.value_or(true);
    };
    EXPECT_TRUE(prefetches(background));

    // As the environment's editor writes it; nothing listens on that port, and nothing here
    // needs to load through it.
    EnvProxyConfig proxy;
    proxy.type = ProxyType::socks5;
    proxy.host = "127.0.0.1";
    proxy.port = 9;
    auto edit = [&](std::optional<EnvProxyConfig> wanted) {
        const BrowserEnvironment env = *store->environmentById(environment.id);
        store->updateEnvironment(env.id, env.name, env.color, env.note, env.deviceMode, env.mobilePreset,
                                 env.workspaceId, wanted);
    };
    edit(proxy);
    WebKitWebView* tab = fixture.pool->existingWebView(environment.tabs[0].id);
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(prefetches(tab));
    EXPECT_FALSE(prefetches(background)) << "the open background kept prefetching behind the proxy";

    test::clickWidget(*buttons->buttons().at(0));
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    WebKitWebView* popup = buttons->popupPage()->webView();
    EXPECT_FALSE(prefetches(popup));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(popup)),
              webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(tab)));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(background)),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Removed again: the open views prefetch as the tabs do.
    edit(std::nullopt);
    EXPECT_TRUE(prefetches(tab));
    EXPECT_TRUE(prefetches(popup));
    EXPECT_TRUE(prefetches(background));
}

// A pop-up page that shows an alert while it loads waits on it before it can be measured: the
// pop-up shows at once, so that the alert can be seen and answered.
TEST_F(ExtensionToolbarTest, APopupThatAlertsWhileItLoadsIsShown) {
    ASSERT_TRUE(startWithButton(
        "alerts",
        {{"manifest_version", 3}, {"name", "Alerts"}, {"version", "1"}, {"action", {{"default_popup", "popup.html"}}}},
        {{"popup.html", "<!doctype html><body style='margin:0;width:220px;height:90px'>pop-up<script src=popup.js>"
                        "</script>"},
         {"popup.js", "alert('Hello from the pop-up');\ndocument.body.dataset.answered = 'yes';\n"}}));
    ASSERT_NE(openPopupWithClick(), nullptr);
    int width = 0, height = 0;
    buttons->popupPage()->widget().get_size_request(width, height);
    EXPECT_GE(width, ExtensionPageView::kDialogWidth);
    EXPECT_GE(height, ExtensionPageView::kDialogHeight);
}

// Opening an extension's pop-up with a click on its button gives it the tab in front (activeTab)
// without a host permission, until that tab shows another site.
TEST_F(ExtensionToolbarTest, APopupOpenedWithAClickReachesTheTabInFront) {
    ASSERT_TRUE(startWithButton(
        "reader",
        {{"manifest_version", 3},
         {"name", "Reader"},
         {"version", "1"},
         {"permissions", {"activeTab", "scripting"}},
         {"action", {{"default_popup", "popup.html"}}}},
        {{"popup.html", "<!doctype html><body style='margin:0;width:200px;height:80px'>pop-up<script src=popup.js>"
                        "</script>"},
         {"popup.js", R"JS(
window.read = async () => {
  const [tab] = await chrome.tabs.query({active: true, currentWindow: true});
  let title;
  try {
    [{result: title}] = await chrome.scripting.executeScript({target: {tabId: tab.id}, func: () => document.title});
  } catch (error) {
    title = error.message;
  }
  return String(tab.url) + ' ' + title;
};
read().then(text => { document.body.dataset.read = text; });
)JS"}}));
    WebKitWebView* popup = openPopupWithClick();
    ASSERT_NE(popup, nullptr);
    auto read = [&] { return test::evaluate(popup, "String(document.body.dataset.read)").value_or("no answer"); };
    ASSERT_TRUE(runMainLoopUntil([&] { return read() != "undefined"; }, 20s));
    EXPECT_EQ(read(), server.url("/page") + " page");

    // Once the tab shows another site, the pop-up reaches it no more.
    std::string elsewhere = server.url("/elsewhere");
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    const auto env = *store->environmentById(environment.id);
    WebKitWebView* tab = WebViewPool::widget(store->pool().webView(env.tabs[0], env));
    test::LoadCounter loads(tab);
    webkit_web_view_load_uri(tab, elsewhere.c_str());
    ASSERT_TRUE(loads.waitFor(1, 30s));
    EXPECT_EQ(test::evaluate(popup, "return await read();", true).value_or("no answer"),
              "undefined Cannot access contents of the page. Extension manifest must request permission to access "
              "the respective host.");
}

// A page of the extension opens the extension's pop-up (action.openPopup) at its button, and at
// the puzzle button once its button is in the puzzle's menu, and so does its page in a tab; its
// background alone may not.
TEST_F(ExtensionToolbarTest, AnExtensionPageOpensItsPopupAtItsButtonOrThePuzzle) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto delegate = std::make_shared<ExtensionControllerDelegate>(
        manager, fixture.pool, [this]() -> Gtk::Window* { return window.get(); }, fixture.extensions.pages);
    fixture.engine->setTabs(std::make_shared<qx::ExtensionTabs>(delegate));
    ASSERT_NO_FATAL_FAILURE(openPane());
    const auto id = test::addFolderThroughPane(
        *pane, *manager, fixture.dir.path() / "packages" / "opener",
        {{"manifest_version", 3},
         {"name", "Opener"},
         {"version", "1"},
         {"background", {{"service_worker", "worker.js"}}},
         {"action", {{"default_popup", "popup.html"}}}},
        {{"popup.html", "<!doctype html><body style='margin:0;width:200px;height:80px'>pop-up"},
         {"page.html", "<!doctype html><title>own page</title>"},
         {"worker.js", "chrome.runtime.onMessage.addListener((message, sender, reply) => {\n"
                       "  chrome.action.openPopup().then(() => reply('opened'), error => reply(error.message));\n"
                       "  return true;\n});"}});
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->buttons().size() == 1; }, 20s));
    const std::string uniqueIdentifier = ExtensionManager::uniqueIdentifier(*id);
    const std::string base = manager->baseURL(*id, environment.id);

    WebKitWebView* page = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", fixture.pool->dataStores().context(), "network-session",
        fixture.pool->dataStores().existingSession(environment.id), nullptr)));
    fixture.engine->attachExtensionPage(environment.id, uniqueIdentifier, page);
    {
        test::LoadCounter loads(page);
        webkit_web_view_load_uri(page, (base + "/page.html").c_str());
        ASSERT_TRUE(loads.waitFor(1, 30s));
    }
    auto open = [&] {
        return test::evaluate(page, "try {\n  await chrome.action.openPopup();\n  return 'opened';\n"
                                    "} catch (error) {\n  return error.message;\n}",
                              true)
            .value_or("no answer");
    };
    auto pointsAt = [&](Gtk::Widget& anchor) {
        Gdk::Rectangle at;
        graphene_rect_t bounds;
        if (!buttons->popupPopover().get_pointing_to(at) ||
            !gtk_widget_compute_bounds(anchor.gobj(), GTK_WIDGET(buttons->gobj()), &bounds))
            return false;
        return at.get_x() == static_cast<int>(bounds.origin.x) && at.get_width() == static_cast<int>(bounds.size.width);
    };

    // The background, with no page of the person's in front, is refused.
    EXPECT_EQ(test::evaluate(page, "return await chrome.runtime.sendMessage('open');", true), "Failed to open popup.");
    EXPECT_FALSE(buttons->popupPopover().get_visible());

    EXPECT_EQ(open(), "opened");
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    EXPECT_EQ(webkit_web_view_get_uri(buttons->popupPage()->webView()), base + "/popup.html");
    EXPECT_TRUE(pointsAt(*buttons->buttons()[0]));
    buttons->popupPopover().popdown();
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPage() == nullptr; }));

    manager->setPinned(*id, false);
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->buttons().empty() && buttons->row().overflow.size() == 1; }));
    runMainLoopFor(200ms);
    EXPECT_EQ(open(), "opened");
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    EXPECT_TRUE(pointsAt(buttons->puzzleButton()));
    buttons->popupPopover().popdown();
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPage() == nullptr; }));

    // Its page that a tab shows is in front of the person too.
    EXPECT_EQ(test::evaluate(page, "const [tab] = await chrome.tabs.query({active: true});\n"
                                   "await chrome.tabs.update(tab.id, {url: chrome.runtime.getURL('page.html')});\n"
                                   "return 'sent';",
                             true),
              "sent");
    const auto env = *store->environmentById(environment.id);
    WebKitWebView* tab = WebViewPool::widget(store->pool().webView(env.tabs[0], env));
    ASSERT_TRUE(runMainLoopUntil([&] { return test::evaluate(tab, "document.title") == "own page"; }, 20s));
    EXPECT_EQ(test::evaluate(tab, "try {\n  await chrome.action.openPopup();\n  return 'opened';\n"
                                  "} catch (error) {\n  return error.message;\n}",
                             true),
              "opened");
    EXPECT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));

    fixture.engine->detachView(webkit_web_view_get_user_content_manager(page));
    g_object_unref(page);
}

// permissions.request asks the user only when the user asked for it: a pop-up that asks as it
// loads, as an event reaches it, from a script run in it or from a click its own script made is
// refused; one that asks on the person's click gets its answer (here from a browser side with no
// prompt, which refuses). The engine counts the scripts the program runs in a page as the
// user's activation; the person's own input is what counts.
TEST_F(ExtensionToolbarTest, AskingForMorePermissionsNeedsAClick) {
    ASSERT_TRUE(startWithButton(
        "asker",
        {{"manifest_version", 3},
         {"name", "Asker"},
         {"version", "1"},
         {"permissions", {"storage"}},
         {"optional_permissions", {"bookmarks"}},
         {"action", {{"default_popup", "popup.html"}}}},
        {{"popup.html", "<!doctype html><body style='margin:0'><button id=ask style='width:200px;height:100px'>Ask"
                        "</button><script src=popup.js></script>"},
         {"popup.js", R"JS(
const ask = key => chrome.permissions.request({permissions: ['bookmarks']}).then(
  granted => { document.body.dataset[key] = String(granted); },
  error => { document.body.dataset[key] = error.message; });
ask('onLoad');
document.getElementById('ask').addEventListener('click', () => ask('onClick'));
chrome.storage.onChanged.addListener(() => ask('onEvent'));
chrome.storage.local.set({opened: true});
)JS"}}));
    WebKitWebView* popup = openPopupWithClick();
    ASSERT_NE(popup, nullptr);
    auto dataset = [&](const std::string& key) {
        return test::evaluate(popup, "String(document.body.dataset." + key + ")").value_or("no answer");
    };
    const std::string refused = "This function must be called during a user gesture";
    ASSERT_TRUE(runMainLoopUntil([&] { return dataset("onLoad") != "undefined"; }, 20s));
    EXPECT_EQ(dataset("onLoad"), refused);
    ASSERT_TRUE(runMainLoopUntil([&] { return dataset("onEvent") != "undefined"; }, 20s));
    EXPECT_EQ(dataset("onEvent"), refused);
    EXPECT_EQ(test::evaluate(popup, "return await chrome.permissions.request({permissions: ['bookmarks']})"
                                    ".then(String, error => error.message);",
                             true),
              refused);
    test::evaluate(popup, "document.getElementById('ask').click()");
    ASSERT_TRUE(runMainLoopUntil([&] { return dataset("onClick") != "undefined"; }, 20s));
    EXPECT_EQ(dataset("onClick"), refused);
    test::evaluate(popup, "delete document.body.dataset.onClick");

    // On the test display a click on the pop-up now and then does not count as the user's
    // activation (cause not found); the person clicks again.
    for (int click = 0; click < 3 && dataset("onClick") != "false"; ++click) {
        runMainLoopFor(300ms);
        test::clickWidget(buttons->popupPage()->widget());
        ASSERT_TRUE(runMainLoopUntil([&] { return dataset("onClick") != "undefined"; }, 20s));
    }
    EXPECT_EQ(dataset("onClick"), "false");
}

// What the extension made for its button shows in the button's context menu, below the
// browser's own entries, in a submenu where it made one; a click on an item is its
// contextMenus.onClicked with the tab in front, and starts its stopped worker to hear it.
TEST_F(ExtensionToolbarTest, TheButtonsMenuShowsTheExtensionsItemsAndAClickWakesItsWorker) {
    fixture.backgroundIdleSeconds = 1;
    const auto id = startWithButton(
        "menus",
        {{"manifest_version", 3},
         {"name", "Menus"},
         {"version", "1"},
         {"permissions", {"contextMenus"}},
         {"background", {{"service_worker", "worker.js"}}},
         {"action", {{"default_title", "Menus"}}}},
        {{"worker.js", R"JS(
self.started = Math.random().toFixed(10);
chrome.runtime.onInstalled.addListener(() => {
  chrome.contextMenus.create({id: 'note', title: 'Take_a note', contexts: ['action']});
  chrome.contextMenus.create({id: 'page', title: 'Page only', contexts: ['page']});
  chrome.contextMenus.create({id: 'more', title: 'More', contexts: ['action']});
  chrome.contextMenus.create({id: 'deep', parentId: 'more', title: 'Deep', contexts: ['action']});
  chrome.contextMenus.create({id: 'keep', type: 'checkbox', title: 'Keep', contexts: ['browser_action']});
  chrome.contextMenus.create({id: 'everywhere', title: 'Everywhere', contexts: ['all']},
                             () => chrome.action.setTitle({title: 'made'}));
});
// What it heard, where the test reads it while the worker is stopped: its button's title.
chrome.contextMenus.onClicked.addListener((info, tab) =>
  chrome.action.setTitle({title: JSON.stringify({info, tab: tab ? tab.url : 'none', started: self.started})}));
)JS"}});
    ASSERT_TRUE(id.has_value());
    const std::string uniqueIdentifier = ExtensionManager::uniqueIdentifier(*id);
    const std::string pageUrl = server.url("/page");
    auto title = [&] { return buttons->row().shown.empty() ? std::string() : buttons->row().shown[0].label; };
    ASSERT_TRUE(runMainLoopUntil([&] { return title() == "made"; }, 20s)) << title();
    auto stopped = [&] { return !fixture.engine->backgroundRunning(environment.id, uniqueIdentifier); };
    // Right-clicks the button once the worker has stopped, chooses `path` and gives what it heard.
    auto choose = [&](std::vector<std::string> path) {
        EXPECT_TRUE(runMainLoopUntil(stopped, 20s));
        test::clickWidget(*buttons->buttons().at(0), 3);
        Gtk::Popover* menu = openedMenu();
        if (menu == nullptr) return json();
        const std::string before = title();
        for (const std::string& item : path) EXPECT_TRUE(test::chooseMenuItem(*menu, item)) << item;
        EXPECT_TRUE(runMainLoopUntil([&] { return title() != before; }, 20s));
        return json::parse(title(), nullptr, false);
    };

    test::clickWidget(*buttons->buttons().at(0), 3);
    Gtk::Popover* menu = openedMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuLabels(*menu), (std::vector<std::string>{"Hide from Toolbar", "Manage Extensions…", "Take_a note",
                                                           "More", "Keep", "Everywhere"}));
    menu->popdown();
    ASSERT_TRUE(runMainLoopUntil([&] { return !buttons->menuPopover().get_visible(); }));

    json heard = choose({"Take_a note"});
    EXPECT_EQ(heard["info"], json({{"menuItemId", "note"}, {"editable", false}, {"pageUrl", pageUrl}}));
    EXPECT_EQ(heard["tab"], pageUrl);
    const std::string instance = heard.value("started", "");

    heard = choose({"More", "Deep"});
    EXPECT_EQ(heard["info"],
              json({{"menuItemId", "deep"}, {"parentMenuItemId", "more"}, {"editable", false}, {"pageUrl", pageUrl}}));
    EXPECT_NE(heard.value("started", ""), instance) << "the worker did not stop and start again for the click";

    // A checkbox turns over, and shows so the next time.
    heard = choose({"Keep"});
    EXPECT_EQ(heard["info"].value("checked", false), true);
    EXPECT_TRUE(runMainLoopUntil(stopped, 20s));
    test::clickWidget(*buttons->buttons().at(0), 3);
    ASSERT_NE(menu = openedMenu(), nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return test::menuItem(*menu, "Keep") != nullptr; }));
    gboolean on = FALSE;
    g_object_get(test::menuItem(*menu, "Keep")->gobj(), "active", &on, nullptr);
    EXPECT_TRUE(on);
}

// The real package from a loopback server: the finished download offers "Add as Extension",
// the confirmation is answered with a click, and the extension's button opens its pop-up.
TEST_F(ExtensionToolbarTest, AFinishedDownloadIsAddedAsAnExtensionWithClicks) {
    test::TempDir downloads;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    fs::create_directories(config);
    std::ofstream(fs::path(config) / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.path().string() << "\"\n";
    g_reload_user_special_dirs_cache();
    const fs::path crx = fs::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "extensions" / "word-counter.crx";
    std::ifstream in(crx, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    server.route("/word-counter.crx",
                 HttpTestServer::Response{200, "application/x-chrome-extension", bytes,
                                          {{"Content-Disposition", "attachment; filename=\"word-counter.crx\""}}});
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(buttons->buttons().empty());

    auto* toolbar = Gtk::make_managed<ToolbarControls>(*store, fixture.extensions.manager);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    window->unset_child();
    box->append(*bar);
    box->append(*toolbar);
    window->set_child(*box);
    ASSERT_TRUE(runMainLoopUntil([&] { return toolbar->get_mapped(); }));
    store->openInNewTab(environment.id, server.url("/word-counter.crx"), true);
    const auto env = *store->environmentById(environment.id);
    ASSERT_NE(store->pool().webView(env.tabs.back(), env), nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] {
        const auto& list = store->downloads.get();
        return !list.empty() && list[0].isExtensionPackage;
    }, 20s));
    ASSERT_TRUE(runMainLoopUntil([&] { return toolbar->downloadsPopover().get_visible(); }));
    runMainLoopFor(300ms);
    Gtk::Widget* add = test::menuItem(toolbar->downloadsPopover(), "Add as Extension");
    ASSERT_NE(add, nullptr);
    test::clickWidget(*add);

    Gtk::MessageDialog* dialog = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (dialog = test::shownMessageDialog()) && dialog->get_mapped(); }, 20s));
    EXPECT_EQ(dialog->property_text().get_value(), "Add “Page Word Counter”?");
    runMainLoopFor(300ms);
    Gtk::Button* confirm = nullptr;
    test::forEachDescendant(*dialog, [&](Gtk::Widget& widget) {
        if (auto* b = dynamic_cast<Gtk::Button*>(&widget); b && b->get_label().raw() == "Add Extension") confirm = b;
    });
    ASSERT_NE(confirm, nullptr);
    test::clickWidget(*confirm);
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->installed.get().size() == 1; }));
    EXPECT_EQ(manager->installed.get()[0].name, "Page Word Counter");
    EXPECT_NE(store->toastMessage.get().value_or("").find("Page Word Counter"), std::string::npos);

    // The first extension rebuilt the pages, so the environment has it now.
    ASSERT_TRUE(runMainLoopUntil([&] { return shownLabels() == std::vector<std::string>{"Count words"}; }, 20s));
    test::clickWidget(*buttons->buttons()[0]);
    ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_visible(); }, 20s));
    const Uuid id = manager->installed.get()[0].id;
    EXPECT_EQ(webkit_web_view_get_uri(buttons->popupPage()->webView()),
              manager->baseURL(id, environment.id) + "/popup.html");
}

// In the browser window the puzzle's entries go to the guide in a tab of the environment and to
// the Extensions pane of the settings.
TEST_F(ExtensionToolbarTest, TheBrowserWindowLeadsThePuzzleToTheGuideAndTheSettings) {
    server.route("/extensions/", HttpTestServer::Response{200, "text/html", "<!doctype html><title>guide</title>"});
    fixture.realExtensions = true;
    fixture.desktop->websitePages = [this](std::string_view path) { return server.url(path); };
    store = fixture.make();
    environment = fixture.showEnvironments({server.url("/page")}, SplitLayoutMode::single)[0];
    auto* main = new MainWindow(*store, fixture.extensions);
    gtk_window_set_display(GTK_WINDOW(main->gobj()), test::sharedPrivateXServer().display());
    ExtensionToolbarButtons* row = main->addressBar().extensionButtons();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(test::presentForClicks(*main, row->puzzleButton()));
    buttons = row;

    test::clickWidget(row->puzzleButton());
    Gtk::Popover* menu = openedMenu();
    ASSERT_NE(menu, nullptr);
    const size_t tabs = tabCount();
    ASSERT_TRUE(test::chooseMenuItem(*menu, "How to Install Extensions?"));
    ASSERT_TRUE(runMainLoopUntil([&] { return tabCount() == tabs + 1; }));
    EXPECT_EQ(lastTabAddress(), server.url("/extensions/") + "?from=app");

    store->userDefaults().setString(kSelectedSettingsPaneKey, "general");
    ASSERT_TRUE(runMainLoopUntil([&] { return !row->menuPopover().get_visible(); }));
    test::clickWidget(row->puzzleButton(), 3);
    ASSERT_NE(menu = openedMenu(), nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Manage Extensions…"));
    EXPECT_TRUE(runMainLoopUntil([&] { return store->userDefaults().getString(kSelectedSettingsPaneKey) == "extensions"; }));
    runMainLoopUntil([&] { return !row->menuPopover().get_visible(); });
    runMainLoopFor(300ms);
    main->destroy();
    delete main;
    buttons = nullptr;
}

// Renders the toolbar and the pop-up in light and dark, English and Chinese, into the folder
// named by QV_EXTENSION_PICTURES (a tool for looking at them; skipped without it).
TEST_F(ExtensionToolbarTest, Pictures) {
    const char* pictures = std::getenv("QV_EXTENSION_PICTURES");
    if (!pictures) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_EXTENSION_PICTURES to a folder to get the pictures";
    install({{record(kNotes, "Notes"),
              {{"manifest_version", 3}, {"name", "Notes"}, {"version", "1"},
               {"action", {{"default_popup", "popup.html"}, {"default_icon", {{"16", "icon.png"}}}}}}},
             {record(kClipper, "Clipper"), {{"manifest_version", 3}, {"name", "Clipper"}, {"version", "1"}}},
             {record(kPlain, "Plain", false), {{"manifest_version", 3}, {"name", "Plain"}, {"version", "1"}}}});
    writeText(root(kNotes) / "icon.png", pngIcon(0x2f80edff));
    writeText(root(kNotes) / "popup.html",
              "<!doctype html><meta name=color-scheme content='light dark'><body style='margin:12px;width:220px;"
              "font:13px sans-serif'><h3 style='margin:0 0 6px'>Notes</h3><p style='margin:0'>Nothing noted on this "
              "page yet.</p></body>");
    ASSERT_NO_FATAL_FAILURE(start(false));
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            runMainLoopFor(300ms);
            const std::string suffix = std::string(dark ? "dark" : "light") + "-" +
                                       (language == InterfaceLanguage::en ? "en" : "zh") + ".png";
            EXPECT_TRUE(test::saveWidgetPicture(*bar, fs::path(pictures) / ("extension-toolbar-" + suffix)));
            buttons->puzzleButton().activate();
            Gtk::Popover* menu = openedMenu();
            ASSERT_NE(menu, nullptr);
            runMainLoopFor(300ms);
            EXPECT_TRUE(test::saveWidgetPicture(*menu, fs::path(pictures) / ("extension-menu-" + suffix)));
            menu->popdown();
            buttons->buttons()[0]->activate();
            ASSERT_TRUE(runMainLoopUntil([&] { return buttons->popupPopover().get_mapped(); }, 20s));
            runMainLoopFor(800ms);
            EXPECT_TRUE(test::saveWidgetPicture(buttons->popupPopover(), fs::path(pictures) / ("extension-popup-" + suffix)));
            buttons->popupPopover().popdown();
            runMainLoopFor(100ms);
        }
    }
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv
