// The history window on a real store, driven with real keys and clicks on a private X server.

#include "navigation/HistoryWindow.hpp"

#include "platform/gtk/Appearance.hpp"
#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPixels.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace qv {
namespace {

using test::runMainLoopFor;
using test::runMainLoopUntil;

// Gives each test a fresh store with two environments and four visits. The window is not opened in
// SetUp: a test first arranges the language, history or time zone it needs and then calls open(),
// which also creates the input that drives the window.
class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        // Skipping here keeps the test body from running, but TearDown still runs, with window and
        // input empty.
        if (server.display() == nullptr) GTEST_SKIP() << "needs Xvfb for a private display";
        store = harness.makeStore();
        // Noon leaves room on both sides of midnight: the visits one, two and three hours back are
        // at 11:00, 10:00 and 09:00 today, while the one 12 hours and a minute back is at 23:59
        // yesterday.
        harness.clock.advance(12 * 3600);  // 2025-01-01 12:00 UTC
        work = addEnvironment("Work", EnvColor::blue);
        home = addEnvironment("Home", EnvColor::orange);
        store->environments.set({work, home});
        store->showEnvironment(work.id, PaneSlot::primary);
        const Date noon = harness.clock.now();
        news = visit("Daily news", "https://news.example/daily", noon.plusSeconds(-3600), work.id);
        late = visit("Late \xE2\x80\xAE reading", "https://late.example/", noon.plusSeconds(-12 * 3600 - 60), work.id);
        weather = visit("Weather", "https://weather.example/", noon.plusSeconds(-2 * 3600), home.id);
        // A random environment id matches nothing in the store, which stands for a visit whose
        // environment was deleted. The empty title makes the row fall back on the host.
        orphan = visit("", "https://orphan.example/path", noon.plusSeconds(-3 * 3600), Uuid::random());
        // Stored out of time order on purpose, so a list that is newest first shows that the
        // window sorted it. Checks through storeIds() expect this order, not the window's.
        store->history.set({late, weather, orphan, news});
    }
    void TearDown() override {
        // The input was made from the window, so it goes first. The main loop then gets a moment
        // to finish what closing the window left pending while the store still exists.
        input.reset();
        window.reset();
        runMainLoopFor(std::chrono::milliseconds(50));
    }

    // Builds the environment without touching the store's list; SetUp sets both together
    // afterwards. The active tab id is read back from the tab already in the list, so that it
    // names a tab that is really there.
    BrowserEnvironment addEnvironment(std::string name, EnvColor color) {
        BrowserEnvironment environment;
        environment.name = std::move(name);
        environment.color = color;
        environment.workspaceId = store->activeWorkspaceId.get();
        environment.tabs = {TabItem{.title = "New Tab"}};
        environment.activeTabId = environment.tabs.front().id;
        return environment;
    }
    static HistoryEntry visit(std::string title, std::string url, Date at, Uuid environment) {
        HistoryEntry entry;
        entry.title = std::move(title);
        entry.urlString = std::move(url);
        entry.lastVisitedAt = at;
        entry.visitCount = 1;
        entry.environmentId = environment;
        return entry;
    }

    // UTC by default, so headings and times do not follow the machine. Passing no zone makes the
    // window use the local one, which the time zone test needs.
    void open(std::optional<Glib::TimeZone> zone = Glib::TimeZone::create_utc()) {
        // The callback only notes which window it was given, so a test can see that the request
        // was made and with what argument.
        window = std::make_unique<HistoryWindow>(
            *store, [this](Gtk::Window* skip) { broughtForward.push_back(skip); }, zone);
        // The display has to be chosen before the window is presented, or it would come up on the
        // default display instead of the private one.
        gtk_window_set_display(window->gobj(), server.display());
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && window->get_width() > 0; }));
        runMainLoopFor(std::chrono::milliseconds(100));
        // Created once the window is mapped and has a size, since pointer positions are worked out
        // from widgets that are laid out.
        input = std::make_unique<test::FakeInput>(*window);
        if (!input->usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    // Control is held as a real key around the click and released afterwards; left down, it would
    // turn later typing into shortcuts. Other modifiers are not acted on and give a plain click.
    void click(Gtk::Widget& widget, Gdk::ModifierType held = {}) {
        input->moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
        if (held == Gdk::ModifierType::CONTROL_MASK) input->holdKey(GDK_KEY_Control_L, true);
        input->click();
        if (held == Gdk::ModifierType::CONTROL_MASK) input->holdKey(GDK_KEY_Control_L, false);
    }
    void clickRow(const HistoryEntry& entry, Gdk::ModifierType held = {}) {
        // There is a row only for entries the list has built one for, so an entry filtered out or
        // not yet scrolled to gives null here.
        auto* row = window->rowOf(entry.id);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(runMainLoopUntil([&] { return row->get_mapped() && row->get_width() > 0; }));
        // A row kept while others came and went moves at the next layout: the pointer goes
        // where it is after that.
        auto frames = std::make_shared<int>(0);
        // Returning true keeps the callback for another frame: the first call counts 1 and stays,
        // the second counts 2 and removes itself. The counter is shared because the callback can
        // outlive this function if the wait fails.
        row->add_tick_callback([frames](const Glib::RefPtr<Gdk::FrameClock>&) { return ++*frames < 2; });
        ASSERT_TRUE(runMainLoopUntil([&] { return *frames >= 2; }));
        click(*row, held);
    }
    void type(const std::string& text) {
        // For plain ASCII the X key symbol equals the character code, so 'n' can be sent as it is.
        // Text outside ASCII cannot be typed this way.
        for (char c : text) input->keys({static_cast<unsigned>(c)});
    }
    std::vector<Uuid> storeIds() const {
        std::vector<Uuid> ids;
        for (const auto& entry : store->history.get()) ids.push_back(entry.id);
        return ids;
    }
    // The clear confirmation once it is shown, and its buttons in order.
    Gtk::MessageDialog* confirmation() {
        // Stays null if no dialog appears before the wait runs out, so callers assert on the
        // result before using it.
        Gtk::MessageDialog* found = nullptr;
        runMainLoopUntil([&] {
            for (auto* toplevel : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::MessageDialog*>(toplevel);
                // Mapped as well as visible, because the callers send pointer events to the dialog
                // straight away.
                if (dialog && dialog->get_visible() && dialog->get_mapped()) found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }
    // Walks depth first in child order and does not look inside a button, so the buttons come out
    // in the order in which the dialog holds them.
    static std::vector<Gtk::Button*> buttonsOf(Gtk::Widget& root) {
        std::vector<Gtk::Button*> buttons;
        for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* button = dynamic_cast<Gtk::Button*>(child)) buttons.push_back(button);
            else {
                auto inner = buttonsOf(*child);
                buttons.insert(buttons.end(), inner.begin(), inner.end());
            }
        }
        return buttons;
    }

    test::PrivateXServer& server = test::sharedPrivateXServer();
    // Members are destroyed in reverse order, so the window goes before the store it refers to,
    // and the store before the harness that made it.
    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    BrowserEnvironment work, home;
    HistoryEntry news, late, weather, orphan;
    std::unique_ptr<HistoryWindow> window;
    std::unique_ptr<test::FakeInput> input;
    std::vector<Gtk::Window*> broughtForward;
};

TEST_F(HistoryWindowTest, ListsByDaySearchesWithTheKeyboardAndFilters) {
    test::LanguageScope english(InterfaceLanguage::en);
    open();
    EXPECT_EQ(window->rowIds(), (std::vector<Uuid>{news.id, weather.id, orphan.id, late.id}));
    EXPECT_EQ(window->dayHeadings(), (std::vector<std::string>{"Today", "Yesterday"}));
    EXPECT_EQ(window->rowOf(late.id)->get_tooltip_text(), "https://late.example/");
    EXPECT_TRUE(window->clearButton().get_sensitive());

    // Typing in the search field narrows the list; the spaces around the word do not matter.
    click(window->searchEntry());
    // The field is not cleared between the two pieces of typing: " news " and "zzz" make nine
    // characters together, which the nine BackSpace presses further down take away again.
    type(" news ");
    ASSERT_TRUE(runMainLoopUntil([&] { return window->rowIds() == std::vector<Uuid>{news.id}; }));
    type("zzz");
    ASSERT_TRUE(runMainLoopUntil([&] { return window->shownPage() == "no-results"; }));
    for (int i = 0; i < 9; ++i) input->keys({GDK_KEY_BackSpace});
    ASSERT_TRUE(runMainLoopUntil([&] { return window->rowIds().size() == 4; }));

    // The picker lists every environment; choosing one hides the entries of others and those
    // whose environment is gone.
    auto* items = window->environmentPicker().get_model().get();
    // Three items for two environments: position 0 stands for all environments, and 1 and 2 follow
    // the store's order, Work and then Home.
    ASSERT_EQ(items->get_n_items(), 3u);
    window->environmentPicker().set_selected(1);
    EXPECT_EQ(window->environmentFilter(), std::optional<Uuid>(work.id));
    EXPECT_EQ(window->rowIds(), (std::vector<Uuid>{news.id, late.id}));

    // Deleting the chosen environment goes back to all environments.
    store->deleteEnvironment(work.id);
    ASSERT_TRUE(runMainLoopUntil([&] { return !window->environmentFilter().has_value(); }));
    EXPECT_EQ(window->environmentPicker().get_selected(), 0u);
    // The entries of the deleted environment left the history with it. The orphan stays, as its
    // environment is a different one that was already unknown.
    EXPECT_EQ(window->rowIds(), (std::vector<Uuid>{weather.id, orphan.id}));
}

TEST_F(HistoryWindowTest, ManyEntriesGetRowsAsTheListIsScrolledAndASearchFindsTheOldest) {
    std::vector<HistoryEntry> many;
    const Date noon = harness.clock.now();
    // One minute apart, the visits run from 12:00 back to 07:01 on the same day, with the highest
    // number the oldest.
    for (int i = 0; i < 300; ++i)
        many.push_back(visit("Page " + std::to_string(i), "https://p" + std::to_string(i) + ".example/",
                             noon.plusSeconds(-60.0 * i), work.id));
    store->history.set(many);
    open();
    // rowIds() counts rows that exist, not entries that match, so right after opening it should be
    // above zero and well short of 300.
    const std::size_t first = window->rowIds().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, many.size()) << "a row was made for every entry before the window showed";
    EXPECT_EQ(window->rowIds().front(), many.front().id) << "the newest come first";

    // Down the list with the wheel: rows keep coming, in order, until the oldest entry's.
    input->moveTo(window->list(), 200, 100);
    // Button 5 is one wheel step down. The condition scrolls ten steps each time it is polled and
    // then checks, so the list is pushed on until all rows exist; the longer limit leaves time for
    // building them.
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            for (int i = 0; i < 10; ++i) {
                input->press(5);
                input->release(5);
            }
            return window->rowIds().size() == many.size();
        },
        std::chrono::seconds(60)))
        << window->rowIds().size() << " of " << many.size() << " rows";
    EXPECT_EQ(window->rowIds().back(), many.back().id);

    // A search lists from all entries, not only those with rows.
    window.reset();
    open();
    click(window->searchEntry());
    type("page 299");
    ASSERT_TRUE(runMainLoopUntil([&] { return window->rowIds() == std::vector<Uuid>{many.back().id}; }))
        << window->rowIds().size() << " rows";
}

