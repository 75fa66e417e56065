// The settings window in the running application, reached as a person reaches it: Ctrl+, and
// the menu, the tabs, the pickers and switches clicked with a real pointer, keys typed.

#include "app/QuorvelApp.hpp"

#include "app/AppTestSupport.hpp"
#include "model/JsonCoding.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/Appearance.hpp"
#include "settings/BrowsingSettingsPane.hpp"
#include "settings/DataSettingsPane.hpp"
#include "settings/GeneralSettingsPane.hpp"
#include "settings/SettingsWindow.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/SelfSignedServer.hpp"
#include "window/FakeInput.hpp"
#include "window/BrowserPane.hpp"
#include "window/MainWindow.hpp"
#include "window/PaneSlotView.hpp"
#include "window/TabChip.hpp"
#include "window/TabStrip.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace qv {
namespace {

using test::findWidget;
using test::runMainLoopFor;
using test::runMainLoopUntil;

std::string menuBarTitle(QuorvelApp& app, int index) {
    GMenuModel* model = app.get_menubar()->gobj();
    gchar* label = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &label)) return {};
    std::string text = label;
    g_free(label);
    return text;
}

std::vector<std::string> sectionHeaders(Gtk::Widget& pane);

// The application with its main window up, one for all the tests.
class SettingsWindowGui : public test::RunningAppTest {
protected:
    void SetUp() override {
        RunningAppTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        closeSettings();
        writeSetting(*store, [](AppSettings& s) { s = AppSettings{}; s.language = AppLanguage::en; });
    }
    void TearDown() override {
        closeSettings();
        if (store) writeSetting(*store, [](AppSettings& s) { s = AppSettings{}; s.language = AppLanguage::en; });
        settingsInput.reset();
        input.reset();
    }

    void closeSettings() {
        if (app->settingsWindow()) app->settingsWindow()->close();
        runMainLoopUntil([&] { return app->settingsWindow() == nullptr; });
    }
    // Ctrl+, with the keyboard in the main window (without a window manager the keyboard
    // follows the pointer).
    SettingsWindow* pressControlComma() {
        input->moveTo(*window, window->get_width() - 40, window->get_height() - 40);
        input->keys({GDK_KEY_Control_L, GDK_KEY_comma});
        SettingsWindow* settings = nullptr;
        runMainLoopUntil([&] {
            settings = app->settingsWindow();
            return settings && settings->get_mapped() && settings->get_width() > 0;
        });
        if (settings) settingsInput = std::make_unique<test::FakeInput>(*settings);
        return settings;
    }
    void click(Gtk::Widget& widget) {
        settingsInput->moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
        settingsInput->click();
        runMainLoopFor(std::chrono::milliseconds(100));
    }
    // Opens the picker and clicks the option that reads `label`.
    bool choose(Gtk::DropDown& picker, const std::string& label) {
        click(picker);
        GtkWidget* option = nullptr;
        runMainLoopUntil([&] {
            option = findWidget(GTK_WIDGET(picker.gobj()), [&](GtkWidget* widget) {
                return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) &&
                       gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER) != nullptr &&
                       label == gtk_label_get_text(GTK_LABEL(widget));
            });
            return option != nullptr;
        });
        if (option == nullptr) return false;
        // The list is a surface of its own.
        test::FakeInput popup(*Glib::wrap(option));
        popup.moveTo(*Glib::wrap(option), gtk_widget_get_width(option) / 2.0, gtk_widget_get_height(option) / 2.0);
        popup.click();
        runMainLoopFor(std::chrono::milliseconds(100));
        return runMainLoopUntil([&] {
            return !findWidget(GTK_WIDGET(picker.gobj()), [](GtkWidget* widget) {
                return GTK_IS_POPOVER(widget) && gtk_widget_get_mapped(widget);
            });
        });
    }

    std::unique_ptr<test::FakeInput> settingsInput;
};

