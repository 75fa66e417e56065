/*
 * Fills context-menu sets from JSON properties and checks what they show for a given click, what a
 * click answers, and which requests are refused. Most tests run the same path: items go in through
 * make, a MenuTarget says where the click happened, and describe turns the shown tree into one
 * line, so a single string comparison covers order, nesting, checks and disabled items at once.
 * State builds up inside a test, because later updates, clicks and removals act on the set the
 * earlier steps left behind. The last test sends a set through JSON text and back, then makes an
 * item again on the restored copy.
 */
#include "extensions/core/ExtensionContextMenus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::qx {
namespace {

using nlohmann::json;
using Type = ContextMenuSet::Type;

// What shows, as one line: titles in order, a submenu's items in brackets, "-" for a
// separator, "[x]"/"[ ]" before a checkable item and "~" before one that is off.
std::string describe(const std::vector<ContextMenuSet::Shown>& list) {
    // The blank goes in before an item, so the line has no trailing one. The recursive call for
    // children starts from its own empty string, so a bracket opens without a blank, as in
    // Root(One(Deep) Two).
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += " ";
        // A separator leaves the loop body early, so neither its enabled state nor a title can
        // reach the text.
        if (item.type == Type::separator) {
            out += "-";
            continue;
        }
        if (!item.enabled) out += "~";
        if (item.type == Type::checkbox || item.type == Type::radio) out += item.checked ? "[x]" : "[ ]";
        out += item.title;
        // A parent whose children were all filtered out prints as a bare title, so brackets in an
        // expected line prove that at least one child was shown.
        if (!item.children.empty()) out += "(" + describe(item.children) + ")";
    }
    return out;
}

// ASSERT_TRUE needs a function that returns void, and it leaves only this helper: the calling test
// runs on, already marked as failed, with the refused properties and the error in the output.
void make(ContextMenuSet& set, json properties) {
    auto made = set.create(properties);
    ASSERT_TRUE(made) << properties.dump() << ": " << made.error();
}

MenuTarget page(std::string url = "https://example.com/a") { return MenuTarget{.pageUrl = std::move(url)}; }

