/*
 * Checks the plain functions and the one stateful model behind a pane's widgets, with no window or
 * main loop. Tabs, errors, sizes and addresses are built by hand, passed in, and the returned
 * flags, texts, button lists or scales are compared with literals. The load bar differs: its model
 * remembers what it has shown, so the calls in its tests build on each other and their order
 * matters.
 */
#include "widgets/PageOverlayModel.hpp"
#include "window/DeviceFrameModel.hpp"
#include "window/PageErrorModel.hpp"
#include "window/StartPageModel.hpp"
#include "window/TabChipModel.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TabItem makeTab(std::string title, bool pinned = false, std::string url = {}) {
    TabItem tab;
    tab.title = std::move(title);
    tab.isPinned = pinned;
    tab.urlString = std::move(url);
    return tab;
}

BrowserEnvironment environmentWith(std::vector<TabItem> tabs) {
    BrowserEnvironment environment;
    environment.tabs = std::move(tabs);
    // The last tab becomes the active one, so in a list of five it is index 4. An empty list has
    // no back() to read, and the active id then keeps its default.
    if (!environment.tabs.empty()) environment.activeTabId = environment.tabs.back().id;
    return environment;
}

TEST(TabChipModel, SectionsAndFlags) {
    // Two pinned tabs, then three unpinned ones.
    auto environment = environmentWith({makeTab("p1", true), makeTab("p2", true), makeTab("a"), makeTab("b"),
                                        makeTab("c")});
    EXPECT_EQ(pinnedCount(environment.tabs), 2u);
    struct Row { std::size_t index; bool first, last; };
    // First and last are counted within a section, not over the whole strip. Indexes 0 and 1 are
    // the pinned section and 2 to 4 the unpinned one, so index 1 is a last and index 2 a first.
    for (const Row row : {Row{0, true, false}, Row{1, false, true}, Row{2, true, false}, Row{3, false, false},
                          Row{4, false, true}}) {
        const auto inputs = tabChipInputs(environment, row.index, std::nullopt);
        EXPECT_EQ(inputs.isFirstInSection, row.first) << row.index;
        EXPECT_EQ(inputs.isLastInSection, row.last) << row.index;
        EXPECT_TRUE(inputs.hasMultipleUnpinnedTabs) << row.index;
        EXPECT_EQ(inputs.isActive, row.index == 4) << row.index;
    }
    // The dragged tab is matched by id. The same id given while asking about index 2 leaves that
    // chip's flag false.
    const auto dragged = tabChipInputs(environment, 3, environment.tabs[3].id);
    EXPECT_TRUE(dragged.isDragging);
    EXPECT_FALSE(tabChipInputs(environment, 2, environment.tabs[3].id).isDragging);
}

TEST(TabChipModel, OnlyUnpinnedTabHasNoOthersToClose) {
    auto environment = environmentWith({makeTab("p", true), makeTab("only")});
    // The flag asks for an unpinned tab other than the chip's own. The single unpinned tab has
    // none, while for the pinned tab beside it that one tab is enough.
    EXPECT_FALSE(tabChipInputs(environment, 1, std::nullopt).hasMultipleUnpinnedTabs);
    EXPECT_TRUE(tabChipInputs(environment, 0, std::nullopt).hasMultipleUnpinnedTabs);
    auto single = environmentWith({makeTab("x")});
    const auto inputs = tabChipInputs(single, 0, std::nullopt);
    EXPECT_TRUE(inputs.isFirstInSection);
    EXPECT_TRUE(inputs.isLastInSection);
    EXPECT_FALSE(inputs.hasMultipleUnpinnedTabs);
}

TEST(TabChipModel, MutedEnvironmentOrTab) {
    auto environment = environmentWith({makeTab("a"), makeTab("b")});
    environment.tabs[1].isMuted = true;
    EXPECT_FALSE(tabChipInputs(environment, 0, std::nullopt).isEffectivelyMuted);
    EXPECT_TRUE(tabChipInputs(environment, 1, std::nullopt).isEffectivelyMuted);
    // The environment's mute covers tab 0, whose own flag is still false.
    environment.isMuted = true;
    EXPECT_TRUE(tabChipInputs(environment, 0, std::nullopt).isEffectivelyMuted);
    // Of the three pairs tried, only true with false picks the environment; the other two act on
    // the tab.
    EXPECT_EQ(muteTarget(true, false), MuteTarget::environment);
    EXPECT_EQ(muteTarget(true, true), MuteTarget::tab);
    EXPECT_EQ(muteTarget(false, false), MuteTarget::tab);
}