TEST_F(SettingsWindowGui, ControlCommaOpensTheRememberedPaneAndOtherViewsCanAskForOne) {
    UserDefaults& defaults = store->userDefaults();
    defaults.setString(kSelectedSettingsPaneKey, "Browsing");  // no pane: General
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->visiblePane(), SettingsPane::general);
    EXPECT_EQ(settings->get_width(), SettingsWindow::kPaneWidth);
    // The panes of this build, and no empty one.
    EXPECT_EQ(settings->panes(),
              (std::vector<SettingsPane>{SettingsPane::general, SettingsPane::browsing, SettingsPane::bookmarks,
                                         SettingsPane::extensions, SettingsPane::account, SettingsPane::data}));

    click(*settings->tabButton(SettingsPane::browsing));
    EXPECT_EQ(settings->visiblePane(), SettingsPane::browsing);
    EXPECT_EQ(defaults.getString(kSelectedSettingsPaneKey), "browsing");

    // A second Ctrl+, brings the same window forward; closing and opening again shows the pane
    // it was left on.
    EXPECT_EQ(pressControlComma(), settings);
    closeSettings();
    settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->visiblePane(), SettingsPane::browsing);

    // Another view writes a pane while the window is open: it switches there.
    requestSettingsPane(defaults, SettingsPane::general);
    EXPECT_EQ(settings->visiblePane(), SettingsPane::general);
    EXPECT_TRUE(settings->tabButton(SettingsPane::general)->get_active());
    EXPECT_FALSE(settings->tabButton(SettingsPane::browsing)->get_active());

    // Ctrl+W closes the settings window, not a tab of the browser window behind it.
    const auto tabsBefore = store->focusedEnvironment()->tabs.size();
    settingsInput->moveTo(*settings, 40, settings->get_height() - 40);
    settingsInput->keys({GDK_KEY_Control_L, GDK_KEY_w});
    EXPECT_TRUE(runMainLoopUntil([&] { return app->settingsWindow() == nullptr; }));
    EXPECT_EQ(store->focusedEnvironment()->tabs.size(), tabsBefore);
}

// The window opens on the pane last shown and makes no other; a pane picked later shows the
// settings as they are then, and the window keeps its size from pane to pane.
TEST_F(SettingsWindowGui, OnlyTheShownPaneIsMadeAndAPanePickedLaterShowsTheSettingsOfThatMoment) {
    store->userDefaults().setString(kSelectedSettingsPaneKey, "data");
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->visiblePane(), SettingsPane::data);
    EXPECT_EQ(settings->get_title(), "Data");
    for (SettingsPane pane : settings->panes()) EXPECT_EQ(settings->isMade(pane), pane == SettingsPane::data) << rawValue(pane);
    const int width = settings->get_width(), height = settings->get_height();
    EXPECT_EQ(width, SettingsWindow::kPaneWidth);

    // Changed while the Browsing pane is not made yet: it is made with them.
    writeSetting(*store, [](AppSettings& s) {
        s.newTabBehavior = NewTabBehavior::customURL;
        s.customHomepageURL = "https://home.example/start";
    });
    click(*settings->tabButton(SettingsPane::browsing));
    EXPECT_EQ(settings->visiblePane(), SettingsPane::browsing);
    EXPECT_EQ(settings->get_title(), "Browsing");
    ASSERT_TRUE(settings->isMade(SettingsPane::browsing));
    BrowsingSettingsPane& browsing = settings->browsingPane();
    EXPECT_TRUE(runMainLoopUntil([&] { return browsing.get_mapped(); }));
    EXPECT_EQ(browsing.newTabPicker().get_selected(), caseIndex(NewTabBehavior::customURL));
    EXPECT_TRUE(browsing.webAddressRow().get_visible());
    EXPECT_EQ(browsing.webAddressEntry().get_text(), "https://home.example/start");
    EXPECT_FALSE(settings->isMade(SettingsPane::general));

    for (SettingsPane pane : settings->panes()) {
        click(*settings->tabButton(pane));
        EXPECT_EQ(settings->visiblePane(), pane);
        runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_EQ(settings->get_width(), width) << rawValue(pane);
        EXPECT_EQ(settings->get_height(), height) << rawValue(pane);
    }
    const auto data = sectionHeaders(settings->dataPane());
    EXPECT_NE(std::ranges::find(data, "Memory"), data.end());

    // Opened again, it shows the pane it was left on, made alone once more.
    click(*settings->tabButton(SettingsPane::general));
    closeSettings();
    settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->visiblePane(), SettingsPane::general);
    for (SettingsPane pane : settings->panes()) EXPECT_EQ(settings->isMade(pane), pane == SettingsPane::general) << rawValue(pane);
    EXPECT_EQ(sectionHeaders(settings->generalPane()),
              (std::vector<std::string>{"Theme", "Language", "Interface", "Software Update"}));
}

