/*
 * Checks the store's download list, which is driven by calls that report a start, progress and an
 * end. Starts and ends raise a counter, the token, while progress, clearing and the extension mark
 * leave it alone. Records stand newest first, so the expected indexes run against the order of the
 * starts. The list changes at once, but whether a finished file is an extension package is
 * answered later on the main loop, so those tests pack real archives and let the loop run.
 */
#include "store/AppStore.hpp"

#include "store/support/StoreHarness.hpp"
#include "support/MainLoop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qv {
namespace {

using test::StoreHarness;
using Kind = DownloadRecord::Status::Kind;

// GLib returns a newly allocated text that the caller has to free, or null when the path cannot be
// converted, for example because it is not absolute. Null becomes an empty text here, and g_free
// accepts it.
std::string fileURL(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return text;
}

class DownloadsTest : public ::testing::Test {
protected:
    // Counting starts once the store exists, so only changes made by the test itself are in the
    // number.
    void SetUp() override {
        store = h.makeStore();
        store->downloads.signalChanged().connect([this] { ++listChanges; });
    }

    std::vector<Uuid> ids() const {
        std::vector<Uuid> list;
        for (const auto& record : store->downloads.get()) list.push_back(record.id);
        return list;
    }
    // Refers to the record inside the store's list, so it should be read at once and not held
    // across a change. An index past the end throws.
    const DownloadRecord& record(std::size_t index) const { return store->downloads.get().at(index); }
    // The default name is shared by many records, so the tests tell them apart by identifier.
    Uuid start(const std::string& name = "file.bin") {
        const Uuid id = Uuid::random();
        store->handleDownloadStarted(id, name, "file:///tmp/" + name);
        return id;
    }

    // Writes `files` (name → content) into a folder and packs them with the zip tool as `archive`.
    std::filesystem::path makeArchive(const std::string& archive, const std::map<std::string, std::string>& files) {
        // The folder is named after the archive, so several archives in one test do not mix their
        // contents.
        const auto folder = h.dir.path() / ("src-" + archive);
        for (const auto& [name, content] : files) {
            // Creates the folders of nested names such as ext/a.js, without which the file could
            // not be opened for writing.
            std::filesystem::create_directories((folder / name).parent_path());
            std::ofstream(folder / name, std::ios::binary) << content;
        }
        const auto target = h.dir.path() / archive;
        // Changing into the folder first makes the paths in the archive relative to it, so
        // manifest.json lies at the top and not below a src- folder.
        const std::string command = "cd '" + folder.string() + "' && zip -q -r '" + target.string() + "' .";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return target;
    }
    // Starts and finishes a download of the file.
    Uuid download(const std::filesystem::path& file) {
        const Uuid id = Uuid::random();
        store->handleDownloadStarted(id, file.filename().string(), fileURL(file));
        store->handleDownloadFinished(id, file.filename().string(), fileURL(file));
        return id;
    }
    // Also false when the record is no longer in the list.
    bool isPackage(Uuid id) const {
        for (const auto& record : store->downloads.get())
            if (record.id == id) return record.isExtensionPackage;
        return false;
    }

    // Declared before the store, so it is destroyed after it: the store never outlives the harness
    // that made it, unless a test shares the pointer further.
    StoreHarness h;
    std::shared_ptr<AppStore> store;
    int listChanges = 0;
};

const std::string kManifest = R"({ "manifest_version": 3, "name": "Demo", "version": "1.0" })";

TEST_F(DownloadsTest, AStartedDownloadGoesToTheFrontAndRaisesTheToken) {
    const Uuid first = start("a.bin");
    // Sets the two start times five seconds apart, so the check below shows that the second start
    // left the first record's time alone.
    h.clock.advance(5);
    const Uuid second = start("b.bin");

    EXPECT_EQ(ids(), (std::vector<Uuid>{second, first}));
    EXPECT_EQ(record(0).filename, "b.bin");
    EXPECT_EQ(record(0).destinationURL, "file:///tmp/b.bin");
    EXPECT_EQ(record(0).status.kind(), Kind::inProgress);
    EXPECT_EQ(record(0).progress, 0);
    EXPECT_EQ(record(0).startedAt, h.clock.now());
    EXPECT_EQ(record(1).startedAt, h.clock.now().plusSeconds(-5));
    EXPECT_FALSE(record(0).isExtensionPackage);
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 2);
    EXPECT_EQ(listChanges, 2);
    // The list lives in memory only.
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(DownloadsTest, TheListKeepsTheThirtyNewest) {
    std::vector<Uuid> started;
    // One more than the list holds: started[0] falls out and started[1] becomes the last entry.
    // The token still counts all 31 starts.
    for (int i = 0; i < 31; ++i) started.push_back(start());
    ASSERT_EQ(store->downloads.get().size(), 30u);
    EXPECT_EQ(ids().front(), started.back());
    EXPECT_EQ(ids().back(), started[1]);  // the oldest went
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 31);
}