// What a row shows a person: its labels' texts, in order, and the colour in the middle of its dot.
struct ShownRow {
    std::vector<std::string> texts;
    test::Pixel dot{};
};
// Walks the row's widgets depth first. A hidden widget is passed over with all its children, so a
// label kept in the row but not shown does not count as text. Without a visible dot the pixel
// keeps its zero value.
ShownRow shownRow(Gtk::ListBoxRow& row) {
    ShownRow shown;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
        if (!widget.get_visible()) return;
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) shown.texts.push_back(label->get_text().raw());
        if (widget.has_css_class("history-dot")) {
            const test::WidgetPixels pixels(widget);
            shown.dot = pixels.at(widget.get_width() / 2, widget.get_height() / 2);
        }
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
    };
    walk(row);
    return shown;
}

// Compares the pixel's 0 to 255 channels with a colour given from 0 to 1, allowing 3 steps for
// rounding when drawing: 0.5 becomes 128 and accepts 125 to 131. The pixel must be fully opaque,
// so the zero pixel of a missing dot never matches.
bool near(const test::Pixel& pixel, const Rgba& colour) {
    return std::abs(pixel.r - std::lround(colour.r * 255)) <= 3 && std::abs(pixel.g - std::lround(colour.g * 255)) <= 3 &&
           std::abs(pixel.b - std::lround(colour.b * 255)) <= 3 && pixel.a == 255;
}

