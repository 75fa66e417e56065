/*
 * Checks which clicks chooseNavigation sends to a new tab and whether that tab comes to the front.
 * Each row of one table describes a click and its address, and the choice is compared with the
 * row's last two values.
 */
#include "web/NavigationPolicy.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(NavigationPolicyTest, OnlyMiddleOrControlClicksOnWebLinksOpenANewTab) {
    struct Case {
        bool link;
        unsigned button;
        bool control;
        bool shift;
        const char* address;
        NavigationChoice::Kind kind;
        bool activate;
    };
    using enum NavigationChoice::Kind;
    // Shift never opens a tab by itself: button 1 with shift is allowed as usual, while shift
    // added to control or to button 2 turns `activate` on. The upper-case HTTPS row needs a scheme
    // check that ignores case, and httpx one that compares the whole scheme.
    const Case cases[] = {
        {true, 2, false, false, "https://example.com/a", openInNewTab, false},
        {true, 1, true, false, "http://example.com/a", openInNewTab, false},
        {true, 1, true, true, "https://example.com/a", openInNewTab, true},
        {true, 2, false, true, "HTTPS://example.com/a", openInNewTab, true},
        {true, 1, false, false, "https://example.com/a", allow, false},
        {true, 1, false, true, "https://example.com/a", allow, false},
        {true, 3, false, false, "https://example.com/a", allow, false},
        {true, 1, true, false, "mailto:someone@example.com", allow, false},
        {true, 2, false, false, "file:///etc/hosts", allow, false},
        {true, 2, false, false, "javascript:alert(1)", allow, false},
        {true, 2, false, false, "httpx://example.com/", allow, false},
        {false, 2, true, false, "https://example.com/form", allow, false},  // a form, a reload, a script
    };
    for (const Case& c : cases) {
        const auto choice = chooseNavigation({c.link, c.button, c.control, c.shift, c.address});
        EXPECT_EQ(choice.kind, c.kind) << c.address << " button " << c.button << " ctrl " << c.control;
        // For `allow` there is no new tab, so the flag is not compared.
        if (c.kind == openInNewTab) {
            EXPECT_EQ(choice.activateNewTab, c.activate) << c.address;
        }
    }
}

}  // namespace
}  // namespace qv
