// The store banner and the address-bar button in the main window, on pages of a store that lives
// on loopback: item pages come from a plain HTTP server whose host is the store's, the package
// from an HTTPS download service, signed in the test.

#include "extensions/WebStoreViews.hpp"

#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/core/CrxFixtures.hpp"
#include "extensions/core/CrxVerifier.hpp"
#include "extensions/core/ExtensionInstallTexts.hpp"
#include "extensions/core/LoopbackStore.hpp"
#include "navigation/AddressBarView.hpp"
#include "platform/gtk/Appearance.hpp"
#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/LanguageScope.hpp"
#include "support/LoopbackCertificate.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/BrowserPane.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/PaneSlotView.hpp"
#include "window/WidgetPicture.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stylecontext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

using test::dialogButton;

// Pumps the main loop until a message dialog is there and mapped, for at most 30 seconds. The
// lambda stores the dialog at each poll, so the pointer returned is the one seen last. On a
// timeout the expectation fails but the function still returns, possibly null, so callers check
// the pointer before they use it.
Gtk::MessageDialog* waitForDialog() {
    Gtk::MessageDialog* dialog = nullptr;
    EXPECT_TRUE(runMainLoopUntil([&] { return (dialog = test::shownMessageDialog()) && dialog->get_mapped(); }, 30s));
    // A window just mapped may not take the pointer yet.
    runMainLoopFor(300ms);
    return dialog;
}

// One test's path: `pages_` serves the item page, the window loads it, an install fetches the
// signed package from `downloads_`, and `manager_` records the result. The banner and the
// address-bar button are then both checked against that one install. The certificate and the
// signing key are shared by the suite; servers, store and window are new for each test.
class WebStoreBannerTest : public ::testing::Test {
protected:
    // `release()` hands both objects to raw static pointers, so from here on the suite owns them
    // and has to free them itself. A certificate that could not be made stays null, and `SetUp`
    // stops each test on that.
    static void SetUpTestSuite() {
        certificate_ = test::LoopbackCertificate::make().release();
        author_ = test::makeRsaKey().release();
    }
    // Both calls accept null, so this also works when the making failed. The key is an OpenSSL
    // object and must go through `EVP_PKEY_free`, not `delete`.
    static void TearDownTestSuite() {
        delete certificate_;
        EVP_PKEY_free(author_);
    }