// A search that lists other entries shows each of them in full in the rows it lists: its title,
// host, environment (none for one whose environment is gone) and time, and its environment's
// colour, whichever entry the row showed before.
TEST_F(HistoryWindowTest, EveryRowASearchListsShowsItsOwnEntry) {
    test::LanguageScope english(InterfaceLanguage::en);
    const Date noon = harness.clock.now();
    const HistoryEntry alphaWork = visit("Alpha work", "https://alpha.example/w", noon.plusSeconds(-60), work.id);
    const HistoryEntry betaGone = visit("Beta gone", "https://beta.example/g", noon.plusSeconds(-120), Uuid::random());
    const HistoryEntry alphaHome = visit("Alpha home", "https://alpha-home.example/", noon.plusSeconds(-180), home.id);
    const HistoryEntry betaHome = visit("Beta home", "https://beta.example/h", noon.plusSeconds(-240), home.id);
    const HistoryEntry gammaWork = visit("", "https://gamma.example/", noon.plusSeconds(-300), work.id);
    // The five are a minute apart, from 11:59 down to 11:55, and mix both environments with one
    // that is gone. A text, address or colour left over from another entry would therefore stand
    // out in the comparison.
    store->history.set({alphaWork, betaGone, alphaHome, betaHome, gammaWork});
    // The program's own style sheet gives the dots their size.
    auto css = Gtk::CssProvider::create();
    css->load_from_resource("/app/quorvel/Quorvel/style.css");
    gtk_style_context_add_provider_for_display(server.display(), GTK_STYLE_PROVIDER(css->gobj()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Its destructor also runs when a failed assertion leaves the test early. The display and the
    // appearance are shared with later tests, so both must be put back. The provider is declared
    // earlier and so is still alive at that point.
    struct Unstyle {
        GdkDisplay* display;
        GtkCssProvider* css;
        ~Unstyle() {
            gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(css));
            applyAppearance(AppAppearance::system);
        }
    } unstyle{server.display(), css->gobj()};
    open();
    struct Expected {
        const HistoryEntry* entry;
        std::vector<std::string> texts;
        // Null when the environment is gone; the row then shows three texts instead of four, and
        // no environment's colour.
        const BrowserEnvironment* environment;
    };
    const std::map<Uuid, Expected> expected = {
        {alphaWork.id, {&alphaWork, {"Alpha work", "alpha.example", "Work", "11:59 AM"}, &work}},
        {betaGone.id, {&betaGone, {"Beta gone", "beta.example", "11:58 AM"}, nullptr}},
        {alphaHome.id, {&alphaHome, {"Alpha home", "alpha-home.example", "Home", "11:57 AM"}, &home}},
        {betaHome.id, {&betaHome, {"Beta home", "beta.example", "Home", "11:56 AM"}, &home}},
        {gammaWork.id, {&gammaWork, {"gamma.example", "gamma.example", "Work", "11:55 AM"}, &work}},
    };
    // The lambda below captures this by reference, so changing it later switches the expected
    // shades without new expectations.
    bool dark = false;
    auto expectRowsShowTheirEntries = [&](const std::string& search) {
        // Goes by the rows the window has now and looks up what each should show by id, so the
        // same check serves before, between and after the searches. The order is checked
        // separately.
        for (const Uuid& id : window->rowIds()) {
            Gtk::ListBoxRow* row = window->rowOf(id);
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(runMainLoopUntil([&] { return row->get_mapped() && row->get_width() > 0; }));
            const Expected& wanted = expected.at(id);
            const ShownRow shown = shownRow(*row);
            EXPECT_EQ(shown.texts, wanted.texts) << "searching \"" << search << "\"";
            EXPECT_EQ(row->get_tooltip_text().raw(), wanted.entry->urlString) << search;
            if (wanted.environment) {
                EXPECT_TRUE(near(shown.dot, colorOf(wanted.environment->color, dark)))
                    << search << ": " << wanted.texts.front() << " dot " << shown.dot.r << "," << shown.dot.g << "," << shown.dot.b << "," << shown.dot.a;
            } else {
                // With no environment there is no colour to expect, so the check is that neither
                // Work's nor Home's is left in the dot.
                EXPECT_FALSE(near(shown.dot, colorOf(work.color, dark)) || near(shown.dot, colorOf(home.color, dark)))
                    << search << ": " << wanted.texts.front();
            }
        }
    };
    expectRowsShowTheirEntries("");
    click(window->searchEntry());
    // Neighbouring searches list different entries, so a row that is used again has to change.
    // After "beta", for example, "alpha" needs two others in the same places. "gamma" is found by
    // its address, as its title is empty, and the last, empty search brings back all five.
    const std::vector<std::pair<std::string, std::vector<Uuid>>> searches = {
        {"beta", {betaGone.id, betaHome.id}},
        {"alpha", {alphaWork.id, alphaHome.id}},
        {"home", {alphaHome.id, betaHome.id}},
        {"gamma", {gammaWork.id}},
        {"", {alphaWork.id, betaGone.id, alphaHome.id, betaHome.id, gammaWork.id}},
    };
    for (const auto& [search, ids] : searches) {
        // Selects the old search text and deletes it, so each search replaces the one before
        // instead of adding to it.
        input->keys({GDK_KEY_Control_L, GDK_KEY_a});
        input->keys({GDK_KEY_BackSpace});
        type(search);
        ASSERT_TRUE(runMainLoopUntil([&] { return window->rowIds() == ids; })) << search;
        // The ids can be right before the rows are laid out and drawn, and the check reads pixels.
        runMainLoopFor(std::chrono::milliseconds(100));
        expectRowsShowTheirEntries(search);
    }
    // The dots take the dark shades of the colours when the program turns dark, and back.
    for (const bool turnDark : {true, false}) {
        applyAppearance(turnDark ? AppAppearance::dark : AppAppearance::light);
        dark = turnDark;
        runMainLoopFor(std::chrono::milliseconds(200));
        expectRowsShowTheirEntries(turnDark ? "(dark)" : "(light)");
    }
}

TEST_F(HistoryWindowTest, DeleteKeyRemovesTheSelectionAlsoWhereTheSearchHidesIt) {
    open();
    clickRow(news);
    click(window->searchEntry());
    type("weather");
    ASSERT_TRUE(runMainLoopUntil([&] { return window->rowIds() == std::vector<Uuid>{weather.id}; }));
    // Control adds to the selection, which still holds the hidden news entry. The click also takes
    // the keyboard focus out of the search field, so that Delete reaches the list.
    clickRow(weather, Gdk::ModifierType::CONTROL_MASK);
    EXPECT_EQ(window->selection(), (std::set<Uuid>{news.id, weather.id}));
    input->keys({GDK_KEY_Delete});
    // Both selected entries are gone, the hidden one too. The rest keeps the store's own order.
    EXPECT_EQ(storeIds(), (std::vector<Uuid>{late.id, orphan.id}));
    EXPECT_TRUE(window->selection().empty());
    // The history still holds two entries and the search text is still there, so this is the page
    // for a search without results, not the one for an empty history.
    EXPECT_EQ(window->shownPage(), "no-results");

    // Delete in the search field edits the text, not the history.
    click(window->searchEntry());
    // Puts the caret before the first letter, so that Delete has the "w" of "weather" to remove.
    input->keys({GDK_KEY_Home});
    input->keys({GDK_KEY_Delete});
    EXPECT_EQ(std::string(window->searchEntry().get_text()), "eather");
    EXPECT_EQ(storeIds().size(), 2u);
}

// A visit or a deletion changes only the rows it concerns: every other row stays the same
// widget, and the selection stays on the rows that had it.
TEST_F(HistoryWindowTest, AVisitOrADeletionChangesOnlyItsRows) {
    open();
    clickRow(news);
    ASSERT_EQ(window->selection(), (std::set<Uuid>{news.id}));
    // Remembers which widget stood for which entry, to be compared by address after a change.
    auto rowsById = [&] {
        std::map<Uuid, Gtk::ListBoxRow*> rows;
        for (const Uuid& id : window->rowIds()) rows.emplace(id, window->rowOf(id));
        return rows;
    };
    // Entries that have no row any more are passed over, and changed is the one entry whose row
    // may be new. An empty optional equals no id, so passing nullopt excuses none.
    auto expectKept = [&](const std::map<Uuid, Gtk::ListBoxRow*>& before, std::optional<Uuid> changed) {
        for (const auto& [id, row] : before) {
            if (id != changed && window->rowOf(id)) {
                EXPECT_EQ(window->rowOf(id), row) << "a row was made again";
            }
        }
    };

    auto before = rowsById();
    store->recordVisit("https://fresh.example/", std::string("Fresh"), work.id);
    // Checked without running the main loop, so the list has to be up to date by the time
    // recordVisit returns.
    ASSERT_EQ(window->rowIds().size(), 5u);
    EXPECT_FALSE(before.contains(window->rowIds().front())) << "the new visit heads the list";
    expectKept(before, std::nullopt);
    EXPECT_TRUE(window->rowOf(news.id)->is_selected());
    EXPECT_EQ(window->selection(), (std::set<Uuid>{news.id}));

    // Visited again, an entry moves to the top; the selected row is still the one selected.
    before = rowsById();
    // The clock has not moved since the first visit was recorded. Without this minute both visits
    // would have the same time, and time alone could not put Weather on top.
    harness.clock.advance(60);
    store->recordVisit("https://weather.example/", std::string("Weather"), home.id);
    EXPECT_EQ(window->rowIds().front(), weather.id);
    expectKept(before, weather.id);
    EXPECT_TRUE(window->rowOf(news.id)->is_selected());
    EXPECT_EQ(window->dayHeadings(), (std::vector<std::string>{"Today", "Yesterday"}));

    // Moves the selection from news to the orphan, so Delete takes that entry alone and the five
    // rows become four.
    clickRow(orphan);
    before = rowsById();
    input->keys({GDK_KEY_Delete});
    EXPECT_EQ(window->rowIds().size(), 4u);
    EXPECT_EQ(window->rowOf(orphan.id), nullptr);
    expectKept(before, orphan.id);
}

TEST_F(HistoryWindowTest, ClearAsksFirstAndOffersTheFilteredEnvironment) {
    test::LanguageScope english(InterfaceLanguage::en);
    open();
    window->environmentPicker().set_selected(1);
    click(window->clearButton());
    auto* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    auto buttons = buttonsOf(*dialog);
    std::vector<std::string> labels;
    for (auto* button : buttons) labels.push_back(button->get_label());
    ASSERT_EQ(labels, (std::vector<std::string>{"Clear History of \"Work\"", "Clear All History", "Cancel"}));
    // The dialog is a window of its own, so it needs an input made for it; the fixture's input
    // belongs to the history window.
    auto dialogInput = std::make_unique<test::FakeInput>(*dialog);
    dialogInput->moveTo(*buttons[0], buttons[0]->get_width() / 2.0, buttons[0]->get_height() / 2.0);
    dialogInput->click();
    // The first button clears Work's entries, news and late. Home's entry and the one of the
    // vanished environment must stay.
    ASSERT_TRUE(runMainLoopUntil([&] { return storeIds().size() == 2; }));
    EXPECT_EQ(storeIds(), (std::vector<Uuid>{weather.id, orphan.id}));
    // Dropped before the main loop runs on, as it refers to the dialog. The wait then lets the
    // closed dialog disappear, so the next confirmation() does not find it again.
    dialogInput.reset();
    runMainLoopFor(std::chrono::milliseconds(100));

    // Without a filter only "Clear All History" and Cancel are offered; it empties the history.
    window->environmentPicker().set_selected(0);
    click(window->clearButton());
    dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    buttons = buttonsOf(*dialog);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(std::string(buttons[0]->get_label()), "Clear All History");
    dialogInput = std::make_unique<test::FakeInput>(*dialog);
    dialogInput->moveTo(*buttons[0], buttons[0]->get_width() / 2.0, buttons[0]->get_height() / 2.0);
    dialogInput->click();
    ASSERT_TRUE(runMainLoopUntil([&] { return store->history.get().empty(); }));
    // With no entries left at all the window shows its "empty" page, and there is nothing more to
    // clear.
    EXPECT_EQ(window->shownPage(), "empty");
    EXPECT_FALSE(window->clearButton().get_sensitive());
}

TEST_F(HistoryWindowTest, ReturnOrEscapeInTheClearQuestionClearsNothing) {
    test::LanguageScope english(InterfaceLanguage::en);
    open();
    // With a filter set the question offers both ways of clearing, so neither of them may be what
    // a key sets off.
    window->environmentPicker().set_selected(1);
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        click(window->clearButton());
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Clear All History");
        // All four entries must remain after each key, which also gives the next round the same
        // starting point.
        EXPECT_EQ(storeIds().size(), 4u);
    }
}

