// Installs from a store that lives on loopback: an HTTPS server with a certificate made for the
// run answers the download address with a redirect to the package, which is signed in the test.

#include "extensions/core/ExtensionManager.hpp"
#include "extensions/ExtensionTestSupport.hpp"

#include "extensions/core/CrxFixtures.hpp"
#include "extensions/core/CrxVerifier.hpp"
#include "extensions/core/PackageStaging.hpp"
#include "extensions/core/FakeExtensionEngine.hpp"
#include "extensions/core/LoopbackStore.hpp"
#include "support/LanguageScope.hpp"
#include "support/LoopbackCertificate.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::bytesOf;
using test::LoopbackStore;

Bytes extensionZip(const std::string& manifest = R"({"manifest_version": 3, "name": "Store Pick", "version": "2.1"})") {
    return test::buildZip({{"manifest.json", bytesOf(manifest)}, {"readme.txt", bytesOf("hello")}}).bytes;
}

// Ties a loopback store to a real ExtensionManager with a fake engine and a temporary home. A test
// sets the store's reply, runs installs through the manager, then looks at the logged requests,
// the install states and the folder on disk.
class WebStoreInstallTest : public ::testing::Test {
protected:
    // The certificate and both keys are made once for the suite, since the tests only read them.
    // release() hands ownership to raw static pointers, so TearDownTestSuite has to free them.
    static void SetUpTestSuite() {
        certificate_ = test::LoopbackCertificate::make().release();
        author_ = test::makeRsaKey().release();
        stranger_ = test::makeRsaKey().release();
    }
    static void TearDownTestSuite() {
        delete certificate_;
        EVP_PKEY_free(author_);
        EVP_PKEY_free(stranger_);
    }

    // The order matters: the store needs the certificate, and the manager's download address needs
    // the running store. A failed ASSERT here skips the test body, so tests can count on a loaded
    // manager that points at loopback and accepts its certificate.
    void SetUp() override {
        ASSERT_NE(certificate_, nullptr) << "openssl could not make a certificate";
        store_ = std::make_unique<LoopbackStore>(certificate_->certificate.get());
        ASSERT_TRUE(store_->running());
        manager_ = std::make_shared<ExtensionManager>(folder(), engine_, std::make_shared<test::FakeStoreAccess>());
        ASSERT_TRUE(test::awaitTask(manager_->loadInstalledExtensions()));
        manager_->webStore.downloadBase = store_->base();
        manager_->webStore.tlsDatabase = certificate_->trust;
    }

    fs::path folder() const { return home_.path() / "Extensions"; }
    // Signs with a single RSA proof. Ids are derived from public keys, so a package signed with
    // `author_` belongs to idOf(author_) and one signed with `stranger_` does not.
    static Bytes signedBy(EVP_PKEY* key, const Bytes& zip = extensionZip()) {
        return test::signedCrx3(zip, {{test::ProofType::rsa, key}});
    }
    static std::string idOf(EVP_PKEY* key) {
        return ExtensionPackage::extensionIdForPublicKey(test::publicKeyDer(key));
    }

    // Runs an install to its end, answering the confirmation with `agree`; what the
    // confirmation was shown and the install states at that moment are kept.
    std::optional<ExtensionManager::WebStoreInstallResult> install(const std::string& id, bool agree = true) {
        ExtensionManager::ConfirmInstall confirm = [this, agree](std::shared_ptr<const qx::Bundle> bundle,
                                                                 std::function<void(bool)> answer) {
            asked_.push_back(bundle->displayName());
            // Counted before the answer is given, because answering may carry the install on and
            // change the states.
            statesWhileAsked_ = manager_->webStoreStates.get().size();
            answer(agree);
        };
        // awaitTask wraps the task's own optional in another one. An empty outer value means time
        // ran out and fails the test; an empty inner value means the install ended without adding
        // anything. Both are returned as nullopt.
        auto result = test::awaitTask(manager_->installFromWebStore(id, confirm), std::chrono::seconds(30));
        EXPECT_TRUE(result.has_value()) << "the install did not end";
        return result ? *result : std::nullopt;
    }