TEST(TabChipModel, DisplayTitle) {
    const std::string page = "https://docs.example/";
    // The live title wins over the stored one and loses its surrounding white space, line break
    // included.
    EXPECT_EQ(tabDisplayTitle("  Inbox \n", false, makeTab("stored", false, page)), "Inbox");
    // A blank tab's stored title is the placeholder, in whatever language it was written.
    EXPECT_EQ(tabDisplayTitle("   ", false, makeTab("New Tab")), "New Tab");
    EXPECT_EQ(tabDisplayTitle("", false, makeTab("新标签页")), "New Tab");
    EXPECT_EQ(tabDisplayTitle("新标签页", true, makeTab("")), "New Tab");
    // With the flag set, the placeholder text gives way to the stored title, because this tab has
    // an address. With the flag false, the same text counts as the page's real title.
    EXPECT_EQ(tabDisplayTitle("新标签页", true, makeTab("Docs", false, page)), "Docs");
    // A page that calls itself so is shown so.
    EXPECT_EQ(tabDisplayTitle("新标签页", false, makeTab("", false, page)), "新标签页");
    // The stored title is shown untrimmed.
    EXPECT_EQ(tabDisplayTitle(" ", false, makeTab("  Docs  ", false, page)), "  Docs  ");
}

TEST(TabChipModel, MenuTitleFallsBackToHostAndPort) {
    EXPECT_EQ(tabMenuTitle(" Page ", "", makeTab("x")), "Page");
    // Without a page title the live address is used, cut to host and port, and after it the stored
    // address. The stored title is passed over at each step, so "Old title" with no address ends
    // as "New Tab".
    EXPECT_EQ(tabMenuTitle("  ", "http://example.com:8080/a", makeTab("x")), "example.com:8080");
    EXPECT_EQ(tabMenuTitle("", "", makeTab("x", false, "https://stored.example/p")), "stored.example");
    EXPECT_EQ(tabMenuTitle("", "", makeTab("Old title")), "New Tab");
}

TEST(TabChipModel, StatusIconAndFallback) {
    // With both flags set the spinner wins, so the error icon appears only once the first flag is
    // off.
    EXPECT_EQ(tabStatusIcon(true, true), TabStatusIcon::spinner);
    EXPECT_EQ(tabStatusIcon(false, true), TabStatusIcon::error);
    EXPECT_EQ(tabStatusIcon(false, false), TabStatusIcon::favicon);
    EXPECT_EQ(tabFallbackSymbol(""), "sparkles");
    EXPECT_EQ(tabFallbackSymbol("https://a.example"), "globe");
    EXPECT_EQ(tabDisplayURLString("", makeTab("t", false, "https://s.example")), "https://s.example");
    EXPECT_EQ(tabDisplayURLString("https://r.example", makeTab("t", false, "https://s.example")), "https://r.example");
}

TEST(TabChipModel, DragPayloadAndDropRules) {
    const auto id = Uuid::random();
    const auto payload = tabDragPayload(id);
    // Four characters for "tab:" and 36 for the usual text form of a UUID with its hyphens.
    EXPECT_EQ(payload.size(), 4u + 36u);
    EXPECT_EQ(payload, "tab:" + id.toString());
    const auto target = Uuid::random();
    EXPECT_EQ(tabToMoveOnto(std::nullopt, target), std::nullopt);  // a drag from another pane
    EXPECT_EQ(tabToMoveOnto(target, target), std::nullopt);        // over itself
    EXPECT_EQ(tabToMoveOnto(id, target), id);
}

TEST(LoadProgressModel, FloorAndMonotonicGrowth) {
    LoadProgressModel model;
    auto change = model.loadingChanged(true, 0.0);
    ASSERT_TRUE(change.fill);
    EXPECT_EQ(change.fill->from, 0.0);
    // A load that reports 0.0 still fills up to the floor, so the bar can be seen from the start.
    EXPECT_EQ(change.fill->to, LoadProgressModel::kFloor);
    EXPECT_EQ(change.fill->seconds, LoadProgressModel::kGrowSeconds);
    EXPECT_TRUE(model.isVisible());

    EXPECT_FALSE(model.progressChanged(0.02).fill);  // below the floor
    model.progressChanged(0.5);
    EXPECT_EQ(model.shownProgress(), 0.5);
    EXPECT_FALSE(model.progressChanged(0.3).fill);  // never backwards
    EXPECT_EQ(model.shownProgress(), 0.5);

    // The end of a load fills the bar to 1.0 and fades it out after a delay. The model already
    // counts as hidden here, although the fade has yet to run.
    change = model.loadingChanged(false, 1.0);
    ASSERT_TRUE(change.fill && change.opacity);
    EXPECT_EQ(change.fill->to, 1.0);
    EXPECT_EQ(change.opacity->to, 0.0);
    EXPECT_EQ(change.opacity->delaySeconds, LoadProgressModel::kFadeDelaySeconds);
    EXPECT_FALSE(model.isVisible());
    EXPECT_EQ(model.shownProgress(), 1.0);
    EXPECT_FALSE(model.progressChanged(0.7).fill);  // ignored while not loading

    // A new load during the fade starts again from the left at once.
    change = model.loadingChanged(true, 0.2);
    ASSERT_TRUE(change.fill && change.opacity);
    // The fill restarts from 0.0 although the last shown progress was 1.0; growing from there
    // would run backwards. The opacity returns in 0 seconds, which cuts the pending fade short.
    EXPECT_EQ(change.fill->from, 0.0);
    EXPECT_EQ(change.fill->to, 0.2);
    EXPECT_EQ(change.opacity->to, 1.0);
    EXPECT_EQ(change.opacity->seconds, 0.0);
}