TEST(ExtensionContextMenus, ShowsTheItemsWhoseContextsAndPatternsMatchWhereTheClickHappened) {
    ContextMenuSet set;
    // An item without contexts acts as a page item. In the cases below it shows on the plain page
    // and beside link, image, audio and editable items, but not for a selection or a click in a
    // frame.
    make(set, {{"id", "page"}, {"title", "Page"}});
    make(set, {{"id", "all"}, {"title", "All"}, {"contexts", {"all"}}});
    // The %s gives way to the selected text: "word" yields Look up “word”. A selection of 60
    // characters is cut to its first 50, followed by "…".
    make(set, {{"id", "sel"}, {"title", "Look up “%s”"}, {"contexts", {"selection"}}});
    make(set, {{"id", "link"}, {"title", "Link"}, {"contexts", {"link"}}});
    // Both this item and the one before it are for links, but this one also needs the link's
    // address to match. b.html shows Link alone, while b.pdf shows Link and then PDF link, in the
    // order they were made.
    make(set, {{"id", "pdf"}, {"title", "PDF link"}, {"contexts", {"link"}}, {"targetUrlPatterns", {"*://*/*.pdf"}}});
    make(set, {{"id", "image"}, {"title", "Image"}, {"contexts", {"image"}}});
    make(set, {{"id", "video"}, {"title", "Video"}, {"contexts", {"video", "audio"}}});
    make(set, {{"id", "edit"}, {"title", "Edit"}, {"contexts", {"editable"}}});
    make(set, {{"id", "frame"}, {"title", "Frame"}, {"contexts", {"frame"}}});
    make(set, {{"id", "org"}, {"title", "Org"}, {"contexts", {"all"}}, {"documentUrlPatterns", {"https://*.example.org/*"}}});
    make(set, {{"id", "button"}, {"title", "Button"}, {"contexts", {"action"}}});
    // An item that is not visible is still accepted by create, but its title appears in none of
    // the expected lines below.
    make(set, {{"id", "hidden"}, {"title", "Hidden"}, {"visible", false}});

    struct Case {
        const char* name;
        MenuTarget target;
        std::string shown;
    };
    // The set does not change between the cases, so they are independent of each other and may
    // stand in any order.
    const Case cases[] = {
        {"the page", page(), "Page All"},
        {"a selection", {.pageUrl = "https://example.com/", .selectionText = "word"}, "All Look up “word”"},
        {"a long selection",
         {.pageUrl = "https://example.com/", .selectionText = std::string(60, 'x')},
         "All Look up “" + std::string(50, 'x') + "…”"},
        {"a link", {.pageUrl = "https://example.com/", .linkUrl = "https://example.com/b.html"}, "Page All Link"},
        {"a link its patterns name", {.pageUrl = "https://example.com/", .linkUrl = "https://example.com/b.pdf"},
         "Page All Link PDF link"},
        {"an image", {.pageUrl = "https://example.com/", .srcUrl = "https://example.com/i.png", .mediaType = "image"},
         "Page All Image"},
        {"audio", {.pageUrl = "https://example.com/", .srcUrl = "https://example.com/s.ogg", .mediaType = "audio"},
         "Page All Video"},
        {"an editable field", {.pageUrl = "https://example.com/", .editable = true}, "Page All Edit"},
        {"a frame", {.pageUrl = "https://example.com/", .frameUrl = "https://example.net/inner"}, "All Frame"},
        // documentUrlPatterns look at the frame's document where the click was in a frame.
        {"a page its patterns name", page("https://www.example.org/x"), "Page All Org"},
        {"a frame its patterns name", {.pageUrl = "https://example.com/", .frameUrl = "https://a.example.org/"},
         "All Frame Org"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // EXPECT lets the loop go on after a mismatch, and the trace above names the case that
        // failed.
        EXPECT_EQ(describe(set.shown(test.target)), test.shown);
    }
}

// The menu of the extension's toolbar button shows the items made for the button (under
// each name the manifest versions give it) and those for every context, for the tab in front;
// no page's menu shows the button's items.
TEST(ExtensionContextMenus, TheButtonsMenuShowsItsOwnItemsUpToTheLimit) {
    ContextMenuSet set;
    make(set, {{"id", "page"}, {"title", "Page"}});
    make(set, {{"id", "action"}, {"title", "Action"}, {"contexts", {"action"}}});
    // One item may serve two places: it is in the button's menu through browser_action and in a
    // link's menu through link, and both are checked below.
    make(set, {{"id", "browser"}, {"title", "Browser"}, {"contexts", {"browser_action", "link"}}});
    make(set, {{"id", "pageAction"}, {"title", "PageAction"}, {"contexts", {"page_action"}}});
    make(set, {{"id", "all"}, {"title", "All"}, {"contexts", {"all"}}});
    make(set, {{"id", "sub"}, {"parentId", "action"}, {"title", "Sub"}, {"contexts", {"action"}}});
    // A child is filtered by its own contexts and also needs its parent. On the button this one
    // drops out of Action(Sub); on a page its contexts match, but Action is not shown there, so it
    // has nowhere to appear.
    make(set, {{"id", "subPage"}, {"parentId", "action"}, {"title", "SubPage"}, {"contexts", {"page"}}});
    make(set, {{"id", "org"}, {"title", "Org"}, {"contexts", {"action"}}, {"documentUrlPatterns", {"https://*.example.org/*"}}});
    // The launcher context is accepted by create, yet the item shows in none of the menus asked
    // for here.
    make(set, {{"id", "launcher"}, {"title", "Launcher"}, {"contexts", {"launcher"}}});

    const MenuTarget button{.pageUrl = "https://example.com/a", .action = true};
    EXPECT_EQ(describe(set.shown(button)), "Action(Sub) Browser PageAction All");
    // For the button, document patterns are compared with the address of the tab in front, which
    // is why Org joins the list here and not for example.com.
    EXPECT_EQ(describe(set.shown({.pageUrl = "https://www.example.org/", .action = true})),
              "Action(Sub) Browser PageAction All Org");
    EXPECT_EQ(describe(set.shown(page())), "Page All");
    EXPECT_EQ(describe(set.shown({.pageUrl = "https://example.com/", .linkUrl = "https://example.com/l"})),
              "Page Browser All");

    // The click tells no frame, and no page when no tab is in front.
    EXPECT_EQ(set.click("\"sub\"", button),
              json({{"menuItemId", "sub"}, {"parentMenuItemId", "action"}, {"editable", false}, {"pageUrl", "https://example.com/a"}}));
    // click takes the id as JSON text, so a string id carries its own quotes and cannot be
    // confused with a number. With no pageUrl in the target the key is left out of the answer, not
    // sent empty.
    EXPECT_EQ(set.click("\"all\"", MenuTarget{.action = true}), json({{"menuItemId", "all"}, {"editable", false}}));

    // Beyond the limit the extension is told of, what it made more stays out; separators
    // count for nothing and never end the list.
    ContextMenuSet many;
    for (int index = 1; index <= 8; ++index) {
        make(many, {{"id", index}, {"title", "Item " + std::to_string(index)}, {"contexts", {"action"}}});
        // One separator falls inside the limit and one right at its edge. The first shows between
        // Item 2 and Item 3. The second would follow Item 6 with nothing after it, so it is
        // dropped together with items 7 and 8.
        if (index == 2 || index == 6) make(many, {{"id", "sep" + std::to_string(index)}, {"type", "separator"}, {"contexts", {"action"}}});
    }
    EXPECT_EQ(describe(many.shown(button)), "Item 1 Item 2 - Item 3 Item 4 Item 5 Item 6");
}

TEST(ExtensionContextMenus, NestedItemsAreUpdatedMovedAndRemovedWithTheirChildren) {
    ContextMenuSet set;
    make(set, {{"id", "root"}, {"title", "Root"}});
    // The number 1 and the text "1" are made as siblings on purpose: if ids were compared as plain
    // text, the next line would be refused as a duplicate.
    make(set, {{"id", 1}, {"parentId", "root"}, {"title", "One"}});
    make(set, {{"id", "1"}, {"parentId", "root"}, {"title", "One as text"}});
    // The parent is named by the number, so Deep belongs below One and not below One as text.
    make(set, {{"id", "deep"}, {"parentId", 1}, {"title", "Deep"}});
    make(set, {{"id", "sep"}, {"parentId", "root"}, {"type", "separator"}});
    make(set, {{"id", "other"}, {"title", "Other"}});
    // The separator was made last below Root. Nothing follows it there, so it is not shown,
    // although it stays in the set.
    EXPECT_EQ(describe(set.shown(page())), "Root(One(Deep) One as text) Other");

    // A child whose contexts do not match stays out; a parent with none left is a plain item.
    ASSERT_TRUE(set.update("deep", {{"contexts", {"selection"}}}));
    EXPECT_EQ(describe(set.shown(page())), "Root(One One as text) Other");
    // One update may change several properties together. Here the item matches the page again,
    // moves from One to Other and gets a new title.
    ASSERT_TRUE(set.update("deep", {{"contexts", {"page"}}, {"parentId", "other"}, {"title", "Moved"}}));
    EXPECT_EQ(describe(set.shown(page())), "Root(One One as text) Other(Moved)");
    ASSERT_TRUE(set.update(1, {{"enabled", false}}));
    EXPECT_EQ(describe(set.shown(page())), "Root(~One One as text) Other(Moved)");

    struct Refused {
        const char* name;
        json id;
        json properties;
        std::string error;
    };
    // Every request here must fail and leave the tree as it was, since the later entries count on
    // the same tree. Deep now lies below Other, so putting Other below Deep would close a loop,
    // and Other cannot become a checkbox while it has a child.
    const Refused refused[] = {
        {"below itself", "root", {{"parentId", "root"}}, "Tried to create a cycle in menu"},
        {"below its own child", "other", {{"parentId", "deep"}}, "Tried to create a cycle in menu"},
        {"a parent that is not there", "deep", {{"parentId", "none"}}, "Cannot find menu item with id none"},
        {"an item that is not there", 7, {{"title", "x"}}, "Cannot find menu item with id 7"},
        {"below a separator", "deep", {{"parentId", "sep"}}, "Parent items must have type \"normal\""},
        {"a parent that stops being normal", "other", {{"type", "checkbox"}}, "Parent items must have type \"normal\""},
        {"a bad pattern", "other", {{"documentUrlPatterns", {"nowhere"}}}, "Invalid url pattern 'nowhere'"},
    };
    for (const Refused& test : refused) {
        SCOPED_TRACE(test.name);
        auto answer = set.update(test.id, test.properties);
        // ASSERT ends the test here if the update went through, so error() is not read from an
        // answer that holds none.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), test.error);
    }
    // The same line as before the refused updates: none of them was applied in part.
    EXPECT_EQ(describe(set.shown(page())), "Root(~One One as text) Other(Moved)");

    // Removing an item takes what is below it; 1 and "1" are two items.
    ASSERT_TRUE(set.remove("other"));
    // Deep went away together with Other, so asking for it again fails.
    ASSERT_FALSE(set.remove("deep"));
    ASSERT_TRUE(set.remove("1"));
    EXPECT_EQ(describe(set.shown(page())), "Root(~One)");
    // This takes the item with the number 1 and the hidden separator along, which is what leaves
    // the set empty.
    ASSERT_TRUE(set.remove("root"));
    EXPECT_TRUE(set.empty());
}

TEST(ExtensionContextMenus, CreateRefusesWhatCannotBeAnItem) {
    ContextMenuSet set;
    make(set, {{"id", "a"}, {"title", "A"}});
    // The separator is here to be named as a parent by one of the refused cases.
    make(set, {{"id", "sep"}, {"type", "separator"}});
    struct Refused {
        const char* name;
        json properties;
        std::string error;
    };
    // Each entry breaks one rule, and most use the same free id "b". That works because a refused
    // item does not take up its id. An id must be a whole number or a text, so 1.5 is turned away.
    const Refused refused[] = {
        {"a duplicate id", {{"id", "a"}, {"title", "Again"}}, "Cannot create item with duplicate id a"},
        {"no title", {{"id", "b"}}, "Title is required for all menu items but separators."},
        {"a checked normal item", {{"id", "b"}, {"title", "B"}, {"checked", true}},
         "Only items with type \"radio\" or \"checkbox\" can be checked"},
        {"an unknown type", {{"id", "b"}, {"title", "B"}, {"type", "button"}}, "Invalid value for 'type'."},
        {"an unknown context", {{"id", "b"}, {"title", "B"}, {"contexts", {"tab"}}}, "Invalid value for 'contexts': 'tab'."},
        {"a missing parent", {{"id", "b"}, {"title", "B"}, {"parentId", "none"}}, "Cannot find menu item with id none"},
        {"a separator as parent", {{"id", "b"}, {"title", "B"}, {"parentId", "sep"}}, "Parent items must have type \"normal\""},
        {"an id of another kind", {{"id", 1.5}, {"title", "B"}}, "Invalid value for 'id'."},
        {"a bad target pattern", {{"id", "b"}, {"title", "B"}, {"targetUrlPatterns", {"*"}}}, "Invalid url pattern '*'"},
    };
    for (const Refused& test : refused) {
        SCOPED_TRACE(test.name);
        auto answer = set.create(test.properties);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), test.error);
    }
    // Still the two items made at the start, so no refused item was added along with its error.
    EXPECT_EQ(set.items().size(), 2u);
}