TEST_F(HistoryWindowTest, DoubleClickOpensInTheVisitingEnvironmentAndRightClickPicksTheTargets) {
    test::LanguageScope english(InterfaceLanguage::en);
    // Home is shown first, so that opening a visit made in Work has to change the environment;
    // otherwise the check further down would hold without any switch.
    store->showEnvironment(home.id, PaneSlot::primary);
    open();
    // A double click opens the entry in the environment it was visited in and shows it. A busy
    // machine may take longer between the two clicks than a person would.
    auto* row = window->rowOf(news.id);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return row->get_mapped() && row->get_width() > 0; }));
    // The setting is the display's, which the later clicks of this test and the next tests share.
    GtkSettings* settings = gtk_settings_get_for_display(server.display());
    int doubleClickTime = 0;
    g_object_get(settings, "gtk-double-click-time", &doubleClickTime, nullptr);
    // Five seconds between the clicks still count as a double click.
    g_object_set(settings, "gtk-double-click-time", 5000, nullptr);
    input->moveTo(*row, row->get_width() / 2.0, row->get_height() / 2.0);
    input->click();
    input->click();
    const bool doubleClicked = runMainLoopUntil([&] { return !broughtForward.empty(); });
    // Put back before the assertion, because a failed one leaves the test at once and the long
    // time would stay in force for later tests.
    g_object_set(settings, "gtk-double-click-time", doubleClickTime, nullptr);
    ASSERT_TRUE(doubleClicked);
    // The window hands itself to the callback, whose parameter names the window to skip.
    EXPECT_EQ(broughtForward.front(), window.get());
    ASSERT_TRUE(store->focusedEnvironment());
    EXPECT_EQ(store->focusedEnvironment()->id, work.id);
    const auto opened = *store->environmentById(work.id);
    // The active tab is looked up by id, as opening an entry need not put it at a fixed place
    // among the tabs.
    EXPECT_EQ(std::ranges::find_if(opened.tabs, [&](const TabItem& t) { return t.id == opened.activeTabId; })->urlString,
              news.urlString);

    // An entry whose environment is gone opens in the focused one.
    store->showEnvironment(home.id, PaneSlot::primary);
    window->openEntries({orphan.id}, false);
    const auto focused = *store->environmentById(home.id);
    EXPECT_EQ(std::ranges::find_if(focused.tabs, [&](const TabItem& t) { return t.id == focused.activeTabId; })->urlString,
              orphan.urlString);

    // A right click on a row outside the selection acts on that row alone.
    clickRow(weather);
    clickRow(late, Gdk::ModifierType::CONTROL_MASK);
    auto* target = window->rowOf(orphan.id);
    input->moveTo(*target, 20, target->get_height() / 2.0);
    // The menu opens on the press and takes the release, as from a hand. (Both taken in one go
    // leave the list's right-click gesture without its release, and a later right click opens
    // nothing.)
    input->press(3);
    input->release(3);
    ASSERT_TRUE(runMainLoopUntil([&] { return window->contextMenu() != nullptr && window->contextMenu()->get_visible(); }));
    EXPECT_EQ(window->contextMenu()->get_menu_model()->get_n_items(), 2);
    window->contextMenu()->activate_action("history.copy");
    // The orphan's address alone: neither of the two selected entries may be in the copied text.
    EXPECT_EQ(harness.clipboard->text, std::optional<std::string>("https://orphan.example/path"));
    // The menu is closed before the next right click, so that the click reaches the row and not
    // the open menu.
    test::FakeInput(*window->contextMenu()).keys({GDK_KEY_Escape});
    ASSERT_TRUE(runMainLoopUntil([&] { return window->contextMenu() == nullptr || !window->contextMenu()->get_visible(); }));

    // On a selected row it acts on the whole visible selection, newest first, one per line.
    auto* selected = window->rowOf(late.id);
    input->moveTo(*selected, 20, selected->get_height() / 2.0);
    input->press(3);
    input->release(3);
    ASSERT_TRUE(runMainLoopUntil([&] { return window->contextMenu() != nullptr && window->contextMenu()->get_visible(); }));
    window->contextMenu()->activate_action("history.copy");
    // This also shows that right-clicking the orphan did not replace the selection: weather from
    // 10:00 and late from the evening before are both still targets.
    EXPECT_EQ(harness.clipboard->text, std::optional<std::string>("https://weather.example/\nhttps://late.example/"));
    window->contextMenu()->activate_action("history.delete");
    // Left: the visit the orphan's opening made in Home, the orphan and the news.
    const auto left = storeIds();
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(std::ranges::count(left, weather.id) + std::ranges::count(left, late.id), 0);
    EXPECT_TRUE(window->selection().empty());
}