TEST(LoadProgressModel, AppearsMidLoadAtOnce) {
    LoadProgressModel loading;
    const auto change = loading.appear(true, 0.4);
    ASSERT_TRUE(change.fill);
    // A view that appears during a load is put straight at 0.4, with no growth from the left.
    EXPECT_EQ(change.fill->seconds, 0.0);
    EXPECT_EQ(loading.shownProgress(), 0.4);
    EXPECT_TRUE(loading.isVisible());

    LoadProgressModel idle;
    EXPECT_FALSE(idle.appear(false, 0.0).fill);
    EXPECT_FALSE(idle.isVisible());
    EXPECT_FALSE(idle.loadingChanged(false, 0.0).fill);  // no change of loading, nothing to do
}

TEST(LinkText, DecodesButKeepsDangerousCharactersEscaped) {
    struct Case { const char* in; const char* out; };
    // Each escape is judged by itself, not the address as a whole: in the isolate case %E2%81%A6
    // stays escaped while the %20 after the x becomes a space. Escapes that are malformed, cut off
    // or not valid UTF-8 stay as they were written.
    for (const Case c : {
             Case{"https://a.example/a%20b", "https://a.example/a b"},
             Case{"https://a.example/%E4%BD%A0", "https://a.example/你"},
             Case{"https://a.example/%ZZ", "https://a.example/%ZZ"},        // malformed escape
             Case{"https://a.example/%4", "https://a.example/%4"},          // cut-off escape
             Case{"https://a.example/%FF", "https://a.example/%FF"},        // not UTF-8
             Case{"https://a.example/%E2%80%AEtxt", "https://a.example/%E2%80%AEtxt"},  // RTL override
             Case{"https://a.example/%E2%81%A6x%20y", "https://a.example/%E2%81%A6x y"},  // isolate kept
             Case{"https://a.example/%0Aq%09", "https://a.example/%0Aq%09"},  // C0 controls
             Case{"https://a.example/%C2%85", "https://a.example/%C2%85"},    // C1 control
         }) {
        EXPECT_EQ(decodedLinkText(c.in), c.out) << c.in;
    }
    EXPECT_TRUE(showsLinkBubble("https://a.example", false));
    EXPECT_FALSE(showsLinkBubble("https://a.example", true));
    EXPECT_FALSE(showsLinkBubble("", false));
}

TEST(PageErrorModel, AppearanceByKind) {
    using Case = PageLoadError::Kind::Case;
    EXPECT_EQ(errorAppearance(PageLoadError::Kind::httpStatus(404)),
              (ErrorAppearance{"exclamationmark.triangle", ErrorTint::orange}));
    // Both are HTTP errors, but the status decides the tint: 404 gives orange and 503 red.
    EXPECT_EQ(errorAppearance(PageLoadError::Kind::httpStatus(503)).tint, ErrorTint::red);
    EXPECT_EQ(errorAppearance(Case::offline), (ErrorAppearance{"wifi.slash", ErrorTint::secondary}));
    EXPECT_EQ(errorAppearance(Case::sslCertificate), (ErrorAppearance{"lock.slash", ErrorTint::orange}));
    EXPECT_EQ(errorAppearance(Case::generic).symbol, "exclamationmark.triangle");
}