    // Folds an item's state into one string: no entry is "(idle)", a failed entry gives its text,
    // anything else is "(downloading)". The brackets set the two markers apart from real failure
    // texts. find and end come from separate get() calls, so get() has to return the same map by
    // reference.
    std::string failureOf(const std::string& id) const {
        auto state = manager_->webStoreStates.get().find(id);
        if (state == manager_->webStoreStates.get().end()) return "(idle)";
        return state->second.kind == ExtensionManager::WebStoreInstallState::Kind::failed ? state->second.failure
                                                                                           : "(downloading)";
    }
    // Everything in the Extensions folder but the list file.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        std::error_code code;
        // With the error_code form a missing folder gives an empty list instead of an exception.
        // Directory order is unspecified, so the tests compare against one name at most.
        for (const auto& entry : fs::directory_iterator(folder(), code))
            if (entry.path().filename() != "extensions.json") names.push_back(entry.path().filename().string());
        return names;
    }

    static test::LoopbackCertificate* certificate_;
    static EVP_PKEY* author_;
    static EVP_PKEY* stranger_;
    test::TempDir home_;
    std::shared_ptr<test::FakeEngine> engine_ = std::make_shared<test::FakeEngine>();
    std::unique_ptr<LoopbackStore> store_;
    std::shared_ptr<ExtensionManager> manager_;
    std::vector<std::string> asked_;
    // Starts at 99 so that a confirmation that never ran cannot pass for one that saw no states.
    std::size_t statesWhileAsked_ = 99;
};

test::LoopbackCertificate* WebStoreInstallTest::certificate_ = nullptr;
EVP_PKEY* WebStoreInstallTest::author_ = nullptr;
EVP_PKEY* WebStoreInstallTest::stranger_ = nullptr;

TEST_F(WebStoreInstallTest, SignedPackageOfTheItemInstallsAfterConfirmation) {
    const std::string id = idOf(author_);
    store_->body = signedBy(author_);
    auto result = install(id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "Store Pick");
    EXPECT_TRUE(result->pagesReloaded);
    EXPECT_EQ(asked_, std::vector<std::string>{"Store Pick"});
    EXPECT_EQ(statesWhileAsked_, 0u) << "the views are idle again while the user decides";
    ASSERT_EQ(store_->requests.size(), 2u);
    // The x parameter is an encoded query of its own: %3D and %26 decode to = and &, which gives
    // id=, the id, then &uc.
    EXPECT_EQ(store_->requests[0], "/service/update2/crx?response=redirect&prodversion=999.0&acceptformat=crx2,crx3&x=id%3D" +
                                       id + "%26uc");
    EXPECT_EQ(store_->requests[1], "/package.crx");

    ASSERT_EQ(manager_->installed.get().size(), 1u);
    const InstalledExtension& record = manager_->installed.get()[0];
    EXPECT_EQ(record.webStoreId, id);
    EXPECT_EQ(record.version, "2.1");
    EXPECT_EQ(manager_->installedExtensionWithWebStoreId(id)->id, record.id);
    EXPECT_EQ(leftovers(), std::vector<std::string>{record.fileName}) << "no download file is kept";
    EXPECT_TRUE(fs::exists(folder() / record.fileName / "readme.txt"));
    EXPECT_TRUE(manager_->webStoreStates.get().empty());

    // Once installed, the item is not fetched again.
    EXPECT_FALSE(install(id));
    EXPECT_EQ(store_->requests.size(), 2u);
    // After removal it installs again.
    manager_->removeExtension(record.id);
    EXPECT_TRUE(install(id));
    EXPECT_EQ(manager_->installed.get().size(), 1u);
}