    // The checks that skip come before anything is built. GoogleTest runs `TearDown` after a
    // skipped `SetUp` too, which is why the clean-up has to cope with a null store and window.
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        ASSERT_NE(certificate_, nullptr);
        downloads_ = std::make_unique<test::LoopbackStore>(certificate_->certificate.get());
        ASSERT_TRUE(downloads_->running());
        // The id is computed from the public half of the key that signs the package below, so the
        // address of the item page, the package and the recorded `webStoreId` agree. It must be
        // set before `itemPath()` is used for the routes.
        id_ = ExtensionPackage::extensionIdForPublicKey(test::publicKeyDer(author_));
        // The permissions and the content script's host are what the confirmation lists later, so
        // a change here has to be followed in the expected alert text.
        const std::string manifest =
            R"({"manifest_version": 3, "name": "Store Pick", "version": "2.1", "permissions": ["storage", "activeTab"],
                "content_scripts": [{"matches": ["https://news.example/*"], "js": ["page.js"]}]})";
        const auto zip = test::buildZip({{"manifest.json", test::bytesOf(manifest)}, {"page.js", test::bytesOf("1;")}});
        downloads_->body = test::signedCrx3(zip.bytes, {{test::ProofType::rsa, author_}});
        // All three paths serve the same page with the same title. Whatever differs between them
        // in the tests therefore comes from the address, not from the content.
        const std::string page = "<!doctype html><title>Store Pick - Chrome Web Store</title><p>An item.</p>";
        for (const std::string& path : {itemPath(), std::string("/detail/store-pick"), std::string("/other")})
            pages_.route(path, test::HttpTestServer::Response{200, "text/html", page});

        harness_.realExtensions = true;
        store_ = harness_.make();
        manager_ = harness_.extensions.manager;
        ASSERT_TRUE(manager_);
        // The store's host is set to the bare loopback number. A page on "localhost" reaches the
        // same server but does not match this name, which one of the tests relies on.
        manager_->webStore.storeHost = "127.0.0.1";
        manager_->webStore.downloadBase = downloads_->base();
        // The download service presents the certificate made for this suite, which no system
        // authority has signed, so the manager gets the trust database that belongs to it.
        manager_->webStore.tlsDatabase = certificate_->trust;
    }
    // The order matters: an open dialog is answered first, then the page may finish, then the
    // style sheet is removed while the window can still name its display, and only then does the
    // window go.
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        settle();
        if (css_ && window_) Gtk::StyleContext::remove_provider_for_display(window_->get_display(), css_);
        // `destroy()` takes the window away from GTK and `delete` frees the C++ object. The window
        // was made with plain `new`, so nobody else frees it here.
        if (window_) window_->destroy();
        delete window_;
        runMainLoopFor(20ms);
    }

    // Lets the page finish loading: a view taken away in the middle of a load takes the
    // program down with it.
    void settle() {
        // Without a store or a tab nothing can be loading, as after a skipped `SetUp` or before
        // the first `open()`.
        if (!store_ || environment_.tabs.empty()) return;
        auto state = store_->pool().runtimeState(environment_.tabs.front().id, &environment_.tabs.front());
        // The result is not checked: a page that never finishes costs ten seconds and the clean-up
        // goes on. A null state never satisfies the condition, so it waits the full time as well.
        runMainLoopUntil([&] { return state && !state->isLoading.get(); }, 10s);
        runMainLoopFor(200ms);
    }
    // The id as last part is what makes this an item page; "/detail/store-pick" alone is expected
    // to show neither view.
    std::string itemPath() const { return "/detail/store-pick/" + id_; }

    // The main window on the private X server, its one tab on `address`. (Web views on a
    // second display in the same program do not survive their window.)
    void open(const std::string& address, bool forClicks = true) {
        // The assertions in here leave only this function, so callers wrap it in
        // `ASSERT_NO_FATAL_FAILURE` to stop their own test as well.
        environment_ = harness_.showEnvironments({address}, SplitLayoutMode::single).front();
        window_ = new MainWindow(*store_, harness_.extensions);
        // Set before `present()`, so that the window is first mapped on the private server and not
        // on the default display.
        gtk_window_set_display(GTK_WINDOW(window_->gobj()), test::sharedPrivateXServer().display());
        window_->set_default_size(1100, 700);
        // The program's style sheet, which draws the button's capsule and the banner's bar.
        if (!css_) {
            // The provider belongs to the display and not to the window. It is added once per test
            // and stays when `Pictures` replaces the window; adding it again would stack a second
            // copy.
            css_ = Gtk::CssProvider::create();
            css_->load_from_resource("/app/quorvel/Quorvel/style.css");
            Gtk::StyleContext::add_provider_for_display(window_->get_display(), css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        window_->present();
        // A width above zero means that the pane has been laid out; before that a click has no
        // position to go to.
        ASSERT_TRUE(runMainLoopUntil([&] { return window_->get_mapped() && pane() && pane()->get_width() > 0; }));
        runMainLoopFor(200ms);
        // Simulated clicks need the X test extension. `Pictures` passes false because it drives
        // the banner through method calls.
        if (forClicks && !test::FakeInput(*pane()).usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    // Null before `open()` and while the slot holds no browser pane. The accessors below use the
    // pane or the window without a check, so they may be called only once `open()` has succeeded.
    BrowserPane* pane() const { return window_ ? window_->slotView(PaneSlot::primary).browserPane() : nullptr; }
    WebStoreInstallBanner& banner() const { return pane()->storeBanner(); }
    WebStoreAddressButton& storeButton() const { return window_->addressBar().storeButton(); }
    void go(const std::string& address) {
        store_->navigate({.environmentId = environment_.id, .tabId = environment_.tabs.front().id}, address);
    }
    ::testing::AssertionResult bannerShows(WebStoreItemLook look) const {
        // For a visible look the banner must also be mapped, as a click follows in many places.
        // For `hidden` the look alone decides, since a hidden banner need not be mapped.
        if (runMainLoopUntil([&] { return banner().look() == look && (look == WebStoreItemLook::hidden || banner().get_mapped()); },
                             30s)) {
            runMainLoopFor(200ms);  // settled where a click finds it
            return ::testing::AssertionSuccess();
        }
        // Reports the look that was reached, as numbers of the enum, so that a timeout tells more
        // than a plain false.
        return ::testing::AssertionFailure() << "the banner shows look " << static_cast<int>(banner().look())
                                             << (banner().get_mapped() ? ", mapped" : ", not mapped") << " for "
                                             << static_cast<int>(look);
    }
    bool buttonShows(WebStoreItemLook look) const {
        // Waits for the look only; tests that click the button or need it on screen check the
        // mapping themselves.
        return runMainLoopUntil([&] { return storeButton().look() == look; }, 30s);
    }
    // Names what else lies in the manager's folder. After an install that must be exactly the
    // extension's own entry, and after a cancelled one nothing, which shows that no download or
    // half-unpacked package stays behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // The list and the addresses of the environments are the manager's own files.
        for (const auto& entry : fs::directory_iterator(manager_->directory()))
            if (entry.path().filename() != "extensions.json" && entry.path().filename() != "addresses.json")
                names.push_back(entry.path().filename().string());
        return names;
    }

    static test::LoopbackCertificate* certificate_;
    static EVP_PKEY* author_;
    std::unique_ptr<test::LoopbackStore> downloads_;
    test::HttpTestServer pages_;
    std::string id_;
    test::RealPoolStore harness_;
    std::shared_ptr<AppStore> store_;
    std::shared_ptr<ExtensionManager> manager_;
    BrowserEnvironment environment_;
    // Owned by the fixture through `new` and `delete`. Whoever deletes it early must set it to
    // null, or `TearDown` would free it twice.
    MainWindow* window_ = nullptr;
    Glib::RefPtr<Gtk::CssProvider> css_;
};

test::LoopbackCertificate* WebStoreBannerTest::certificate_ = nullptr;
EVP_PKEY* WebStoreBannerTest::author_ = nullptr;

TEST_F(WebStoreBannerTest, AddingFromTheBannerAsksFirstThenSaysItIsAdded) {
    ASSERT_NO_FATAL_FAILURE(open(pages_.url(itemPath())));
    ASSERT_TRUE(bannerShows(WebStoreItemLook::prompt));
    EXPECT_EQ(banner().message().get_text(), "This is a Chrome extension. You can add it to Quorvel (beta).");
    EXPECT_TRUE(banner().addButton().get_mapped());
    EXPECT_TRUE(banner().addButton().has_css_class("suggested-action"));
    ASSERT_TRUE(buttonShows(WebStoreItemLook::prompt));
    EXPECT_TRUE(storeButton().button().get_mapped());
    EXPECT_EQ(storeButton().button().get_tooltip_text(), "Add to Quorvel");

    // One click covers the download, the checking of the package and the alert, hence the long
    // limit in `waitForDialog`.
    test::clickWidget(banner().addButton());
    Gtk::MessageDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property_text().get_value(), "Add “Store Pick”?");
    // The host comes from the content script's matches. The permissions appear sorted: the
    // manifest gives "storage, activeTab" and the alert shows "activeTab, storage".
    EXPECT_EQ(dialog->property_secondary_text().get_value(),
              "It will be able to:\n• Read and change data on: news.example\n• Permissions: activeTab, storage\n\n"
              "It runs separately in each environment and can't see the others. Only add extensions you trust.");
    // The download is over while the user decides: both views are back to their offer.
    EXPECT_EQ(banner().look(), WebStoreItemLook::prompt);
    EXPECT_EQ(storeButton().look(), WebStoreItemLook::prompt);
    // The package has arrived, but nothing may be recorded before the user agrees.
    EXPECT_TRUE(manager_->installed.get().empty());
    Gtk::Button* add = dialogButton(*dialog, "Add Extension");
    ASSERT_NE(add, nullptr);
    test::clickWidget(*add);

    ASSERT_TRUE(bannerShows(WebStoreItemLook::installed));
    EXPECT_EQ(banner().message().get_text(), "“Store Pick” is added to Quorvel.");
    EXPECT_TRUE(banner().manageButton().get_mapped());
    EXPECT_FALSE(banner().addButton().get_visible());
    ASSERT_TRUE(buttonShows(WebStoreItemLook::installed));
    EXPECT_EQ(storeButton().button().get_tooltip_text(), "Added to Quorvel");
    // The expected text comes from the function that makes such texts, so a new wording needs no
    // change here. It is polled for because the toast may come later than the banner's new look.
    EXPECT_TRUE(runMainLoopUntil([&] { return window_->toastLabel().get_text().raw() == qx::installReadyText("Store Pick", true); }));
    ASSERT_EQ(manager_->installed.get().size(), 1u);
    EXPECT_EQ(manager_->installed.get()[0].webStoreId, id_);
    EXPECT_EQ(leftovers(), std::vector<std::string>{manager_->installed.get()[0].fileName});

    // "Manage…" opens the settings on the extensions pane.
    bool opened = false;
    // The test's own handler stands in for opening a settings window. The choice of the pane is
    // checked apart from it, through the stored default.
    banner().setOpenSettings([&] { opened = true; });
    test::clickWidget(banner().manageButton());
    EXPECT_TRUE(runMainLoopUntil([&] { return opened; }));
    EXPECT_EQ(store_->userDefaults().getString("settings.selectedPane"), "extensions");

    // Elsewhere neither view is there.
    go(pages_.url("/other"));
    EXPECT_TRUE(bannerShows(WebStoreItemLook::hidden));
    EXPECT_FALSE(banner().get_visible());
    EXPECT_TRUE(buttonShows(WebStoreItemLook::hidden));
    EXPECT_FALSE(storeButton().get_visible());
}

// Both views are hidden from the start, so there is no change to wait for: the refused addresses
// get a fixed time in which a wrong view could appear. The item page at the end shows that the
// same setup does bring the views.
TEST_F(WebStoreBannerTest, OnlyItemPagesOfTheStoreHostGetTheViews) {
    ASSERT_NO_FATAL_FAILURE(open(pages_.url("/detail/store-pick")));
    runMainLoopFor(300ms);
    EXPECT_EQ(banner().look(), WebStoreItemLook::hidden);
    EXPECT_EQ(storeButton().look(), WebStoreItemLook::hidden);
    // The same item under another host name is no store page.
    go(pages_.urlOnHost("localhost", itemPath()));
    runMainLoopFor(500ms);
    EXPECT_EQ(banner().look(), WebStoreItemLook::hidden);
    EXPECT_EQ(storeButton().look(), WebStoreItemLook::hidden);
    go(pages_.url(itemPath()));
    EXPECT_TRUE(bannerShows(WebStoreItemLook::prompt));
    EXPECT_TRUE(buttonShows(WebStoreItemLook::prompt));
}

TEST_F(WebStoreBannerTest, AFailureShowsInTheBannerUntilItIsClosed) {
    downloads_->status = 404;
    ASSERT_NO_FATAL_FAILURE(open(pages_.url(itemPath())));
    ASSERT_TRUE(buttonShows(WebStoreItemLook::prompt));
    // Holding the package keeps the download unfinished for as long as the checks below need;
    // otherwise the downloading look could be over before it is seen.
    downloads_->holdPackage = true;
    // The install starts from the address-bar button this time, and the banner must follow it:
    // both show the state of the same item.
    test::clickWidget(storeButton().button());
    ASSERT_TRUE(bannerShows(WebStoreItemLook::downloading));
    EXPECT_EQ(storeButton().look(), WebStoreItemLook::downloading);
    EXPECT_TRUE(storeButton().spinner().get_mapped());
    EXPECT_EQ(banner().message().get_text(), "Downloading from the Chrome Web Store…");
    // Closing the bar while the package downloads keeps the progress in view.
    test::clickWidget(banner().closeButton());
    runMainLoopFor(300ms);
    EXPECT_EQ(banner().look(), WebStoreItemLook::downloading);
    EXPECT_TRUE(banner().get_mapped());
    // Only now does the 404 set at the start of the test reach the client and turn the download
    // into a failure.
    downloads_->release();
    ASSERT_TRUE(bannerShows(WebStoreItemLook::failed));
    EXPECT_EQ(banner().message().get_text().raw(), webStoreDownloadFailureText());
    EXPECT_TRUE(banner().message().has_css_class("error"));
    EXPECT_TRUE(banner().tryAgainButton().get_mapped());
    EXPECT_TRUE(banner().addFromFileButton().get_mapped());
    // The button offers the add again; the failure is the banner's to tell.
    EXPECT_EQ(storeButton().look(), WebStoreItemLook::prompt);
    EXPECT_EQ(test::shownMessageDialog(), nullptr);

    test::clickWidget(banner().closeButton());
    ASSERT_TRUE(bannerShows(WebStoreItemLook::hidden));
    // Closing the banner also forgets the failure, so no state of the item is left to bring it
    // back.
    EXPECT_TRUE(manager_->webStoreStates.get().empty());
    // Reloading keeps it closed; another page and back brings it again.
    store_->pool().reload(environment_.tabs.front());
    runMainLoopFor(500ms);
    EXPECT_EQ(banner().look(), WebStoreItemLook::hidden);
    go(pages_.url("/other"));
    // The banner is hidden already, so waiting for it would succeed at once, before the navigation
    // is through. The button still shows its offer and changes only when the other page has
    // arrived.
    ASSERT_TRUE(runMainLoopUntil([&] { return storeButton().look() == WebStoreItemLook::hidden; }, 30s));
    go(pages_.url(itemPath()));
    EXPECT_TRUE(bannerShows(WebStoreItemLook::prompt));

    // "Try Again" downloads anew; this time the package is there, and "Cancel" keeps nothing.
    downloads_->status = 404;
    test::clickWidget(banner().addButton());
    ASSERT_TRUE(bannerShows(WebStoreItemLook::failed));
    // Changed between the two attempts: the first has to fail for "Try Again" to be there, the
    // second has to find the package.
    downloads_->status = 200;
    test::clickWidget(banner().tryAgainButton());
    Gtk::MessageDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    Gtk::Button* cancel = dialogButton(*dialog, "Cancel");
    ASSERT_NE(cancel, nullptr);
    test::clickWidget(*cancel);
    ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
    runMainLoopFor(300ms);
    EXPECT_EQ(banner().look(), WebStoreItemLook::prompt);
    EXPECT_TRUE(manager_->installed.get().empty());
    // The package was downloaded in full before the alert, so an empty list means that the cancel
    // removed it again.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Renders the banner in each of its looks and the confirmation, in light and dark, English and
// Chinese, into the folder named by QV_EXTENSION_PICTURES (a tool for looking at them).
TEST_F(WebStoreBannerTest, Pictures) {
    const char* pictures = std::getenv("QV_EXTENSION_PICTURES");
    if (!pictures) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_EXTENSION_PICTURES to a folder to get the pictures";
    // Four rounds, each with a window of its own. The suffix keeps the files apart, as in
    // "store-prompt-dark-en.png".
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            // Lives until the end of the round, so the window below is built in this language.
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            // The window is on the private server, so the theme has to be set in the settings of
            // that display; the default display has its own.
            g_object_set(gtk_settings_get_for_display(test::sharedPrivateXServer().display()),
                         "gtk-application-prefer-dark-theme", dark, nullptr);
            // The same order as in `TearDown`: the page finishes before its window goes. The
            // pointer is then cleared, so that a failure before the next `open()` does not free
            // the window again.
            settle();
            if (window_) window_->destroy();
            delete window_;
            window_ = nullptr;
            // The round before ended with the extension installed, which would let the banner
            // start as installed instead of with the offer. Banners closed earlier are forgotten
            // for the same reason.
            for (const auto& record : manager_->installed.get()) manager_->removeExtension(record.id);
            manager_->dismissedWebStoreBanners.set({});
            ASSERT_NO_FATAL_FAILURE(open(pages_.url(itemPath()), false));
            const std::string suffix = std::string(dark ? "dark" : "light") + "-" + (language == InterfaceLanguage::en ? "en" : "zh");
            auto picture = [&](const std::string& name) {
                runMainLoopFor(300ms);
                EXPECT_TRUE(test::saveWidgetPicture(*window_, fs::path(pictures) / ("store-" + name + "-" + suffix + ".png")));
            };
            ASSERT_TRUE(bannerShows(WebStoreItemLook::prompt));
            picture("prompt");
            // The package waits on the server while the download shows.
            downloads_->holdPackage = true;
            banner().startInstall();
            ASSERT_TRUE(bannerShows(WebStoreItemLook::downloading));
            EXPECT_EQ(storeButton().look(), WebStoreItemLook::downloading);
            picture("downloading");
            // The status is changed while the request is still held, so the waiting download
            // itself ends in the failure.
            downloads_->status = 404;
            downloads_->release();
            ASSERT_TRUE(bannerShows(WebStoreItemLook::failed));
            picture("failed");
            downloads_->status = 200;
            banner().startInstall();
            Gtk::MessageDialog* dialog = waitForDialog();
            ASSERT_NE(dialog, nullptr);
            runMainLoopFor(300ms);
            EXPECT_TRUE(test::saveWidgetPicture(*dialog, fs::path(pictures) / ("store-alert-" + suffix + ".png")));
            // Answers the alert without a click. Response 0 is the one that adds the extension, as
            // the installed look right after it shows.
            dialog->response(0);
            ASSERT_TRUE(bannerShows(WebStoreItemLook::installed));
            runMainLoopFor(2500ms);  // the toast goes
            picture("installed");
        }
    }
    // Appearance and theme outlive this test, so both are put back for the tests that run after it
    // in the same program.
    applyAppearance(AppAppearance::system);
    g_object_set(gtk_settings_get_for_display(test::sharedPrivateXServer().display()),
                 "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

}  // namespace
}  // namespace qv
