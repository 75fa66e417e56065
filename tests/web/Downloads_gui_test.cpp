#include "web/WebViewPool.hpp"

#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"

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
        // The desktop's own file names the downloads folder.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config, nullptr);
        std::filesystem::create_directories(config);
        std::ofstream(std::filesystem::path(config) / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads.path().string() << "\"\n";
        g_reload_user_special_dirs_cache();

        pool = std::make_unique<WebViewPool>();
        pool->onDownloadStarted = [&](Uuid id, std::string name, std::string destination) {
            reports.push_back({"started", id, name, destination});
        };
        pool->onDownloadProgress = [&](Uuid id, double fraction) {
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
            reports.push_back({"progress", id, {}, {}});
        };
        pool->onDownloadFinished = [&](Uuid id, std::string name, std::string destination) {
            reports.push_back({"finished", id, name, destination});
        };
        pool->onDownloadFailed = [&](Uuid id, std::string message) { reports.push_back({"failed", id, message, {}}); };
        body.assign(300000, 'x');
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
    ASSERT_TRUE(runMainLoopUntil([&] { return count("finished") + count("failed") == 2; }));
    (void)second;

    EXPECT_EQ(count("failed"), 0u);
    EXPECT_EQ(count("started"), 2u);
    EXPECT_GE(count("progress"), 1u);
    std::set<std::string> names;
    for (const Report& report : reports) {
        if (report.kind != "finished") continue;
        names.insert(report.name);
        const std::filesystem::path destination(report.destination);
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
    EXPECT_EQ(count("started"), 1u);
    EXPECT_EQ(count("finished"), 0u);
    EXPECT_EQ(reports.front().id, reports.back().id);
    EXPECT_EQ(reports.front().name, "report.pdf");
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
    pool->destroyWebView(environment.tabs[0].id);
    ASSERT_TRUE(runMainLoopUntil([&] { return count("finished") + count("failed") == 1; }));
    EXPECT_EQ(count("finished"), 1u);
}

// Answers every connection with the start of a download and then hangs up in the middle of it.
class BrokenDownloadServer {
public:
    BrokenDownloadServer() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
                             const char answer[] =
                                 "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment; filename=cut.bin\r\n"
                                 "Content-Length: 1000000\r\n\r\nonly the start";
                             GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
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
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(count("started"), 1u);
    EXPECT_EQ(count("finished"), 0u);
    EXPECT_EQ(count("failed"), 1u);
    auto failure = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.kind == "failed"; });
    EXPECT_FALSE(failure->name.empty()) << "the engine's message is passed on";
}

TEST_F(DownloadsTest, AFrameOfATypeThePageCannotShowBecomesADownloadToo) {
    server.route("/archive", HttpTestServer::Response{200, "application/x-tar", body, {}});
    server.route("/framed", HttpTestServer::Response{200, "text/html", "<iframe src=/archive></iframe>"});
    auto environment = makeEnvironment({server.url("/framed")});
    pool->webView(environment.tabs[0], environment);
    ASSERT_TRUE(runMainLoopUntil([&] { return count("finished") + count("failed") == 1; }));
    ASSERT_EQ(count("finished"), 1u);
    EXPECT_EQ(readFile(reports.back().destination), body);
}

TEST_F(DownloadsTest, APageThatCanBeShownIsNotDownloaded) {
    auto environment = makeEnvironment({server.url("/page")});
    WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    test::LoadCounter loads(view);
    ASSERT_TRUE(loads.waitFor(1));
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}

}  // namespace
}  // namespace qv