TEST_F(DownloadsTest, ProgressSetsTheFractionOnlyAndNeverRaisesTheToken) {
    const Uuid id = start();
    const Uuid other = start();
    store->handleDownloadProgress(id, 0.25);
    // The download started first has moved to index 1, behind the later one.
    EXPECT_EQ(record(1).progress, 0.25);
    EXPECT_EQ(record(0).progress, 0);
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 2);

    // A late report after the end still moves the bar; the status stays.
    store->handleDownloadFailed(id, "Network lost");
    store->handleDownloadProgress(id, 0.5);
    EXPECT_EQ(record(1).progress, 0.5);
    EXPECT_EQ(record(1).status, DownloadRecord::Status::failed("Network lost"));
    // Two starts and one failure make 3; neither progress report added to it.
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 3);

    // An unknown identifier changes nothing and tells nobody.
    const int changes = listChanges;
    store->handleDownloadProgress(Uuid::random(), 0.9);
    EXPECT_EQ(listChanges, changes);
    EXPECT_EQ(record(0).id, other);
}

TEST_F(DownloadsTest, TheEndOfADownloadSetsItsStatusAndRaisesTheTokenOnce) {
    const Uuid done = start();
    const Uuid broken = start();
    store->handleDownloadProgress(done, 0.4);

    // The name and address given at the end are not taken over; the record keeps those from its
    // start.
    store->handleDownloadFinished(done, "ignored", "file:///ignored");
    EXPECT_EQ(record(1).status.kind(), Kind::finished);
    EXPECT_EQ(record(1).progress, 1.0);
    EXPECT_EQ(record(1).filename, "file.bin");
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 3);

    store->handleDownloadFailed(broken, "Disk full");
    EXPECT_EQ(record(0).status, DownloadRecord::Status::failed("Disk full"));
    // A failure leaves the progress where it was, while finishing sets it to 1 even from 0.4.
    EXPECT_EQ(record(0).progress, 0);
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 4);

    // Identifiers that are no longer listed still raise the token, and change nothing else.
    const auto before = store->downloads.get();
    store->handleDownloadFinished(Uuid::random(), "x", "file:///x");
    store->handleDownloadFailed(Uuid::random(), "gone");
    EXPECT_EQ(store->downloads.get(), before);
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 6);
}

TEST_F(DownloadsTest, ClearingKeepsOnlyTheRunningDownloadsInOrder) {
    EXPECT_FALSE(store->hasActiveDownloads());
    const Uuid running1 = start();
    const Uuid finished = start();
    const Uuid running2 = start();
    const Uuid failed = start();
    store->handleDownloadFinished(finished, "", "");
    store->handleDownloadFailed(failed, "No");
    EXPECT_TRUE(store->hasActiveDownloads());

    const auto token = store->downloadsAutoShowToken.get();
    store->clearFinishedDownloads();
    // Newest first, the list was failed, running2, finished, running1. Taking out the ended ones
    // leaves the other two in that order.
    EXPECT_EQ(ids(), (std::vector<Uuid>{running2, running1}));
    EXPECT_EQ(store->downloadsAutoShowToken.get(), token);

    store->handleDownloadFinished(running1, "", "");
    store->handleDownloadFailed(running2, "No");
    EXPECT_FALSE(store->hasActiveDownloads());
    store->clearFinishedDownloads();
    EXPECT_TRUE(store->downloads.get().empty());
}

TEST_F(DownloadsTest, AFinishedExtensionPackageIsMarkedAMomentLater) {
    // The four cases differ in name and content: an upper-case extension with the manifest at the
    // top, a manifest one folder down, a zip without a manifest, and a proper package whose
    // extension does not fit. The first two are to be marked.
    const Uuid crx = download(makeArchive("theme.CRX", {{"manifest.json", kManifest}}));
    const Uuid nested = download(makeArchive("nested.zip", {{"ext/manifest.json", kManifest}, {"ext/a.js", "1"}}));
    const Uuid text = download(makeArchive("notes.zip", {{"a.txt", "hello"}, {"b.txt", "world"}}));
    const Uuid renamed = download(makeArchive("package.tar", {{"manifest.json", kManifest}}));

    // Nothing is known before the worker has answered on the main loop.
    EXPECT_FALSE(isPackage(crx));
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return isPackage(crx) && isPackage(nested); }));
    // A missing mark proves little while answers may still be on their way, so the loop runs a
    // little longer before the two negative checks.
    test::spinMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(isPackage(text));
    EXPECT_FALSE(isPackage(renamed));
    // The mark is not a token change: the popover does not pop up again for it.
    EXPECT_EQ(store->downloadsAutoShowToken.get(), 8);
}

TEST_F(DownloadsTest, AnAnswerForAClearedRecordOrAGoneStoreIsDropped) {
    const auto archive = makeArchive("ext.zip", {{"manifest.json", kManifest}});
    download(archive);
    // The main loop has not run since the download finished, so the answer cannot have arrived
    // before its record is cleared.
    store->clearFinishedDownloads();
    // Both answers come in; the first finds no record to mark.
    const Uuid later = download(archive);
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return isPackage(later); }));
    test::spinMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(ids(), std::vector<Uuid>{later});

    download(archive);
    // Shows that the reset really destroys the store: a check still under way must not hold a
    // strong reference to it. From the reset on the fixture's pointer is null, so its helpers can
    // no longer be used in this test.
    std::weak_ptr<AppStore> weak = store;
    store.reset();
    ASSERT_TRUE(weak.expired());
    // The check finishes without a store to write to.
    test::spinMainLoopFor(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace qv