// A right click held for a moment, as a hand does, then a click on the item: the item acts.
TEST_F(HistoryWindowTest, RightClickMenuItemsChosenAfterAHeldRightClickAct) {
    test::LanguageScope english(InterfaceLanguage::en);
    open();
    auto* row = window->rowOf(weather.id);
    ASSERT_NE(row, nullptr);
    Gtk::Popover* menu = test::openContextMenuByHand(*row, *window);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Copy Link"));
    // The item is chosen by a click, so the result arrives through the main loop and has to be
    // waited for.
    EXPECT_TRUE(runMainLoopUntil([&] { return harness.clipboard->text == std::optional<std::string>(weather.urlString); },
                                 std::chrono::seconds(3)));
    ASSERT_TRUE(runMainLoopUntil([&] { return window->contextMenu() == nullptr; }));
    runMainLoopFor(std::chrono::milliseconds(100));

    // Looked up again instead of reusing an earlier pointer, as rows can be rebuilt after the menu
    // closes.
    row = window->rowOf(news.id);
    ASSERT_NE(row, nullptr);
    menu = test::openContextMenuByHand(*row, *window);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Delete"));
    EXPECT_TRUE(runMainLoopUntil([&] { return std::ranges::count(storeIds(), news.id) == 0; }, std::chrono::seconds(3)));
}

