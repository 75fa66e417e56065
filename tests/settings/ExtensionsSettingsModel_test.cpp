/*
 * Checks the text, flags and choices a settings row takes from an installed extension's record,
 * then the guide address, the store link and the reorder hint shown around the list. Nothing here
 * opens a window: plain values go into the model functions and the results are compared. The table
 * cases stream their description or input on a failure, since several expectations share one loop.
 */
#include "settings/ExtensionsSettingsModel.hpp"

#include "extensions/core/WebStore.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

qx::Bundle bundleOf(const std::string& manifest) {
    // The locale source is empty, so the manifests in these tests spell out their names instead of
    // pointing to translated messages.
    auto bundle = qx::Bundle::parse(manifest, qx::MemoryLocaleSource(), "en");
    EXPECT_TRUE(bundle.has_value());
    return *bundle;
}

TEST(ExtensionRowModel, ShowsTheRecordWithItsErrorOrDescription) {
    const qx::Bundle withOptions = bundleOf(R"({"manifest_version": 3, "name": "Notes", "version": "1",
        "description": "Takes notes", "options_page": "options.html", "icons": {"16": "s.png", "48": "l.png"}})");
    const qx::Bundle plain = bundleOf(R"({"manifest_version": 3, "name": "Plain", "version": "1"})");
    BrowserEnvironment work, home;
    work.name = "Work";
    home.name = "Home";
    // The expected environment names follow this order, not the order of the loaded ids: the first
    // case passes home before work and still expects Work, Home.
    const std::vector<BrowserEnvironment> environments{work, home};

    struct Case {
        const char* what;
        std::optional<bool> pinned;
        bool enabled;
        const qx::Bundle* bundle;
        std::optional<std::string> error;
        std::vector<Uuid> loadedIn;
        // expected
        std::string detail;
        bool isError;
        bool showsPin;
        std::string tooltip;
        // The path chosen from the manifest's icons. With sizes 16 and 48 on offer the row takes
        // l.png, the larger one, and an empty path stands for the puzzle icon.
        std::string icon;
        bool options;
        std::vector<std::string> optionNames;
    };
    const Case cases[] = {
        {"no pin state counts as pinned", std::nullopt, true, &withOptions, std::nullopt, {home.id, work.id},
         "Takes notes", false, true, "Hide from Toolbar", "l.png", true, {"Work", "Home"}},
        {"unpinned, loaded in the second only", false, true, &withOptions, std::nullopt, {home.id},
         "Takes notes", false, false, "Show in Toolbar", "l.png", true, {"Home"}},
        {"an error hides the description", true, true, &withOptions, "It broke", {work.id},
         "It broke", true, true, "Hide from Toolbar", "l.png", true, {"Work"}},
        {"disabled: options loaded nowhere", true, false, &withOptions, std::nullopt, {},
         "Takes notes", false, true, "Hide from Toolbar", "l.png", true, {}},
        {"not loaded: puzzle icon, no options", true, true, nullptr, "Missing manifest", {},
         "Missing manifest", true, true, "Hide from Toolbar", "", false, {}},
        {"no description, no options page", true, true, &plain, std::nullopt, {work.id},
         "", false, true, "Hide from Toolbar", "", false, {}},
    };
    for (const Case& c : cases) {
        // The stored name differs from the names in both manifests, so a row that read its name
        // from the bundle would fail. The version is empty where there is no bundle, and the row
        // must pass that on unchanged.
        InstalledExtension record{Uuid::random(), "Stored name", c.bundle ? "1.0" : "", c.enabled, Date::now(), "X",
                                  c.pinned, std::nullopt};
        const ExtensionRowModel row = extensionRowModel(record, c.bundle, c.error, c.loadedIn, environments);
        EXPECT_EQ(row.name, "Stored name") << c.what;
        EXPECT_EQ(row.version, record.version) << c.what;
        EXPECT_EQ(row.detail, c.detail) << c.what;
        EXPECT_EQ(row.detailIsError, c.isError) << c.what;
        EXPECT_EQ(row.pinned, c.showsPin) << c.what;
        EXPECT_EQ(row.pinTooltip, c.tooltip) << c.what;
        EXPECT_EQ(row.iconPath, c.icon) << c.what;
        EXPECT_EQ(row.enabled, c.enabled) << c.what;
        EXPECT_EQ(row.hasOptionsPage, c.options) << c.what;
        std::vector<std::string> names;
        for (const auto& [_, name] : row.optionEnvironments) names.push_back(name);
        EXPECT_EQ(names, c.optionNames) << c.what;
    }
}

TEST(ExtensionsPane, TheGuideAddressCarriesOnlyFromApp) {
    struct Case {
        std::string page, expected;
    };
    // The page's own query is dropped whole, so lang=zh goes too. A port and a fragment survive,
    // with the new query placed before the "#", and text that is no address comes back as it was.
    const Case cases[] = {
        {"https://quorvel.example/extensions/", "https://quorvel.example/extensions/?from=app"},
        {"https://quorvel.example/extensions/?lang=zh&from=web", "https://quorvel.example/extensions/?from=app"},
        {"http://127.0.0.1:8080/zh/extensions/#top", "http://127.0.0.1:8080/zh/extensions/?from=app#top"},
        {"not an address", "not an address"},
    };
    for (const Case& c : cases) EXPECT_EQ(extensionsGuideURL(c.page), c.expected) << c.page;
}

TEST(ExtensionsPane, TheStoreLinkOpensTheHostWhoseItemPagesGetTheBanner) {
    // The item page is built from the store link itself, so the link and the code that recognises
    // item pages have to agree on the host. The address must end in a slash for this joining to
    // work.
    const std::optional<std::string> id = webStoreExtensionId(
        webStoreHomeURL() + "detail/x/abcdefghijklmnopabcdefghijklmnop", WebStoreSettings::standard());
    EXPECT_EQ(id, "abcdefghijklmnopabcdefghijklmnop") << webStoreHomeURL();
    EXPECT_TRUE(webStoreHomeURL().starts_with("https://")) << webStoreHomeURL();
}

TEST(ExtensionsPane, TheReorderHintQuotesTheToolbarLimit) {
    // Looks for the number in its brackets and leaves the rest of the sentence free to change.
    EXPECT_NE(extensionsPaneTexts().reorderHint.find("(up to 4)"), std::string::npos);
}

}  // namespace
}  // namespace qv