TEST(ExtensionContextMenus, AClickTellsWhereItHappenedAndTurnsCheckableItemsOver) {
    ContextMenuSet set;
    // Every item here is made for all contexts, so the page, link and image targets below can
    // reach the same items and only the click details differ.
    make(set, {{"id", "parent"}, {"title", "Parent"}, {"contexts", {"all"}}});
    make(set, {{"id", "plain"}, {"parentId", "parent"}, {"title", "Plain"}, {"contexts", {"all"}}});
    make(set, {{"id", "check"}, {"parentId", "parent"}, {"type", "checkbox"}, {"title", "Check"}, {"contexts", {"all"}}});
    make(set, {{"id", "sep"}, {"parentId", "parent"}, {"type", "separator"}, {"contexts", {"all"}}});
    // The two radio items stand next to each other after the separator and form one group, in
    // which choosing one lets go of the other.
    make(set, {{"id", "r1"}, {"parentId", "parent"}, {"type", "radio"}, {"title", "R1"}, {"contexts", {"all"}}});
    make(set, {{"id", "r2"}, {"parentId", "parent"}, {"type", "radio"}, {"title", "R2"}, {"contexts", {"all"}}});
    make(set, {{"id", "off"}, {"parentId", "parent"}, {"title", "Off"}, {"enabled", false}, {"contexts", {"all"}}});
    // The first radio item of a group is chosen when none is.
    EXPECT_EQ(describe(set.shown(page())), "Parent(Plain [ ]Check - [x]R1 [ ]R2 ~Off)");

    const MenuTarget link{.pageUrl = "https://example.com/",
                          .frameUrl = "https://example.net/frame",
                          .linkUrl = "https://example.com/l",
                          .selectionText = "chosen words",
                          .editable = false};
    // The answer repeats just what the target holds. A plain item gets no wasChecked or checked,
    // and for a click in a frame the frame's address is given without a frameId.
    EXPECT_EQ(set.click("\"plain\"", link),
              json({{"menuItemId", "plain"},
                    {"parentMenuItemId", "parent"},
                    {"editable", false},
                    {"pageUrl", "https://example.com/"},
                    {"frameUrl", "https://example.net/frame"},
                    {"linkUrl", "https://example.com/l"},
                    {"selectionText", "chosen words"}}));
    const MenuTarget image{.pageUrl = "https://example.com/", .srcUrl = "https://example.com/i.png", .mediaType = "image"};
    // The click turns the checkbox over and reports both states, false before and true after.
    // Outside a frame the answer carries frameId 0.
    EXPECT_EQ(set.click("\"check\"", image),
              json({{"menuItemId", "check"},
                    {"parentMenuItemId", "parent"},
                    {"editable", false},
                    {"pageUrl", "https://example.com/"},
                    {"frameId", 0},
                    {"srcUrl", "https://example.com/i.png"},
                    {"mediaType", "image"},
                    {"wasChecked", false},
                    {"checked", true}}));
    auto r2 = set.click("\"r2\"", page());
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)["wasChecked"], false);
    EXPECT_EQ((*r2)["checked"], true);
    // The checkbox keeps the state its click gave it, while the radio click moved the mark from R1
    // to R2.
    EXPECT_EQ(describe(set.shown(page())), "Parent(Plain [x]Check - [ ]R1 [x]R2 ~Off)");
    // Choosing one by update lets go of the other too.
    ASSERT_TRUE(set.update("r1", {{"checked", true}}));
    EXPECT_EQ(describe(set.shown(page())), "Parent(Plain [x]Check - [x]R1 [ ]R2 ~Off)");
    // A disabled item is shown but cannot be clicked; it gives no answer, just like an id that is
    // not in the set.
    EXPECT_FALSE(set.click("\"off\"", page()));
    EXPECT_FALSE(set.click("\"gone\"", page()));
}

