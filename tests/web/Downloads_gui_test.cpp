/*
 * Runs downloads from local servers through a real WebViewPool into a temporary downloads folder.
 * The fixture turns the pool's four callbacks into one list of reports in the order they came; its
 * tests run the main loop until the expected ending shows up there, then compare the list with the
 * files on disk. The last test puts a store and the downloads list on top and clicks the row and
 * its buttons on a private X display. The engine's reports arrive only while the main loop runs,
 * so each wait has to run it.
 */
#include "web/WebViewPool.hpp"

#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/DownloadsPopover.hpp"
#include "window/FakeInput.hpp"
#include "window/WindowTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace qv {
namespace {

using test::HttpTestServer;
using test::makeEnvironment;
using test::runMainLoopUntil;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local file a "file://" address names; empty for any other text, a plain path included.
std::filesystem::path fileOf(const std::string& address) {
    // This gives null for an address that isn't a file URI, and a path can't be made from null.
    // The path takes its own copy, so the name can be freed after it; g_free accepts null.
    gchar* name = g_filename_from_uri(address.c_str(), nullptr, nullptr);
    std::filesystem::path path = name != nullptr ? name : "";
    g_free(name);
    return path;
}

// One call of a pool callback. For a failure, name holds the message and not a file name; progress
// fills in only kind and id, and destination is set for a start and a finish.
struct Report {
    std::string kind;
    Uuid id;
    std::string name;
    std::string destination;
};

class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        test::useDownloadsFolder(downloads.path());

        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
        pool->onDownloadStarted = [&](DownloadFile file) {
            reports.push_back({"started", file.downloadId, file.fileName, file.destinationURL});
        };
        // The range is checked here on every call, so the tests need only count these reports.
        pool->onDownloadProgress = [&](Uuid id, double fraction) {
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
            reports.push_back({"progress", id, {}, {}});
        };
        pool->onDownloadFinished = [&](DownloadFile file) {
            reports.push_back({"finished", file.downloadId, file.fileName, file.destinationURL});
        };
        pool->onDownloadFailed = [&](Uuid id, std::string message) { reports.push_back({"failed", id, message, {}}); };
        body.assign(300000, 'x');
        // The suggested name tries to leave the folder and to be hidden; both the ../../ and the
        // leading dot have to go, which leaves report.pdf.
        server.route("/file", HttpTestServer::Response{
                                  200, "application/octet-stream", body,
                                  {{"Content-Disposition", "attachment; filename=\"../../.report.pdf\""}}});
        server.route("/page", HttpTestServer::Response{200, "text/html", "<p>page</p>"});
    }

    std::size_t count(const std::string& kind) const {
        return std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return r.kind == kind; });
    }

    test::TempDir downloads;
    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    std::vector<Report> reports;
    std::string body;
};

TEST_F(DownloadsTest, AResponseThePageCannotShowIsSavedInTheDownloadsFolderUnderASafeUniqueName) {
    auto environment = makeEnvironment({"", ""});
    WebKitWebView* first = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    WebKitWebView* second = WebViewPool::widget(pool->webView(environment.tabs[1], environment));
    ASSERT_NE(first, nullptr);
    // Two downloads of one name at once.
    pool->load(environment.tabs[0], environment, server.url("/file"));
    pool->load(environment.tabs[1], environment, server.url("/file"));
    // Failures count as endings too, so that one ends the wait and is named by the check below
    // rather than by a timeout.
    ASSERT_TRUE(runMainLoopUntil([&] { return count("finished") + count("failed") == 2; }));
    (void)second;

    EXPECT_EQ(count("failed"), 0u);
    EXPECT_EQ(count("started"), 2u);
    // How many progress reports come depends on how the data arrives, so no exact number is asked
    // for.
    EXPECT_GE(count("progress"), 1u);
    // A set, because either download may finish first.
    std::set<std::string> names;
    for (const Report& report : reports) {
        if (report.kind != "finished") continue;
        names.insert(report.name);
        const std::filesystem::path destination = fileOf(report.destination);
        EXPECT_EQ(destination.parent_path(), downloads.path());
        EXPECT_EQ(destination.filename().string(), report.name);
        EXPECT_EQ(readFile(destination), body);
        // Its start came first, under the same identifier and place.
        auto started = std::find_if(reports.begin(), reports.end(),
                                    [&](const Report& r) { return r.kind == "started" && r.id == report.id; });
        ASSERT_NE(started, reports.end());
        EXPECT_EQ(started->destination, report.destination);
    }
    EXPECT_EQ(names, (std::set<std::string>{"report.pdf", "report (1).pdf"}));
}