TEST_F(SettingsWindowGui, ChoosingALanguageRelabelsTheWindowAndTheMenusAtOnceAndKeepsTheFocus) {
    store->userDefaults().setString(kSelectedSettingsPaneKey, "general");
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    GeneralSettingsPane& pane = settings->generalPane();
    ASSERT_EQ(menuBarTitle(*app, 0), "File");

    ASSERT_TRUE(choose(pane.languagePicker(), "简体中文"));
    EXPECT_EQ(store->settings.get().language, AppLanguage::zhHans);
    EXPECT_EQ(savedSettings()->language, AppLanguage::zhHans);
    EXPECT_EQ(settings->tabTitle(SettingsPane::general), "通用");
    EXPECT_EQ(settings->tabTitle(SettingsPane::browsing), "浏览");
    EXPECT_EQ(menuBarTitle(*app, 0), tr("File"));
    EXPECT_NE(menuBarTitle(*app, 0), "File");
    // The language names read the same in every language; "Follow System" is translated.
    EXPECT_EQ(pane.languagePicker().get_selected(), 2u);
    // The picker the choice was made with still has the keyboard.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(settings->gobj()));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(focus, GTK_WIDGET(pane.languagePicker().gobj())) ||
                focus == GTK_WIDGET(pane.languagePicker().gobj()));

    // A language change from elsewhere while an address is typed leaves the field with its
    // text, cursor and focus.
    click(*settings->tabButton(SettingsPane::browsing));
    BrowsingSettingsPane& browsing = settings->browsingPane();
    ASSERT_TRUE(choose(browsing.newTabPicker(), displayName(NewTabBehavior::customURL)));
    ASSERT_TRUE(browsing.webAddressRow().get_visible());
    click(browsing.webAddressEntry());
    settingsInput->keys({GDK_KEY_a});
    settingsInput->keys({GDK_KEY_b});
    ASSERT_TRUE(runMainLoopUntil([&] { return browsing.webAddressEntry().get_text() == "ab"; }));
    writeSetting(*store, [](AppSettings& s) { s.language = AppLanguage::en; });
    EXPECT_EQ(settings->tabTitle(SettingsPane::browsing), "Browsing");
    EXPECT_EQ(menuBarTitle(*app, 0), "File");
    EXPECT_EQ(browsing.webAddressEntry().get_text(), "ab");
    EXPECT_TRUE(browsing.webAddressEntry().has_focus() ||
                gtk_widget_has_focus(gtk_window_get_focus(GTK_WINDOW(settings->gobj()))));
    EXPECT_TRUE(gtk_widget_is_ancestor(gtk_window_get_focus(GTK_WINDOW(settings->gobj())),
                                       GTK_WIDGET(browsing.webAddressEntry().gobj())));
    EXPECT_EQ(browsing.webAddressEntry().get_position(), 2);
}