TEST(PageErrorModel, ButtonsByCondition) {
    using B = ErrorButton;
    using Case = PageLoadError::Kind::Case;
    auto error = [](PageLoadError::Kind kind, bool local = false) {
        PageLoadError e;
        e.kind = kind;
        e.isLocalHost = local;
        return e;
    };
    // In these lists reload comes first and the start page last, with the extras between them. A
    // 404 gets no proxy button even though the first flag is true.
    EXPECT_EQ(errorButtons(error(PageLoadError::Kind::httpStatus(404)), true, true),
              (std::vector<B>{B::reload, B::goBack, B::startPage}));
    EXPECT_EQ(errorButtons(error(Case::cannotConnect), false, false), (std::vector<B>{B::reload, B::startPage}));
    // The first flag adds the proxy button for a failed connection. The offline, terminated
    // process and certificate cases below pass the same flag and do not get it.
    EXPECT_EQ(errorButtons(error(Case::cannotConnect), true, false),
              (std::vector<B>{B::reload, B::proxySettings, B::startPage}));
    for (const auto kind : {Case::offline, Case::processTerminated}) {
        EXPECT_EQ(errorButtons(error(kind), true, false), (std::vector<B>{B::reload, B::startPage}));
    }
    // Only the local host's certificate error leads to the app settings; the same error on another
    // host offers just reload and the start page.
    EXPECT_EQ(errorButtons(error(Case::sslCertificate, true), false, false),
              (std::vector<B>{B::reload, B::appSettings, B::startPage}));
    EXPECT_EQ(errorButtons(error(Case::sslCertificate, false), true, false), (std::vector<B>{B::reload, B::startPage}));
}

TEST(DeviceFrameModel, ScaleTable) {
    struct Case { double w, h; MobilePreset preset; double scale; const char* label; };
    for (const Case c : {
             // The frame takes 36 from the width and 46 from the height, and the tighter side sets
             // the scale, at most 1. Here 500 by 700 leaves 464 by 654: 464/390 is above 1 and
             // 654/844 is about 0.775, so the height decides. A height of 300 would leave 254 but
             // is raised to the floor of 320.
             Case{500, 700, MobilePreset::iphone15, 654.0 / 844.0, "(77%)"},
             Case{36 + 390, 46 + 844, MobilePreset::iphone15, 1.0, ""},
             Case{2000, 2000, MobilePreset::iphoneSE, 1.0, ""},
             Case{300, 300, MobilePreset::iphone15, 320.0 / 844.0, "(37%)"},
             Case{36 + 430 * 0.75, 2000, MobilePreset::iphoneProMax, 0.75, "(75%)"},
             Case{100, 2000, MobilePreset::iphoneProMax, 240.0 / 430.0, "(55%)"},  // width floor
         }) {
        EXPECT_NEAR(phoneScale(c.w, c.h, c.preset), c.scale, 1e-9) << c.w << "x" << c.h;
        // The percentage is cut, not rounded: 320/844 is about 0.379 and reads 37%, and 240/430 is
        // about 0.558 and reads 55%.
        EXPECT_EQ(phoneScaleLabel(phoneScale(c.w, c.h, c.preset)), c.label) << c.w << "x" << c.h;
    }
    // So close to full size the label is left out; cutting alone would have given 99%.
    EXPECT_EQ(phoneScaleLabel(0.995), "");
    EXPECT_EQ(phoneScaleLabel(0.989), "(98%)");
    EXPECT_EQ(phoneLabel(MobilePreset::iphoneSE), "iPhone SE (375×667)");
}

TEST(StartPageModel, RecentItemsOnePerSiteAtMostSix) {
    const std::vector<std::string> seven{"https://a.example/1", "https://b.example", "https://c.example",
                                         "https://d.example", "https://e.example", "https://f.example",
                                         "https://g.example"};
    // The seventh site is dropped and the order of the input is kept.
    EXPECT_EQ(startPageRecentItems(seven), std::vector<std::string>(seven.begin(), seven.begin() + 6));

    const std::vector<std::string> mixed{"https://Docs.Example/new", "https://docs.example/old",
                                         "https://www.docs.example/", "not an address", "not an address",
                                         "NOT AN ADDRESS"};
    // Hosts are compared without regard to case, and the first address of a site stays as it was
    // spelled. A www host counts as a site of its own. Text that is no address is compared
    // exactly, so the lower-case repeat goes and the upper-case one stays.
    EXPECT_EQ(startPageRecentItems(mixed), (std::vector<std::string>{"https://Docs.Example/new",
                                                                     "https://www.docs.example/", "not an address",
                                                                     "NOT AN ADDRESS"}));
    EXPECT_TRUE(startPageRecentItems({}).empty());
}

TEST(StartPageModel, RecentPath) {
    EXPECT_EQ(startPageRecentPath("https://a.example"), "");
    // A lone slash counts as no path, so a site's root shows the same with or without it.
    EXPECT_EQ(startPageRecentPath("https://a.example/"), "");
    EXPECT_EQ(startPageRecentPath("https://a.example/docs/x"), "/docs/x");
    EXPECT_EQ(startPageRecentPath("no address"), "");
    EXPECT_EQ(startPageRecentPath("localhost:8080"), "");  // a scheme-like prefix, no host
}

}  // namespace
}  // namespace qv