// One manager serves all cases, and asked_ and the installed list are not reset between them, so
// one wrongly accepted package also fails the cases after it. A failure left by one case must not
// block the next.
TEST_F(WebStoreInstallTest, RefusedPackagesInstallNothing) {
    const std::string id = idOf(author_);
    const std::string storeText = webStoreDownloadFailureText();
    Bytes tampered = signedBy(author_);
    // Thirty bytes from the end lies in the ZIP's central directory, just in front of the 22-byte
    // end record. The CRX header and its proof stay intact, and only the signed content changes.
    tampered[tampered.size() - 30] ^= 0x01;
    const Bytes zip = extensionZip();
    Bytes html = bytesOf("<!doctype html><title>Store</title>");
    struct Case {
        const char* name;
        Bytes body;
        unsigned status = 200;
        std::string redirect;
        std::uint64_t cap = 0;
        std::string expected;
    };
    // A cap of 0 means the standard limit; the cap of 200 bytes is less than the ZIP alone. The
    // package without a proof still carries the author's key hash, which must not be enough. The
    // last case is properly signed, so it gets through verification and fails on its contents,
    // which gives a different message from the rest.
    const Case cases[] = {
        {"signed for another id", signedBy(stranger_), 200, {}, 0, storeText},
        {"no proof at all", test::signedCrx3(zip, {}, test::keyHash16(test::publicKeyDer(author_))), 200, {}, 0, storeText},
        {"CRX2", test::signedCrx2(zip, author_), 200, {}, 0, storeText},
        {"a plain ZIP", zip, 200, {}, 0, storeText},
        {"changed after signing", tampered, 200, {}, 0, storeText},
        {"larger than the cap", signedBy(author_), 200, {}, 200, storeText},
        {"a web page", html, 200, {}, 0, storeText},
        {"not found", signedBy(author_), 404, {}, 0, storeText},
        {"only the magic", bytesOf("Cr24"), 200, {}, 0, storeText},
        {"redirected to plain http", signedBy(author_), 200, store_->plainBase() + "/package.crx", 0, storeText},
        {"signed, without a manifest",
         signedBy(author_, test::buildZip({{"readme.txt", bytesOf("hello")}}).bytes), 200, {}, 0,
         ExtensionPackage::userMessage({ExtensionPackage::Failure::Kind::noManifest, {}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_->body = c.body;
        store_->status = c.status;
        store_->redirect = c.redirect;
        store_->requests.clear();
        manager_->webStore.maxPackageBytes = c.cap ? c.cap : WebStoreSettings{}.maxPackageBytes;
        EXPECT_FALSE(install(id));
        EXPECT_EQ(failureOf(id), c.expected);
        EXPECT_TRUE(asked_.empty()) << "nothing was put to the user";
        EXPECT_TRUE(manager_->installed.get().empty());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        for (const auto& request : store_->requests) EXPECT_FALSE(request.starts_with("http ")) << request;
    }
}

// A failed connection is told apart from a refused package. The exact wording comes from the
// system, so the test only rules out the other possible texts.
TEST_F(WebStoreInstallTest, AnUnreachableStoreKeepsTheSystemText) {
    const std::string id = idOf(author_);
    manager_->webStore.tlsDatabase = nullptr;  // the system's trust store knows nothing of the test certificate
    store_->body = signedBy(author_);
    EXPECT_FALSE(install(id));
    const std::string failure = failureOf(id);
    EXPECT_NE(failure, "(idle)");
    EXPECT_NE(failure, webStoreDownloadFailureText());
    // The TLS handshake fails before an HTTP request is sent, so the store has logged nothing.
    EXPECT_TRUE(store_->requests.empty());

    // Trying again replaces the failure by the download, which then succeeds.
    manager_->webStore.tlsDatabase = certificate_->trust;
    // Started directly and not through install(), so that the state can be read midway. The check
    // below needs the state to be set before the call first suspends, as the main loop has not run
    // since.
    Task<std::optional<ExtensionManager::WebStoreInstallResult>> again =
        manager_->installFromWebStore(id, [](std::shared_ptr<const qx::Bundle>, std::function<void(bool)> answer) { answer(true); });
    EXPECT_EQ(failureOf(id), "(downloading)");
    auto result = test::awaitTask(std::move(again), std::chrono::seconds(30));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(failureOf(id), "(idle)");
}

TEST_F(WebStoreInstallTest, FailureTextFollowsTheLanguage) {
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    const std::string id = idOf(author_);
    store_->status = 404;
    EXPECT_FALSE(install(id));
    EXPECT_EQ(failureOf(id), webStoreDownloadFailureText());
    // Looks for the Chinese words themselves, because the comparison above would also pass if both
    // sides were still in English.
    EXPECT_NE(failureOf(id).find("Chrome 网上应用店"), std::string::npos) << failureOf(id);
}

TEST_F(WebStoreInstallTest, RequestsThatDoNothing) {
    const std::string id = idOf(author_);
    store_->body = signedBy(author_);
    int asked = 0;
    ExtensionManager::ConfirmInstall confirm = [&asked](std::shared_ptr<const qx::Bundle>, std::function<void(bool)> answer) {
        ++asked;
        answer(false);
    };
    // Invalid ids never reach the network.
    for (const char* bad : {"", "abc", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "../../../../../../../../etc/pass"}) {
        // Two of these have the right length of 32 and fail on their characters alone: the
        // upper-case one, and the path, made of eight times ../ (24) plus etc/pass (8). A task
        // that is done before the main loop runs has waited for nothing.
        auto task = manager_->installFromWebStore(bad, confirm);
        ASSERT_TRUE(task.done()) << bad;
    }
    // A second request while the first downloads ends at once.
    Task<std::optional<ExtensionManager::WebStoreInstallResult>> first = manager_->installFromWebStore(id, confirm);
    Task<std::optional<ExtensionManager::WebStoreInstallResult>> second = manager_->installFromWebStore(id, confirm);
    EXPECT_TRUE(second.done());
    auto declined = test::awaitTask(std::move(first), std::chrono::seconds(30));
    ASSERT_TRUE(declined);
    EXPECT_FALSE(*declined);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(store_->requests.size(), 2u) << "one download and its redirect";
    // The refusal leaves no record, no staged folder, no download and no failure.
    EXPECT_TRUE(manager_->installed.get().empty());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(failureOf(id), "(idle)");
}

TEST_F(WebStoreInstallTest, OverlappingInstallsOfOneItemRecordItOnce) {
    const std::string id = idOf(author_);
    store_->body = signedBy(author_);
    // Answers are stored instead of called, so the test decides when each alert closes. They must
    // be kept alive, since a dropped one counts as a refusal.
    std::vector<std::function<void(bool)>> answers;
    ExtensionManager::ConfirmInstall confirm = [&answers](std::shared_ptr<const qx::Bundle>, std::function<void(bool)> answer) {
        answers.push_back(std::move(answer));
    };
    auto first = manager_->installFromWebStore(id, confirm);
    // The first install has to reach its confirmation before the second starts; until then the
    // second would end at once as a repeat during a download.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return answers.size() == 1; }, std::chrono::seconds(30)));
    // While the first alert is open the item is idle, so a second download may start.
    auto second = manager_->installFromWebStore(id, confirm);
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return answers.size() == 2; }, std::chrono::seconds(30)));
    answers[0](true);
    auto added = test::awaitTask(std::move(first));
    ASSERT_TRUE(added && *added);
    // Agrees after the item is already recorded. The install must notice that now, end empty and
    // remove its own staged folder.
    answers[1](true);
    auto duplicate = test::awaitTask(std::move(second));
    ASSERT_TRUE(duplicate);
    EXPECT_FALSE(*duplicate);
    ASSERT_EQ(manager_->installed.get().size(), 1u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{manager_->installed.get()[0].fileName});
}

