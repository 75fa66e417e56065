/*
 * Checks how browser bookmark exports become folders of links, from HTML text or from a file on
 * disk. Parsing cases flatten the folders into one text, so order, nesting, titles and addresses
 * are compared together. Other cases probe the decoding of character references and invalid UTF-8,
 * the caps on depth, folder count and title length, and running time on large input. The file
 * tests read through a function that returns folders and an error text, and work in a temporary
 * directory created and removed around each test.
 */
#include "backup/BookmarkImport.hpp"

#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace qv {
namespace {

// One line per folder ("T " for a toolbar folder, the path joined by " > "), then one indented
// line per link, so a whole parse compares as one readable text.
std::string describe(const std::vector<ImportedBookmarkFolder>& folders) {
    // Folders keep the order in which the parser returned them. Links outside any folder have an
    // empty path, so their group prints as "- " with nothing behind it.
    std::string out;
    for (const auto& folder : folders) {
        out += folder.isToolbar ? "T " : "- ";
        // The separator goes in front of every part but the first: {"Work", "Docs"} prints as
        // "Work > Docs".
        for (std::size_t i = 0; i < folder.path.size(); ++i) out += (i ? " > " : "") + folder.path[i];
        out += "\n";
        for (const auto& bookmark : folder.bookmarks) out += "  " + bookmark.title + " = " + bookmark.url + "\n";
    }
    return out;
}

std::string parsed(std::string_view html) { return describe(parseBookmarksHTML(html)); }

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "backup" / "fixtures" / "bookmarks" / name;
}

// A missing file gives an empty string, which then fails against the expected text of the case.
std::string readFixture(const char* name) {
    std::ifstream in(fixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BookmarkImport, ToolbarFoldersComeFirstAndSubFoldersStandApart) {
    const char* html = R"(<DL><p>
<DT><A HREF="https://one.example/">One</A>
<DT><A HREF="https://two.example/">Two</A>
<DT><H3>Work</H3>
<DL><p>
  <DT><A HREF="https://work.example/">Work site</A>
  <DT><H3>Docs</H3>
  <DL><p><DT><A HREF="https://docs.example/">Docs site</A></DL><p>
</DL><p>
<DT><H3 PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
<DL><p>
  <DT><A HREF="https://bar1.example/">Bar 1</A>
  <DT><H3>News</H3>
  <DL><p><DT><A HREF="https://news.example/">News site</A></DL><p>
  <DT><A HREF="https://bar2.example/">Bar 2</A>
</DL><p>
</DL><p>)";
    // Toolbar folders move ahead of the others although they come last in the markup. Bar 1 and
    // Bar 2 stay in one folder despite the sub-folder between them, and links of a sub-folder do
    // not count towards its parent.
    EXPECT_EQ(parsed(html),
              "T Bookmarks bar\n  Bar 1 = https://bar1.example/\n  Bar 2 = https://bar2.example/\n"
              "T Bookmarks bar > News\n  News site = https://news.example/\n"
              "- \n  One = https://one.example/\n  Two = https://two.example/\n"
              "- Work\n  Work site = https://work.example/\n"
              "- Work > Docs\n  Docs site = https://docs.example/\n");
    const auto folders = parseBookmarksHTML(html);
    // The key joins the titles with the control character 1F, not with the " > " that `describe`
    // prints. The group outside any folder has the empty key.
    EXPECT_EQ(folders[1].key(), "Bookmarks bar\x1fNews");
    EXPECT_EQ(folders[2].key(), "");
}