TEST_F(DownloadsTest, ADownloadWithNoPlaceToGoIsListedAsFailedInsteadOfVanishing) {
    // A plain file where the downloads folder should be: nothing can be reserved in it.
    std::filesystem::remove_all(downloads.path());
    std::ofstream(downloads.path()) << "not a folder";
    auto environment = makeEnvironment({""});
    pool->webView(environment.tabs[0], environment);
    pool->load(environment.tabs[0], environment, server.url("/file"));
    ASSERT_TRUE(runMainLoopUntil([&] { return count("failed") == 1; }));
    // A start is reported although nothing could be reserved, so the failure has an entry to
    // belong to; the shared identifier checked below ties the two together.
    EXPECT_EQ(count("started"), 1u);
    EXPECT_EQ(count("finished"), 0u);
    EXPECT_EQ(reports.front().id, reports.back().id);
    EXPECT_EQ(reports.front().name, "report.pdf");
    // The place reported is the one it would have had, under the cleaned name, although no such
    // file was made.
    EXPECT_EQ(fileOf(reports.front().destination), downloads.path() / "report.pdf");
    std::filesystem::remove(downloads.path());
}

TEST_F(DownloadsTest, ADownloadGoesOnBeingReportedWhenItsTabIsClosed) {
    server.route("/slow", [&](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/zip", body, {{"Content-Disposition", "attachment; filename=a.zip"}}};
    });
    auto environment = makeEnvironment({""});
    pool->webView(environment.tabs[0], environment);
    pool->load(environment.tabs[0], environment, server.url("/slow"));
    ASSERT_TRUE(runMainLoopUntil([&] { return count("started") == 1; }));
    // The tab goes as soon as the start is known, so the ending has to be reported without the
    // view the download began in.
    pool->destroyWebView(environment.tabs[0].id);
    ASSERT_TRUE(runMainLoopUntil([&] { return count("finished") + count("failed") == 1; }));
    EXPECT_EQ(count("finished"), 1u);
}

// Answers every connection with the start of a download and then hangs up in the middle of it.
class BrokenDownloadServer {
public:
    // The service takes any free port, so test runs don't collide. It accepts connections from the
    // main loop, so it needs no thread but answers only while the test runs that loop.
    BrokenDownloadServer() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
                             // The header promises 1000000 bytes but only the 14 of "only the
                             // start" follow, so the engine can tell that the body was cut short.
                             const char answer[] =
                                 "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment; filename=cut.bin\r\n"
                                 "Content-Length: 1000000\r\n\r\nonly the start";
                             GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
                             // One byte less than the array, to leave out its terminating NUL.
                             g_output_stream_write_all(out, answer, sizeof answer - 1, nullptr, nullptr, nullptr);
                             g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                             return TRUE;
                         }),
                         nullptr);
        g_socket_service_start(service_);
    }
    ~BrokenDownloadServer() {
        g_socket_service_stop(service_);
        g_object_unref(service_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cut"; }

private:
    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
};

TEST_F(DownloadsTest, ADownloadCutShortIsReportedFailedOnceAndNeverFinished) {
    BrokenDownloadServer broken;
    auto environment = makeEnvironment({""});
    pool->webView(environment.tabs[0], environment);
    pool->load(environment.tabs[0], environment, broken.url());
    ASSERT_TRUE(runMainLoopUntil([&] { return count("failed") == 1; }));
    // The loop runs on a little so that a second failure, or a finish after the first, would still
    // be caught.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(count("started"), 1u);
    EXPECT_EQ(count("finished"), 0u);
    EXPECT_EQ(count("failed"), 1u);
    auto failure = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.kind == "failed"; });
    EXPECT_FALSE(failure->name.empty()) << "the engine's message is passed on";
}

TEST_F(DownloadsTest, AFrameOfATypeThePageCannotShowBecomesADownloadToo) {
    // No Content-Disposition is sent here, so the type alone has to make it a download.
    server.route("/archive", HttpTestServer::Response{200, "application/x-tar", body, {}});
    server.route("/framed", HttpTestServer::Response{200, "text/html", "<iframe src=/archive></iframe>"});
    // The address is given to the tab, and making its view is enough to load it, where an empty
    // tab needs a call to load.
    auto environment = makeEnvironment({server.url("/framed")});
    pool->webView(environment.tabs[0], environment);
    ASSERT_TRUE(runMainLoopUntil([&] { return count("finished") + count("failed") == 1; }));
    ASSERT_EQ(count("finished"), 1u);
    EXPECT_EQ(readFile(fileOf(reports.back().destination)), body);
}

TEST_F(DownloadsTest, APageThatCanBeShownIsNotDownloaded) {
    auto environment = makeEnvironment({server.url("/page")});
    WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    test::LoadCounter loads(view);
    ASSERT_TRUE(loads.waitFor(1));
    // The end of the load doesn't rule out a download that begins late, so a further 200 ms are
    // allowed for one.
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}


