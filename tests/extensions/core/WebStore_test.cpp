/*
 * Checks two string functions of the store: one reads an item's id out of a page address, the
 * other puts an id into the download address. Both take the settings as an argument, so a test can
 * change a host without touching the network. The first gives nothing when the address is not an
 * item page. The second still returns an address for a bad id, but leaves the id out.
 */
#include "extensions/core/WebStore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

const std::string kId = "abcdefghijklmnopabcdefghijklmnop";
// Also 32 letters from a to p, so it works as a valid id as well as an item name.
const std::string kNameLikeId = "ponmlkjihgfedcbaponmlkjihgfedcba";

TEST(WebStoreTest, ItemPagesGiveTheirStoreId) {
    const WebStoreSettings settings = WebStoreSettings::standard();
    struct Case {
        std::string address;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://chromewebstore.google.com/detail/dark-reader/" + kId, kId},
        {"https://chromewebstore.google.com/detail/" + kId, kId},
        {"https://chromewebstore.google.com/detail/dark-reader/" + kId + "?hl=en#reviews", kId},
        {"https://chromewebstore.google.com/detail//dark-reader//" + kId + "/", kId},
        {"https://CHROMEWEBSTORE.Google.COM:8443/detail/x/" + kId, kId},
        {"http://chromewebstore.google.com/detail/x/" + kId, kId},  // the scheme is not looked at
        {"https://chromewebstore.google.com/detail/x/%61" + kId.substr(1), kId},
        {"https://chromewebstore.google.com/detail/x%2F" + kId, kId},  // decoded before splitting
        // A name that is itself a valid id comes first.
        {"https://chromewebstore.google.com/detail/" + kNameLikeId + "/" + kId, kNameLikeId},
        {"https://chrome.google.com/webstore/detail/dark-reader/" + kId, kId},
        {"https://chrome.google.com/webstore/detail/" + kId, kId},
        // Not an item page.
        {"https://chromewebstore.google.com/" + kId, std::nullopt},
        {"https://chromewebstore.google.com/category/" + kId, std::nullopt},
        {"https://chromewebstore.google.com/detail/dark-reader", std::nullopt},
        {"https://chrome.google.com/detail/x/" + kId, std::nullopt},
        {"https://chrome.google.com/webstore/x/" + kId, std::nullopt},
        {"https://chromewebstore.google.com/webstore/detail/x/" + kId, std::nullopt},
        {"https://www.chromewebstore.google.com/detail/x/" + kId, std::nullopt},
        {"https://chromewebstore.google.com.example/detail/x/" + kId, std::nullopt},
        {"https://example.com/detail/x/" + kId, std::nullopt},
        // Ids that are not 32 letters "a" to "p".
        {"https://chromewebstore.google.com/detail/x/Abcdefghijklmnopabcdefghijklmnop", std::nullopt},
        {"https://chromewebstore.google.com/detail/x/1bcdefghijklmnopabcdefghijklmnop", std::nullopt},
        {"https://chromewebstore.google.com/detail/x/qbcdefghijklmnopabcdefghijklmnop", std::nullopt},
        {"https://chromewebstore.google.com/detail/x/" + kId + "a", std::nullopt},
        {"https://chromewebstore.google.com/detail/x/" + kId.substr(1), std::nullopt},
        // Not an address with a host.
        {"chromewebstore.google.com/detail/x/" + kId, std::nullopt},
        {"file:///detail/x/" + kId, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(webStoreExtensionId(c.address, settings), c.expected) << c.address;
}

TEST(WebStoreTest, HostsAreSettings) {
    WebStoreSettings settings = WebStoreSettings::standard();
    // Replaces the standard host instead of adding to it, so an item page on the public store no
    // longer counts.
    settings.storeHost = "127.0.0.1";
    EXPECT_EQ(webStoreExtensionId("http://127.0.0.1:8123/detail/x/" + kId, settings), kId);
    EXPECT_EQ(webStoreExtensionId("https://chromewebstore.google.com/detail/x/" + kId, settings), std::nullopt);
}

TEST(WebStoreTest, DownloadAddressCarriesOnlyValidIds) {
    const WebStoreSettings settings = WebStoreSettings::standard();
    EXPECT_EQ(webStoreDownloadURL(kId, settings),
              "https://clients2.google.com/service/update2/crx?response=redirect&prodversion=999.0"
              "&acceptformat=crx2,crx3&x=id%3D" + kId + "%26uc");
    // None of these reach the address, which keeps an empty id. The third has the right length but
    // ends in q, and x%26y would become a parameter of its own once decoded.
    for (const char* bad : {"", "../../etc", "abcdefghijklmnopabcdefghijklmnoq", "x%26y"})
        EXPECT_EQ(webStoreDownloadURL(bad, settings),
                  "https://clients2.google.com/service/update2/crx?response=redirect&prodversion=999.0"
                  "&acceptformat=crx2,crx3&x=id%3D%26uc")
            << bad;
}

}  // namespace
}  // namespace qv