// The exports of the major browsers, written in each one's own dialect: Chrome and Edge mark the
// toolbar folder and add dates and data: icons, Firefox adds place: queries, descriptions (DD),
// separators (HR) and a second marked folder kind, Safari writes headings outside any list.
TEST(BookmarkImport, ReadsTheExportsOfTheMajorBrowsers) {
    struct Case {
        const char* file;
        const char* expected;
    };
    // Groups without a folder appear where their links occur: last in the Safari file, but ahead
    // of the ordinary folders in the test above. Only a folder marked as the toolbar gets the "T";
    // other headings stay ordinary folders.
    const Case cases[] = {
        {"chrome.html",
         "T Bookmarks bar\n  Mail = https://mail.example.com/\n"
         "T Bookmarks bar > News\n  Today's News = https://news.example.org/today?lang=en&page=1\n"
         "- Other bookmarks\n  Wiki = http://wiki.example.net/Main_Page\n"},
        {"firefox.html",
         "T Bookmarks Toolbar\n  Docs & Guides = https://dev.example.io/docs\n"
         "- Mozilla Firefox\n  Get Help = https://support.example.com/products/firefox\n"
         "  About Us = https://www.example.com/about/\n"
         "- Other Bookmarks\n  Shop = https://shop.example.com/\n"},
        {"safari.html",
         "- Favorites\n  Example = https://www.example.com/\n  Maps = https://maps.example.com/\n"
         "- Reading List\n  A Long Read = https://blog.example.com/post/1\n"
         "- \n  Top Level = https://top.example.com/\n"},
        {"edge.html",
         "T Favorites bar\n  Office = https://office.example.com/\n  Bücher = https://xn--bcher-kva.example/\n"
         "- 工作\n  日历 = https://calendar.example.com/week\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(readFixture(c.file)), c.expected) << c.file;
}

TEST(BookmarkImport, KeepsOnlyHttpAndHttpsAddressesWithAHost) {
    struct Case {
        const char* href;
        bool kept;
    };
    const Case cases[] = {
        {"https://ok.example/", true},
        {"HTTP://Upper.Example/", true},
        {"  https://spaced.example/  ", true},
        {"javascript:alert(document.cookie)", false},
        {"JavaScript:void(0)", false},
        {"place:sort=8&maxResults=10", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"ftp://files.example/", false},
        {"http:///no-host", false},
        {"http://", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::string html = std::string("<DL><DT><A HREF=\"") + c.href + "\">x</A></DL>";
        // Each text holds one link, and a folder left without links is not returned, so the folder
        // count tells whether the link was kept.
        EXPECT_EQ(parseBookmarksHTML(html).size(), c.kept ? 1u : 0u) << c.href;
    }
}

TEST(BookmarkImport, DecodesCharacterReferences) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    // Names match in any letter case and numbers may carry a plus sign. Surrogates, values above
    // 10FFFF and 2^32, which would wrap to 0 in 32 bits, stay as written. In "AT&T &amp; Co" the
    // first "&" claims everything up to the semicolon as one unknown name, so nothing is decoded.
    // In "AT&T and &amp;" that stretch is too long for a reference, so the first "&" is plain text
    // and the second one decodes. Decoded output is not scanned again: "&amp;lt;" gives "&lt;".
    const Case cases[] = {
        {"A &amp; B", "A & B"},
        {"&AMP; &Lt; &GT; &quot; &apos;", "& < > \" '"},
        {"&nbsp;x&nbsp;", " x "},
        {"&#65;&#x42;&#X43;&#+68;&#x+45;", "ABCDE"},
        {"&#x4E2D;&#128512;", "中😀"},
        {"&#xD800; &#; &#x; &bogus; &#x110000; &#4294967296;", "&#xD800; &#; &#x; &bogus; &#x110000; &#4294967296;"},
        {"&#12a;", "&#12a;"},
        {"AT&T &amp; Co", "AT&T &amp; Co"},
        {"AT&T and &amp;", "AT&T and &"},
        {"&amp;lt;", "&lt;"},
        {"no reference & here", "no reference & here"},
        {"trailing &", "trailing &"},
        {"&中文中文中文中文中;", "&中文中文中文中文中;"},  // within 10 characters though 27 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(decodeHTMLEntities(c.text), c.decoded) << c.text;
}

// Decoding first would turn "&lt;b&gt;" into a tag and strip it, leaving "x bold". Blanks at both
// ends are trimmed after decoding, including those from "&nbsp;". A link with an empty title is
// kept, hence the three spaces in front of its "=".
TEST(BookmarkImport, TitlesLoseTagsBeforeReferencesAreDecoded) {
    EXPECT_EQ(parsed("<DL><DT><H3> A &amp; <i>B</i> </H3><DL>"
                     "<DT><A HREF='https://a.example/'>&lt;b&gt;x&lt;/b&gt; <b>bold</b></A>"
                     "<DT><A HREF='https://b.example/'>&nbsp;Title&nbsp;</A>"
                     "<DT><A HREF='https://c.example/'></A></DL></DL>"),
              "- A & B\n  <b>x</b> bold = https://a.example/\n  Title = https://b.example/\n   = https://c.example/\n");
}

TEST(BookmarkImport, StructureQuirks) {
    struct Case {
        const char* name;
        const char* html;
        const char* expected;
    };
    // A heading only waits for the next list, which then becomes its folder. A link in between
    // discards the heading, yet the list still opens, so its links join the group outside. A
    // link's title runs to the first closing tag and loses the tags inside it, which is how
    // "first" and "second" merge under the first address. Addresses are compared as exact text, so
    // a final slash or a capital in the host makes a new one.
    const Case cases[] = {
        {"an address counts once, first folder wins; slash and host case make new ones",
         "<DL><DT><H3>A</H3><DL><DT><A HREF=\"https://x.example/p\">1</A></DL>"
         "<DT><H3>B</H3><DL><DT><A HREF=\"https://x.example/p\">2</A><DT><A HREF=\"https://x.example/p/\">3</A>"
         "<DT><A HREF=\"https://X.example/p\">4</A></DL></DL>",
         "- A\n  1 = https://x.example/p\n- B\n  3 = https://x.example/p/\n  4 = https://X.example/p\n"},
        {"empty headings are named with a dash and same-named siblings merge",
         "<DL><DT><H3> </H3><DL><DT><A HREF=\"https://1.example/\">1</A></DL>"
         "<DT><H3></H3><DL><DT><A HREF=\"https://2.example/\">2</A></DL>"
         "<DT><H3>S</H3><DL><DT><A HREF=\"https://3.example/\">3</A></DL>"
         "<DT><H3>S</H3><DL><DT><A HREF=\"https://4.example/\">4</A></DL></DL>",
         "- \u2014\n  1 = https://1.example/\n  2 = https://2.example/\n- S\n  3 = https://3.example/\n  4 = https://4.example/\n"},
        {"a folder whose links are all dropped does not appear",
         "<DL><DT><H3>Scripts</H3><DL><DT><A HREF=\"javascript:x()\">x</A></DL></DL>", ""},
        {"lower-case attribute, single quotes; an unquoted address is skipped",
         "<dl><dt><a href='https://single.example/'>s</a><dt><A HREF=https://bare.example/>b</A></dl>",
         "- \n  s = https://single.example/\n"},
        {"a > inside the address ends the attribute text, and an A without attributes is skipped",
         "<DL><DT><A HREF=\"https://gt.example/?a>b\">g</A><DT><A>plain</A></DL>", ""},
        {"a link between a heading and its list clears the heading",
         "<DL><DT><H3>Lost</H3><DT><A HREF=\"https://a.example/\">a</A><DL><DT><A HREF=\"https://b.example/\">b</A></DL></DL>",
         "- \n  a = https://a.example/\n  b = https://b.example/\n"},
        {"surplus closing lists are ignored and missing ones are not needed",
         "</DL></DL><DL><DT><H3>F</H3><DL><DT><A HREF=\"https://a.example/\">a</A>", "- F\n  a = https://a.example/\n"},
        {"tag names in any letter case, closing tags with white space",
         "<dl><dt><h3>Low</H3 ><DL><dt><a HREF=\"https://a.example/\">a</A\n></dl></DL>", "- Low\n  a = https://a.example/\n"},
        {"a sub-folder of the toolbar folder is a toolbar folder too",
         "<DL><DT><A HREF=\"https://out.example/\">o</A><DT><H3 personal_toolbar_folder=\"TRUE\">Bar</H3><DL>"
         "<DT><H3>Sub</H3><DL><DT><A HREF=\"https://sub.example/\">s</A></DL></DL></DL>",
         "T Bar > Sub\n  s = https://sub.example/\n- \n  o = https://out.example/\n"},
        {"unterminated tags match nothing",
         "<DL><DT><H3>Never closed<DL><DT><A HREF=\"https://a.example/\">never closed<DT><A HREF=\"https://b.example/", ""},
        {"an unclosed link swallows the next one up to the first closing tag",
         "<DL><DT><A HREF=\"https://a.example/\">first<DT><A HREF=\"https://b.example/\">second</A></DL>",
         "- \n  firstsecond = https://a.example/\n"},
        {"look-alike tags are not tags",
         "<DLX><ABBR HREF=\"https://abbr.example/\">x</ABBR><H30>y</H30><A HREF=\"https://a.example/\">a</A>",
         "- \n  a = https://a.example/\n"},
        {"data: icons are ignored", "<DL><DT><A ICON=\"data:image/png;base64,AAAA\" HREF=\"https://i.example/\">i</A></DL>",
         "- \n  i = https://i.example/\n"},
        {"empty text", "", ""},
        {"text without links", "<html><body><h1>Hello</h1><p>Nothing here</p></body></html>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.html), c.expected) << c.name;

    // A NUL byte is text like any other.
    const char nul[] = "<DL><DT><A HREF=\"https://nul.example/\">a\0b</A></DL>";
    // Passing this as a C string would stop at the NUL. The size of the array minus one leaves out
    // only the terminator and keeps the byte inside.
    const char nulExpected[] = "- \n  a\0b = https://nul.example/\n";
    EXPECT_EQ(parsed(std::string_view(nul, sizeof nul - 1)), std::string(nulExpected, sizeof nulExpected - 1));
}

TEST(BookmarkImport, DeepNestingIsCappedAndManyFoldersFallBackToTheOuterGroup) {
    std::string deep;
    // Opens 100,000 nested lists and closes none, which would strain a parser that recurses per
    // level.
    for (int i = 0; i < 100000; ++i) deep += "<DT><H3>f</H3><DL>";
    deep += "<DT><A HREF=\"https://deep.example/\">deep</A>";
    auto folders = parseBookmarksHTML(deep);
    ASSERT_EQ(folders.size(), 1u);
    // Levels beyond the cap add nothing to the path, but the link inside them is still kept.
    EXPECT_EQ(folders[0].path.size(), bookmark_import::kMaxFolderDepth);

    std::string wide = "<DL>";
    // The `<=` makes one folder more than the cap. Each address carries the number, as a repeated
    // one would be dropped as a duplicate.
    for (std::size_t i = 0; i <= bookmark_import::kMaxFolders; ++i)
        wide += "<DT><H3>f" + std::to_string(i) + "</H3><DL><DT><A HREF=\"https://w.example/" + std::to_string(i) +
                "\">w</A></DL>";
    folders = parseBookmarksHTML(wide);
    // The capped number of named folders plus one group with an empty path, which takes the single
    // link of the surplus folder.
    ASSERT_EQ(folders.size(), bookmark_import::kMaxFolders + 1);
    EXPECT_TRUE(folders.back().path.empty());
    EXPECT_EQ(folders.back().bookmarks.size(), 1u);

    // The title is 5,000 one-byte letters and a three-byte character, 5,003 bytes in all. The cut
    // falls within the letters, so only those remain.
    const std::string longTitle = "<DL><DT><H3>" + std::string(5000, 'x') + "\xe4\xb8\xad</H3><DL>"
                                  "<DT><A HREF=\"https://t.example/\">t</A></DL></DL>";
    folders = parseBookmarksHTML(longTitle);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].path[0], std::string(bookmark_import::kMaxFolderTitleBytes, 'x'));
}

// Inputs that make a backtracking scanner, or one that searches again from every "<", take
// quadratic time: on text this size such a scanner would not finish within the test's limit.
TEST(BookmarkImport, HostileInputsAreReadInOnePass) {
    // 8 << 20 is 8,388,608 bytes.
    const std::size_t size = 8u << 20;
    // No piece, however often repeated, forms a complete link: each lacks a closing tag, an
    // address or the end of its own tag. The parser has to reach the end of the text before it can
    // know that.
    const std::string pieces[] = {"<a ", "<A HREF=\"", "<h3>", "<DL", "</a", "&#x", "<a href='x'>", "<<<>"};
    for (const auto& piece : pieces) {
        std::string text;
        // The loop stops at the first length that reaches `size`, so it overshoots by less than
        // one piece.
        text.reserve(size + piece.size());
        while (text.size() < size) text += piece;
        EXPECT_TRUE(parseBookmarksHTML(text).empty()) << piece;
    }
    // One link closed only at the very end, after megabytes of look-alike tags and quotes; its
    // attribute text ends at the first ">", so its first address stands.
    std::string swallowed = "<A HREF=\"https://a.example/\" ";
    while (swallowed.size() < size) swallowed += "HREF=\"<a <b>";
    swallowed += "\">t</A>";
    EXPECT_EQ(parseBookmarksHTML(swallowed).size(), 1u);
}

TEST(BookmarkImport, DecodesInvalidUtf8WithReplacementCharacters) {
    // Every invalid byte gets its own replacement character, so two bad bytes give two.
    EXPECT_EQ(decodeUtf8Lossy("ok \xff\xfe x"), "ok \xef\xbf\xbd\xef\xbf\xbd x");
    // A NUL is replaced here, whereas the parser itself keeps one as text. The expected literal is
    // split because "b" is a hex digit and would otherwise extend the escape before it.
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("a\0b", 3)), "a\xef\xbf\xbd" "b");
    // The first two bytes of a three-byte character, cut off by the end of the text, also count
    // one by one.
    EXPECT_EQ(decodeUtf8Lossy("\xe4\xb8"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(decodeUtf8Lossy(""), "");
}

// Gives each file test an empty directory of its own and English messages.
class BookmarkFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory. Within one process the tests run one after another, so they can reuse the
        // name.
        dir_ = std::filesystem::temp_directory_path() / ("qv-bookmark-file-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    // Constructed before SetUp and destroyed after TearDown, so it covers the whole test.
    test::LanguageScope english_{InterfaceLanguage::en};
};

TEST_F(BookmarkFileTest, RefusesFilesOverTheLimitAndNamesFilesWithoutBookmarks) {
    // Zero bytes are no bookmarks, so a file at the limit gets past the size check to the parse.
    const auto atLimit = dir_ / "at-limit.html";
    // Creates an empty file and closes it. resize_file then extends it with zero bytes, so no
    // content of that length has to be built in memory.
    std::ofstream(atLimit).close();
    std::filesystem::resize_file(atLimit, bookmark_import::kMaxFileBytes);
    // The limit itself is still allowed: the error is about missing bookmarks, not about size. The
    // message quotes the file name without its directory.
    EXPECT_EQ(readBookmarksFile(atLimit.string()).error,
              "No bookmarks were found in “at-limit.html”. Choose an HTML file exported from a browser's bookmark "
              "manager.");

    const auto overLimit = dir_ / "over.html";
    std::ofstream(overLimit).close();
    std::filesystem::resize_file(overLimit, bookmark_import::kMaxFileBytes + 1);
    // One byte more changes the outcome, which places the boundary exactly.
    EXPECT_EQ(readBookmarksFile(overLimit.string()).error, "This file is too large to be a bookmarks file.");

    const auto notBookmarks = readBookmarksFile(fixture("not-bookmarks.zip.html").string());
    EXPECT_TRUE(notBookmarks.folders.empty());
    EXPECT_NE(notBookmarks.error.find("“not-bookmarks.zip.html”"), std::string::npos);

    // A file that cannot be opened reports the system's own error text.
    EXPECT_EQ(readBookmarksFile((dir_ / "missing.html").string()).error, "No such file or directory");

    const auto chrome = readBookmarksFile(fixture("chrome.html").string());
    // An empty error text marks success. The three folders are those listed for this file in the
    // test of browser exports.
    EXPECT_EQ(chrome.error, "");
    EXPECT_EQ(chrome.folders.size(), 3u);
}

TEST_F(BookmarkFileTest, InvalidUtf8InAFileBecomesReplacementCharacters) {
    const auto path = dir_ / "latin1.html";
    // E9 is "é" in Latin-1, but in UTF-8 it announces two more bytes that do not follow. The
    // temporary stream is destroyed at the end of the statement, so the file is flushed and closed
    // before it is read.
    std::ofstream(path, std::ios::binary) << "<DL><DT><A HREF=\"https://caf.example/\">Caf\xe9</A></DL>";
    const auto result = readBookmarksFile(path.string());
    // ASSERT, because the next line indexes into the result.
    ASSERT_EQ(result.folders.size(), 1u);
    EXPECT_EQ(result.folders[0].bookmarks[0].title, "Caf\xef\xbf\xbd");
}

}  // namespace
}  // namespace qv