// The section headers a person sees in the pane, top to bottom.
std::vector<std::string> sectionHeaders(Gtk::Widget& pane) {
    std::vector<std::string> headers;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (!gtk_widget_get_visible(widget)) return;
        if (auto* section = dynamic_cast<SettingsSection*>(Glib::wrap(widget))) {
            headers.push_back(section->header().get_text());
            return;
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(GTK_WIDGET(pane.gobj()));
    return headers;
}

TEST_F(SettingsWindowGui, TheGeneralPaneHasItsFourSectionsAndTheDataPaneKeepsTheSleepSetting) {
    store->userDefaults().setString(kSelectedSettingsPaneKey, "general");
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(sectionHeaders(settings->generalPane()),
              (std::vector<std::string>{"Theme", "Language", "Interface", "Software Update"}));
    click(*settings->tabButton(SettingsPane::data));
    const auto data = sectionHeaders(settings->dataPane());
    EXPECT_NE(std::ranges::find(data, "Memory"), data.end());
}

// The six pane tabs read as six: between the texts of two neighbours there is clear space,
// in either language.
TEST_F(SettingsWindowGui, ThePaneTabsKeepTheirLabelsApartInBothLanguages) {
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    for (AppLanguage language : {AppLanguage::en, AppLanguage::zhHans}) {
        writeSetting(*store, [language](AppSettings& s) { s.language = language; });
        runMainLoopFor(std::chrono::milliseconds(200));
        std::vector<graphene_rect_t> texts;
        for (SettingsPane pane : settings->panes()) {
            Gtk::ToggleButton* button = settings->tabButton(pane);
            GtkWidget* label = test::findWidget(GTK_WIDGET(button->gobj()), [](GtkWidget* w) { return GTK_IS_LABEL(w); });
            ASSERT_NE(label, nullptr);
            // The text's own extent inside its label, in the window's coordinates.
            PangoRectangle ink, logical;
            pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), &ink, &logical);
            int x = 0, y = 0;
            gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
            graphene_rect_t inLabel = GRAPHENE_RECT_INIT(float(x + logical.x), 0, float(logical.width), 1);
            graphene_rect_t bounds;
            ASSERT_TRUE(gtk_widget_compute_bounds(label, GTK_WIDGET(settings->gobj()), &bounds));
            inLabel.origin.x += bounds.origin.x;
            texts.push_back(inLabel);
        }
        for (std::size_t i = 1; i < texts.size(); ++i) {
            const float gap = texts[i].origin.x - (texts[i - 1].origin.x + texts[i - 1].size.width);
            EXPECT_GE(gap, 12.0f) << settings->tabTitle(settings->panes()[i - 1]) << " | "
                                  << settings->tabTitle(settings->panes()[i]);
        }
    }
}

// A blank tab has no title of its own: its chip shows the placeholder of the language chosen
// now, and the state file keeps no placeholder in either language.
TEST_F(SettingsWindowGui, ABlankTabsPlaceholderFollowsTheLanguageAndIsNotSaved) {
    // Ctrl+T, with the keyboard in the main window.
    const auto tabsBefore = store->focusedEnvironment()->tabs.size();
    input->moveTo(*window, window->get_width() - 40, window->get_height() - 40);
    input->keys({GDK_KEY_Control_L, GDK_KEY_t});
    ASSERT_TRUE(runMainLoopUntil([&] { return store->focusedEnvironment()->tabs.size() == tabsBefore + 1; }));
    ASSERT_TRUE(store->focusedEnvironment()->activeTab()->urlString.empty());
    const Uuid blankId = store->focusedEnvironment()->activeTab()->id;
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    auto blankChip = [&]() -> TabChip* {
        for (TabChip* chip : pane->tabStrip().chips())
            if (chip->tab().id == blankId) return chip;
        return nullptr;
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return blankChip() && blankChip()->shownTitle() == "New Tab"; }));

    store->userDefaults().setString(kSelectedSettingsPaneKey, "general");
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(choose(settings->generalPane().languagePicker(), "简体中文"));
    EXPECT_TRUE(runMainLoopUntil([&] { return blankChip() && blankChip()->shownTitle() == "新标签页"; }))
        << (blankChip() ? blankChip()->shownTitle() : "no chip");

    store->flushSaves();
    const auto text = readFile(*store->stateFilePath());
    ASSERT_TRUE(text);
    const auto state = decodeStateDocument(*text);
    ASSERT_TRUE(state);
    EXPECT_EQ(text->find("\"New Tab\""), std::string::npos);
    EXPECT_EQ(text->find("\"新标签页\""), std::string::npos);

    ASSERT_TRUE(choose(settings->generalPane().languagePicker(), "English"));
    EXPECT_TRUE(runMainLoopUntil([&] { return blankChip() && blankChip()->shownTitle() == "New Tab"; }));
    // The window is shared with the tests after this one.
    store->closeTab({.environmentId = store->focusedEnvironment()->id, .tabId = blankId});
}