TEST_F(HistoryWindowTest, TheRightClickMenuShowsEveryItemAndFollowsTheNextRightClick) {
    test::LanguageScope english(InterfaceLanguage::en);
    open();
    // A menu counts as shown once it is mapped and has a height; before that its sizes could not
    // be measured below.
    auto shownMenu = [&]() -> Gtk::PopoverMenu* {
        auto* menu = window->contextMenu();
        return menu != nullptr && menu->get_mapped() && menu->get_height() > 0 ? menu : nullptr;
    };
    auto rightClick = [&](Gtk::Widget& row) {
        input->moveTo(row, 20, row.get_height() / 2.0);
        input->press(3);
        input->release(3);
    };
    for (const HistoryEntry* entry : {&news, &weather}) {
        SCOPED_TRACE(entry->urlString);
        // Escape closes the menu before; the list still hears the next right click.
        if (auto* open = shownMenu()) {
            test::FakeInput(*open).keys({GDK_KEY_Escape});
            // Waits for the window to be active again too, so that the next right click goes to a
            // window that has the focus back.
            ASSERT_TRUE(runMainLoopUntil([&] { return window->contextMenu() == nullptr && window->is_active(); }));
            runMainLoopFor(std::chrono::milliseconds(100));  // the rows are made again on coming back
        }
        auto* row = window->rowOf(entry->id);
        ASSERT_NE(row, nullptr);
        rightClick(*row);
        ASSERT_TRUE(runMainLoopUntil([&] { return shownMenu() != nullptr; }));
        auto* before = shownMenu();
        Gtk::ScrolledWindow* scroller = nullptr;
        test::forEachDescendant(*before, [&](Gtk::Widget& widget) {
            // Keeps the first scrolled window met on the walk and ignores later ones.
            if (auto* found = dynamic_cast<Gtk::ScrolledWindow*>(&widget); found && !scroller) scroller = found;
        });
        ASSERT_NE(scroller, nullptr);
        auto adjustment = scroller->get_vadjustment();
        // All items fit: nothing of "Delete" hides behind a scroll bar.
        runMainLoopUntil([&] { return adjustment->get_page_size() > 0 && adjustment->get_upper() <= adjustment->get_page_size(); },
                         std::chrono::seconds(2));
        EXPECT_GT(adjustment->get_page_size(), 0);
        EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size());
        before->activate_action("history.copy");
        // In the second round this has to be weather's address, so a menu still tied to the news
        // row would be noticed here.
        EXPECT_EQ(harness.clipboard->text, std::optional<std::string>(entry->urlString));
    }
}

