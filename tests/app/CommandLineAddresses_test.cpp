/*
 * Runs two plain functions over tables of input and expected result, with no application or
 * display started. commandLineArgument completes what reads as a typed web address and returns
 * other arguments unchanged; openableAddress returns an address only for the http, https and file
 * schemes.
 */
#include "app/QuorvelApp.hpp"

#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace qv {
namespace {

TEST(CommandLineAddresses, TypedAddressesAreCompletedAndEverythingElseIsLeftAlone) {
    test::TempDir folder;
    const std::string page = (folder.path() / "page.html").string();
    // The temporary stream closes at the end of this statement, so the page is on disk before the
    // cases run.
    std::ofstream(page) << "<p>local</p>";
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"HTTP://Example.com/", "HTTP://Example.com/"},
        {"file:///tmp/page.html", "file:///tmp/page.html"},
        // What the address bar would make of it, not a file in the current folder.
        {"example.com/path", "https://example.com/path"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"127.0.0.1:9000", "http://127.0.0.1:9000"},
        {page, page},
        {"--gapplication-service", "--gapplication-service"},
        {"", ""},
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(commandLineArgument(argument), expected) << argument;
}

TEST(CommandLineAddresses, OnlyWebPagesAndLocalFilesAreOpened) {
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/", true},
        {"http://127.0.0.1:8080/x", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"file:///home/me/page.html", true},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"about:blank", false},
        {"mailto:someone@example.com", false},
        {"ftp://example.com/file", false},
        {"example.com", false},
    };
    for (const auto& [address, opened] : cases) {
        EXPECT_EQ(openableAddress(address), opened ? std::optional<std::string>(address) : std::nullopt) << address;
    }
}

}  // namespace
}  // namespace qv
