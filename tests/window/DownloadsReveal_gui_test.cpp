// "Show in File Manager" in the downloads popover, clicked with a real pointer, against a file
// manager of the test's own on the private session bus.

#include "window/DownloadsPopover.hpp"

#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/SessionBusService.hpp"
#include "window/FakeInput.hpp"

#include <gio/gio.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// org.freedesktop.FileManager1, recording the files it is asked to show.
class FakeFileManager {
public:
    // False when the fake service did not come up, in which case an empty shown() would prove
    // nothing.
    bool ready() const { return service_.ready(); }
    const std::vector<std::string>& shown() const { return shown_; }

private:
    // Declared before the service whose handler appends to it, so it exists before the first call
    // can arrive and outlives the service.
    std::vector<std::string> shown_;
    test::SessionBusService service_{
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        [this](const std::string&, GVariant* parameters, GDBusMethodInvocation* invocation) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The array comes back as a new iterator that must be freed here, while "&s" lends
            // pointers into the parameters. That is why each URI is copied into a std::string.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) shown_.emplace_back(uri);
            g_variant_iter_free(uris);
            // ShowItems declares no out arguments, so the reply is empty; without a reply the
            // caller would wait until its call times out.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }};
};

// Searches depth first, starting with the root itself, and gives the first button whose tooltip
// matches exactly, or null when there is none.
Gtk::Button* buttonWithTooltip(Gtk::Widget& root, const std::string& tooltip) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && std::string(button->get_tooltip_text()) == tooltip)
        return button;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (auto* found = buttonWithTooltip(*child, tooltip)) return found;
    return nullptr;
}

// Makes the same click twice, first without and then with a registered application, so the
// connection is the only thing that differs between the two outcomes.
TEST(DownloadsReveal, ShowInFileManagerAsksOverTheApplicationsConnectionOnly) {
    QV_REQUIRE_DISPLAY();
    test::PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.ready());
    test::StoreHarness harness;
    auto store = harness.makeStore();
    const Uuid download = Uuid::random();
    const std::string file = "file:///tmp/quorvel-downloads/notes.bin";
    // Started and then finished, because a row offers to reveal its file only once the download is
    // finished.
    store->handleDownloadStarted(download, "notes.bin", file);
    store->handleDownloadFinished(download, "notes.bin", file);

    Gtk::Window window;
    gtk_window_set_display(window.gobj(), server.display());
    window.set_decorated(false);
    DownloadsPopoverContent content(*store);
    window.set_child(content);
    window.present();
    Gtk::Button* reveal = buttonWithTooltip(content, "Show in File Manager");
    ASSERT_NE(reveal, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return reveal->get_mapped() && reveal->get_width() > 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    test::FakeInput pointer(content);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    // The target is worked out anew at each click, as the middle of the button at its present
    // size.
    auto click = [&] {
        pointer.moveTo(*reveal, reveal->get_width() / 2.0, reveal->get_height() / 2.0);
        pointer.click();
    };

    // Without a running application nothing connects to the session bus on the window's
    // thread; the folder is opened instead.
    ASSERT_EQ(g_application_get_default(), nullptr);
    click();
    // That nothing arrives cannot be waited for as a condition, so the loop runs for a fixed time
    // before the list is checked.
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(fileManager.shown().empty());

    // The running application's connection carries the request.
    auto application = Gtk::Application::create("org.quorvel.test.DownloadsReveal", Gio::Application::Flags::NON_UNIQUE);
    // A GApplication has its bus connection only after registration, so creating the object alone
    // would not be enough for the second click.
    ASSERT_TRUE(application->register_application());
    ASSERT_EQ(g_application_get_default(), G_APPLICATION(application->gobj()));
    test::runMainLoopFor(std::chrono::milliseconds(600));  // not a double click
    click();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !fileManager.shown().empty(); }));
    EXPECT_EQ(fileManager.shown(), std::vector<std::string>{file});
    // The content is a local declared after the window and is destroyed first, so it has to leave
    // the window before that.
    window.unset_child();
    window.destroy();
}

}  // namespace
}  // namespace qv