TEST(ExtensionContextMenus, WhatIsKeptComesBackAndIsReplacedWhenTheExtensionMakesItAgain) {
    ContextMenuSet set;
    make(set, {{"id", "b"}, {"title", "B"}});
    // This item fills both pattern lists and two contexts, so a property lost on the way through
    // JSON would show in the comparison below.
    make(set, {{"id", "a"}, {"title", "A %s"}, {"contexts", {"selection", "link"}}, {"targetUrlPatterns", {"https://*/*"}},
               {"documentUrlPatterns", {"https://example.com/*"}}});
    make(set, {{"id", 3}, {"parentId", "a"}, {"type", "checkbox"}, {"title", "C"}, {"checked", true}, {"contexts", {"all"}}});
    // A child moved below an item made after it is still read back below it.
    make(set, {{"id", "late"}, {"title", "Late"}});
    ASSERT_TRUE(set.update("b", {{"parentId", "late"}}));

    // Going through dump and parse tests the written text itself, not just the JSON object in
    // memory.
    ContextMenuSet read = ContextMenuSet::fromJson(json::parse(set.toJson().dump()));
    EXPECT_EQ(read.toJson(), set.toJson());
    const MenuTarget selection{.pageUrl = "https://example.com/", .selectionText = "x"};
    // The target patterns do not keep the item out here, although the click was on a selection and
    // there is no link to compare.
    EXPECT_EQ(describe(read.shown(selection)), "A x([x]C)");
    EXPECT_EQ(describe(read.shown(page("https://example.com/"))), "Late(B)");
    // The restored mark separates items read back from those made in this run, and it is what lets
    // create replace an item whose id is already taken.
    EXPECT_TRUE(std::ranges::all_of(read.items(), [](const auto& item) { return item.restored; }));

    // An extension that makes its items again when it starts replaces them in place; an item it
    // makes twice in one run is still refused.
    make(read, {{"id", "a"}, {"title", "A again %s"}, {"contexts", {"selection"}}});
    // The replaced item keeps its place and its child: C was not made again, yet it still stands
    // below it with its check.
    EXPECT_EQ(describe(read.shown(selection)), "A again x([x]C)");
    EXPECT_FALSE(read.create({{"id", "a"}, {"title", "Third"}}));

    // Entries that cannot be read are left out, with the items below them.
    ContextMenuSet damaged = ContextMenuSet::fromJson(
        json::array({{{"id", "ok"}, {"title", "OK"}}, {{"title", "no id"}}, 7,
                     {{"id", "orphan"}, {"title", "O"}, {"parentId", "missing"}},
                     {{"id", "bad"}, {"title", "Bad"}, {"type", "wheel"}},
                     {{"id", "child"}, {"title", "Child"}, {"parentId", "bad"}}}));
    EXPECT_EQ(describe(damaged.shown(page())), "OK");
    // Anything but a list, such as an object, is read as a set with no items.
    EXPECT_TRUE(ContextMenuSet::fromJson(json::object()).empty());
}

}  // namespace
}  // namespace qv::qx