// The row's button with this tooltip or label.
Gtk::Button* rowButton(Gtk::Widget& row, const std::string& text) {
    // Only the row's direct children are looked at; a button nested deeper isn't found and gives
    // null.
    for (auto* child = row.get_first_child(); child; child = child->get_next_sibling()) {
        auto* button = dynamic_cast<Gtk::Button*>(child);
        if (button && (std::string(button->get_tooltip_text()) == text || std::string(button->get_label()) == text))
            return button;
    }
    return nullptr;
}

// From the server to the person's click: a real download through a real page ends in the
// downloads list with an address that the row's buttons can open, and an archive holding a
// manifest is offered as an extension.
TEST(DownloadsEndToEnd, AFinishedDownloadOpensFromItsRowAndAnExtensionArchiveIsOffered) {
    QV_REQUIRE_DISPLAY();
    test::TempDir downloads;
    test::useDownloadsFolder(downloads.path());
    test::TempDir source;
    // The stream is a temporary and closes at the end of this statement, so zip reads a complete
    // file.
    std::ofstream(source.path() / "manifest.json") << R"({ "manifest_version": 3, "name": "Demo", "version": "1.0" })";
    const auto archive = source.path() / "packed.zip";
    // zip runs inside the folder so that the manifest is at the top of the archive, without a path
    // in front.
    ASSERT_EQ(std::system(("cd '" + source.path().string() + "' && zip -q packed.zip manifest.json").c_str()), 0);
    const std::string bytes = readFile(archive);
    HttpTestServer server;
    // A space and a letter outside ASCII: both must be escaped in the address.
    server.route("/addon", HttpTestServer::Response{200, "application/zip", bytes,
                                                    {{"Content-Disposition", "attachment; filename=\"my addön.zip\""}}});

    test::RealPoolStore fixture;
    auto store = fixture.make();
    test::PrivateXServer display;
    if (display.display() == nullptr) GTEST_SKIP() << "needs Xvfb";
    Gtk::Window window;
    // The display has to be set before the window is presented, as its surface is made on that
    // display.
    gtk_window_set_display(window.gobj(), display.display());
    window.set_decorated(false);
    DownloadsPopoverContent content(*store);
    std::vector<std::string> opened, revealed, installed;
    content.openFile = [&](const std::string& uri) { opened.push_back(uri); };
    content.revealFile = [&](const std::string& uri) { revealed.push_back(uri); };
    content.installExtension = [&](const std::string& uri) { installed.push_back(uri); };
    window.set_child(content);
    window.present();

    const auto envs = fixture.showEnvironments({server.url("/addon")}, SplitLayoutMode::single);
    const auto environment = *store->environmentById(envs[0].id);
    ASSERT_NE(store->pool().webView(environment.tabs[0], environment), nullptr);
    // Read anew on each call, since the status changes as the download goes on. at(0) throws on an
    // empty list, which is why the wait tests for that first.
    auto record = [&] { return store->downloads.get().at(0); };
    ASSERT_TRUE(runMainLoopUntil([&] {
        return !store->downloads.get().empty() && record().status.kind() != DownloadRecord::Status::Kind::inProgress;
    }, std::chrono::seconds(20)));
    ASSERT_EQ(record().status.kind(), DownloadRecord::Status::Kind::finished);
    const std::string address = record().destinationURL;
    EXPECT_EQ(fileOf(address), downloads.path() / "my addön.zip") << address;
    EXPECT_EQ(readFile(fileOf(address)), bytes);
    // The archive may be recognised only after the download has finished, so this is waited for on
    // its own.
    EXPECT_TRUE(runMainLoopUntil([&] { return record().isExtensionPackage; }, std::chrono::seconds(10)));

    Gtk::Widget* row = content.rows().get_first_child();
    ASSERT_NE(row, nullptr);
    // A click needs a place on the screen, which the row has only once it is mapped and has a
    // width.
    ASSERT_TRUE(runMainLoopUntil([&] { return row->get_mapped() && row->get_width() > 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(200));
    test::FakeInput pointer(*row);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    auto click = [&](Gtk::Widget& widget) {
        // A point just inside the top left corner; for the row itself it must not fall on one of
        // the buttons, or that button's handler would be called instead.
        pointer.moveTo(widget, 4, 4);
        pointer.click();
    };
    for (const char* text : {"Open File", "Show in File Manager", "Add as Extension"}) {
        Gtk::Button* button = rowButton(*row, text);
        ASSERT_NE(button, nullptr) << text;
        click(*button);
    }
    click(*row);
    // The same address twice: once from the Open File button and once from the click on the row.
    // If a click on a button also counted as one on the row, there would be more.
    EXPECT_EQ(opened, (std::vector<std::string>{address, address}));
    EXPECT_EQ(revealed, std::vector<std::string>{address});
    EXPECT_EQ(installed, std::vector<std::string>{address});
    // The content is declared after the window and so destroyed before it; it is taken out first,
    // while both still exist.
    window.unset_child();
}

}  // namespace
}  // namespace qv