// The two things forgotten here differ in reach: a failure belongs to the item, a closed banner to
// one tab and one item.
TEST_F(WebStoreInstallTest, ClosingTheBannerForgetsAFailureNotADownload) {
    const std::string id = idOf(author_);
    const Uuid tab = Uuid::random();
    const Uuid otherTab = Uuid::random();
    store_->status = 404;
    EXPECT_FALSE(install(id));
    manager_->dismissWebStoreBanner(tab, id);
    EXPECT_EQ(failureOf(id), "(idle)");
    EXPECT_TRUE(manager_->isWebStoreBannerDismissed(tab, id));
    EXPECT_FALSE(manager_->isWebStoreBannerDismissed(otherTab, id));
    EXPECT_EQ(manager_->dismissedWebStoreBanners.get(), std::set<std::string>{tab.toString() + "/" + id});

    store_->status = 200;
    store_->body = signedBy(author_);
    auto running = manager_->installFromWebStore(id, [](std::shared_ptr<const qx::Bundle>, std::function<void(bool)> a) { a(false); });
    // Called before the main loop has run, so the download is still under way. The banner is
    // marked closed for this tab, but the item's state stays.
    manager_->dismissWebStoreBanner(otherTab, id);
    EXPECT_EQ(failureOf(id), "(downloading)");
    ASSERT_TRUE(test::awaitTask(std::move(running), std::chrono::seconds(30)));
    manager_->clearDismissedWebStoreBanners(tab);
    EXPECT_FALSE(manager_->isWebStoreBannerDismissed(tab, id));
    EXPECT_TRUE(manager_->isWebStoreBannerDismissed(otherTab, id));
}

// The callback neither calls nor keeps its answer function, so the function is destroyed. That
// must end the install as a refusal; if it did not, the task would stay pending and the outer
// result would be empty after 30 seconds.
TEST_F(WebStoreInstallTest, DroppedConfirmationCountsAsNo) {
    const std::string id = idOf(author_);
    store_->body = signedBy(author_);
    auto result = test::awaitTask(
        manager_->installFromWebStore(id, [](std::shared_ptr<const qx::Bundle>, std::function<void(bool)>) {}),
        std::chrono::seconds(30));
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv
