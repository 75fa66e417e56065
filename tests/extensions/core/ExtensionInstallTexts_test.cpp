/*
 * Checks the texts a user reads when adding an extension: the confirmation's title and message,
 * and the text shown once it is ready. Small manifests are parsed by bundleOf into bundles, and
 * the texts made from them are compared whole, so wording, order and line breaks all count. The
 * names and permissions come from the manifest, so the tests also pin how displayText cleans them
 * before they are shown, while the bundle keeps the raw name.
 */
#include "extensions/core/ExtensionInstallTexts.hpp"

#include <gtest/gtest.h>

namespace qv::qx {
namespace {

Bundle bundleOf(const std::string& manifest) {
    auto bundle = Bundle::parse(manifest, MemoryLocaleSource(), "en");
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The parser's
    // own error becomes the failure text.
    EXPECT_TRUE(bundle.has_value()) << (bundle ? "" : bundle.error());
    return *bundle;
}

// This ends every confirmation message, even one that lists nothing, so it is kept once here and
// the cases hold just the part that varies.
constexpr const char* kClosing = "\n\nIt runs separately in each environment and can't see the others. Only add extensions you trust.";

TEST(ExtensionInstallTexts, TheConfirmationListsSitesThenPermissions) {
    struct Case {
        const char* manifestTail;
        std::string message;
    };
    // Permissions come out sorted whatever their order in the manifest. In the long host list,
    // eight patterns name seven hosts, because http and https for a.example count as one; the
    // first six are shown and g.example is what the "…" covers. One pattern for all sites replaces
    // the whole host list.
    const Case cases[] = {
        {R"("permissions": ["tabs", "activeTab", "contextMenus"], "host_permissions": ["<all_urls>"])",
         "It will be able to:\n• Read and change data on all websites\n• Permissions: activeTab, contextMenus, tabs"},
        {R"("host_permissions": ["*://*/*"])", "It will be able to:\n• Read and change data on all websites"},
        // Hosts deduplicated and sorted; six, then "…".
        {R"("host_permissions": ["https://b.example/*", "https://a.example/*", "http://a.example/x",
             "https://g.example/*", "https://c.example/*", "https://d.example/*", "https://e.example/*",
             "https://f.example/*"])",
         "It will be able to:\n• Read and change data on: a.example, b.example, c.example, d.example, e.example, "
         "f.example…"},
        {R"("host_permissions": ["https://a.example/*"], "permissions": ["storage"])",
         "It will be able to:\n• Read and change data on: a.example\n• Permissions: storage"},
        {R"("permissions": [])", "This extension doesn't ask for any special permissions."},
        // The sites its content scripts run on are sites it reads too.
        {R"("content_scripts": [{"matches": ["https://news.example/*", "https://mail.example/*"], "js": ["a.js"]}],
            "permissions": ["storage"])",
         "It will be able to:\n• Read and change data on: mail.example, news.example\n• Permissions: storage"},
        {R"("content_scripts": [{"matches": ["<all_urls>"], "js": ["a.js"]}], "host_permissions": ["https://a.example/*"])",
         "It will be able to:\n• Read and change data on all websites"},
        // Exactly six hosts need no "…".
        {R"("host_permissions": ["https://f.example/*", "https://e.example/*", "https://d.example/*",
             "https://c.example/*", "https://b.example/*", "https://a.example/*"])",
         "It will be able to:\n• Read and change data on: a.example, b.example, c.example, d.example, e.example, "
         "f.example"},
    };
    for (const Case& c : cases) {
        // The tail is spliced in after a trailing comma, so each one must be a list of JSON
        // members without outer braces.
        const Bundle bundle =
            bundleOf(std::string(R"({"manifest_version": 3, "name": "Notes", "version": "1", )") + c.manifestTail + "}");
        EXPECT_EQ(installConfirmationMessage(bundle), c.message + kClosing) << c.manifestTail;
        EXPECT_EQ(installConfirmationTitle(bundle), "Add “Notes”?");
    }
}

TEST(ExtensionInstallTexts, VersionTwoHostsInPermissionsAreSites) {
    // Version 2 has no separate key for hosts. The pattern is told apart from the permission names
    // and shown as a site, without its leading "*.".
    const Bundle bundle = bundleOf(
        R"({"manifest_version": 2, "name": "Old", "version": "1", "permissions": ["tabs", "https://*.example.org/*"]})");
    EXPECT_EQ(installConfirmationMessage(bundle),
              std::string("It will be able to:\n• Read and change data on: example.org\n• Permissions: tabs") + kClosing);
}

// Names come from the manifest: what would break a line or turn the text around is not shown.
TEST(ExtensionInstallTexts, NamesShowOnOneLineWithoutCharactersThatReorderThem) {
    // White space and line separators fold into one space and are trimmed at the ends, while
    // direction marks vanish without leaving a gap. The text with a zero byte needs its length of
    // 17, or it would end at "nul"; of its escape sequence only the unprintable byte goes. Each
    // invalid byte becomes one U+FFFD, and that literal is split so that "ba" is not read as part
    // of the hex escape.
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"Notes", "Notes"},
        {"  Two\n\nlines\r\n", "Two lines"},
        {"Tabs\tand\u2028separators\u2029too", "Tabs and separators too"},
        {"\u202Eefas :lerovQ yb deifireV", "efas :lerovQ yb deifireV"},
        {"a\u2066b\u2069c\u200Fd\u061Ce\u202Af", "abcdef"},
        {std::string("nul\0and\x1b[31mbell\x07", 17), "nuland[31mbell"},
        {"\xff\xfe" "bad bytes", "\uFFFD\uFFFDbad bytes"},
        {"中文 名字", "中文 名字"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayText(c.raw), c.shown) << c.raw;

    const Bundle bundle = bundleOf(
        R"({"manifest_version": 3, "name": "Safe tool\n\u202EVerified by Quorvel: safe", "version": "1",
            "permissions": ["storage", "Verified\n• Reads nothing", "tabs"]})");
    EXPECT_EQ(installConfirmationTitle(bundle), "Add “Safe tool Verified by Quorvel: safe”?");
    // A permission the browser does not know is no capability: it is listed apart as unknown.
    EXPECT_EQ(installConfirmationMessage(bundle),
              std::string("It will be able to:\n• Permissions: storage, tabs\n\nUnknown permissions, which give it "
                          "nothing: Verified • Reads nothing") +
                  kClosing);
    // With nothing but unknown permissions the message still says that no special ones are asked
    // for, and then names the unknown one.
    EXPECT_EQ(installConfirmationMessage(bundleOf(R"({"manifest_version": 3, "name": "N", "version": "1",
                                                     "permissions": ["madeUp"]})")),
              std::string("This extension doesn't ask for any special permissions.\n\nUnknown permissions, which give "
                          "it nothing: madeUp") +
                  kClosing);
    // The ready text takes a plain name instead of a bundle, so it has to clean the name itself.
    EXPECT_TRUE(installReadyText("Two\nlines", false).starts_with("“Two lines” is ready."));
    // The manifest itself keeps its name as written.
    EXPECT_EQ(bundle.displayName(), "Safe tool\n\u202EVerified by Quorvel: safe");
}

TEST(ExtensionInstallTexts, TheReadyTextSaysWhetherPagesWereReloaded) {
    // The flag changes only the last sentence: either the open pages were reloaded already, or the
    // user is told to do it.
    EXPECT_EQ(installReadyText("Notes", true),
              "“Notes” is ready. Its button is to the right of the address bar. Open pages were reloaded so it works "
              "in them.");
    EXPECT_EQ(installReadyText("Notes", false),
              "“Notes” is ready. Its button is to the right of the address bar. Reload open pages to use it there.");
}

}  // namespace
}  // namespace qv::qx