TEST_F(SettingsWindowGui, ChoosingAnAppearanceAppliesAndSavesIt) {
    store->userDefaults().setString(kSelectedSettingsPaneKey, "general");
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    GeneralSettingsPane& pane = settings->generalPane();

    click(pane.themeChoice(AppAppearance::dark));
    EXPECT_TRUE(runMainLoopUntil([] { return isDarkAppearance(); }));
    EXPECT_EQ(savedSettings()->appearance, AppAppearance::dark);
    EXPECT_TRUE(pane.themeChoice(AppAppearance::dark).isSelected());
    EXPECT_FALSE(pane.themeChoice(AppAppearance::dark).caption().has_css_class("dim-label"));
    EXPECT_TRUE(pane.themeChoice(AppAppearance::light).caption().has_css_class("dim-label"));

    click(pane.themeChoice(AppAppearance::light));
    EXPECT_TRUE(runMainLoopUntil([] { return !isDarkAppearance(); }));
    EXPECT_EQ(savedSettings()->appearance, AppAppearance::light);
    EXPECT_FALSE(pane.themeChoice(AppAppearance::dark).isSelected());

    // The menu toggles the bookmarks bar; the switch follows.
    EXPECT_TRUE(pane.bookmarksBarSwitch().get_active());
    app->activate_action("toggle-bookmarks-bar");
    EXPECT_FALSE(pane.bookmarksBarSwitch().get_active());
    click(pane.bookmarksBarSwitch());
    EXPECT_TRUE(store->settings.get().showBookmarksBar);
    EXPECT_TRUE(savedSettings()->showBookmarksBar);

    // This build has no updater: the section says so and offers nothing.
    EXPECT_FALSE(pane.checkNowButton().get_sensitive());
    EXPECT_FALSE(pane.automaticChecksSwitch().get_sensitive());
    EXPECT_FALSE(pane.automaticDownloadsSwitch().get_sensitive());
    EXPECT_EQ(pane.versionRow().detail().get_text(), "Updates are not configured in this build.");
}

TEST_F(SettingsWindowGui, EachKeystrokeOfTheHomeAddressIsSavedAndTheZoomPickerStoresItsExactValue) {
    store->userDefaults().setString(kSelectedSettingsPaneKey, "browsing");
    writeSetting(*store, [](AppSettings& s) {
        s.newTabBehavior = NewTabBehavior::customURL;
        s.defaultPageZoom = 1.2;
    });
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    BrowsingSettingsPane& pane = settings->browsingPane();
    ASSERT_EQ(pane.zoomOptions().size(), 9u);
    EXPECT_EQ(pane.zoomOptions()[pane.zoomPicker().get_selected()], 1.2);

    click(pane.webAddressEntry());
    std::string typed;
    for (unsigned key : {GDK_KEY_x, GDK_KEY_y, GDK_KEY_z}) {
        settingsInput->keys({key});
        typed += static_cast<char>(key);
        ASSERT_TRUE(runMainLoopUntil([&] { return savedSettings() && savedSettings()->customHomepageURL == typed; }))
            << typed;
    }

    ASSERT_TRUE(choose(pane.zoomPicker(), "85%"));
    EXPECT_EQ(store->settings.get().defaultPageZoom, 0.85);
    EXPECT_EQ(savedSettings()->defaultPageZoom, 0.85);
    // The off-grid value is no longer stored, so it is no longer offered.
    EXPECT_EQ(pane.zoomOptions().size(), 8u);

    // Back to the start page: the field goes, its text stays for next time.
    ASSERT_TRUE(choose(pane.newTabPicker(), displayName(NewTabBehavior::startPage)));
    EXPECT_FALSE(pane.webAddressRow().get_visible());
    EXPECT_EQ(savedSettings()->customHomepageURL, "xyz");

    click(pane.webInspectorSwitch());
    EXPECT_TRUE(savedSettings()->enableWebInspector);
}

TEST_F(SettingsWindowGui, AHomeAddressTypedWithAPasswordIsKeptWithoutIt) {
    store->userDefaults().setString(kSelectedSettingsPaneKey, "browsing");
    writeSetting(*store, [](AppSettings& s) { s.newTabBehavior = NewTabBehavior::customURL; });
    SettingsWindow* settings = pressControlComma();
    ASSERT_NE(settings, nullptr);
    BrowsingSettingsPane& pane = settings->browsingPane();
    click(pane.webAddressEntry());
    // "an:pw@h.io", as typed on a US keyboard.
    for (auto key : std::initializer_list<std::initializer_list<unsigned>>{
             {GDK_KEY_a}, {GDK_KEY_n}, {GDK_KEY_Shift_L, GDK_KEY_semicolon}, {GDK_KEY_p}, {GDK_KEY_w},
             {GDK_KEY_Shift_L, GDK_KEY_2}, {GDK_KEY_h}, {GDK_KEY_period}, {GDK_KEY_i}, {GDK_KEY_o}})
        settingsInput->keys(key);
    ASSERT_TRUE(runMainLoopUntil([&] { return pane.webAddressEntry().get_text() == "an:pw@h.io"; }))
        << pane.webAddressEntry().get_text().raw();
    ASSERT_TRUE(runMainLoopUntil([&] { return store->settings.get().customHomepageURL == "an@h.io"; }))
        << store->settings.get().customHomepageURL;
    // The field keeps what is being typed, and its cursor.
    EXPECT_EQ(pane.webAddressEntry().get_text(), "an:pw@h.io");
    EXPECT_EQ(pane.webAddressEntry().get_position(), 10);
    store->flushSaves();
    const auto text = readFile(*store->stateFilePath());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("an@h.io"), std::string::npos);
    EXPECT_EQ(text->find("pw@"), std::string::npos);
    // New tabs open the address without the password.
    EXPECT_EQ(store->newTabURLString(), "https://an@h.io");
}

// A local certificate the settings do not allow: the page's "Open Settings…" opens the pane
// with the switch that allows it.
TEST_F(SettingsWindowGui, TheErrorViewOfALocalCertificateOpensTheBrowsingPane) {
    test::SelfSignedServer server;
    ASSERT_TRUE(server.running()) << "could not make a certificate or start the server";
    store->userDefaults().setString(kSelectedSettingsPaneKey, "general");
    const auto environment = store->focusedEnvironment();
    ASSERT_TRUE(environment && !environment->tabs.empty());
    store->navigate({.environmentId = environment->id, .tabId = environment->tabs.front().id}, server.url("localhost"));
    GtkWidget* button = nullptr;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            GtkWidget* label = findWidget(GTK_WIDGET(window->gobj()), [](GtkWidget* widget) {
                return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) &&
                       std::string(gtk_label_get_text(GTK_LABEL(widget))) == "Open Settings…";
            });
            button = label ? gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON) : nullptr;
            return button != nullptr;
        },
        std::chrono::seconds(20)))
        << "no Open Settings… on the error page";
    input->moveTo(*Glib::wrap(button), gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0);
    input->click();
    ASSERT_TRUE(runMainLoopUntil([&] { return app->settingsWindow() && app->settingsWindow()->get_mapped(); }));
    EXPECT_EQ(app->settingsWindow()->visiblePane(), SettingsPane::browsing);
}

}  // namespace
}  // namespace qv