TEST_F(HistoryWindowTest, TheLocalTimeZoneIsReadAgainWhenTheListIsShownAgain) {
    test::LanguageScope english(InterfaceLanguage::en);
    const char* before = g_getenv("TZ");
    // Copied before the variable is changed, since the pointer from the environment need not stay
    // valid. The optional keeps "not set" apart from a value, for the restoring at the end.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    // Set before the window opens, because open() without a zone makes it use the local one.
    g_setenv("TZ", "UTC", TRUE);
    const Date noon = harness.clock.now();  // 2025-01-01 12:00 UTC
    // 23:30 and 00:30 UTC: two days in London, one in Shanghai (eight hours ahead).
    store->history.set({visit("after", "https://a.example/", noon.plusSeconds(-11.5 * 3600), work.id),
                        visit("before", "https://b.example/", noon.plusSeconds(-12.5 * 3600), work.id)});
    open(std::nullopt);
    EXPECT_EQ(window->dayHeadings(), (std::vector<std::string>{"Today", "Yesterday"}));

    // Eight hours ahead, the two visits move to 08:30 and 07:30 on 1 January, so Yesterday has to
    // vanish. Changing the variable does not refresh the list by itself; the visit recorded next
    // does, and the extra minute makes that visit the newest.
    g_setenv("TZ", "CST-8", TRUE);
    harness.clock.advance(60);
    store->recordVisit("https://c.example/", std::string("New"), work.id);
    EXPECT_EQ(window->dayHeadings(), (std::vector<std::string>{"Today"}));
    // The variable belongs to the whole process, so later tests would otherwise run in this zone.
    // If it was not set before, it is removed again instead of being left empty.
    if (saved) {
        g_setenv("TZ", saved->c_str(), TRUE);
    } else {
        g_unsetenv("TZ");
    }
}

}  // namespace
}  // namespace qv
