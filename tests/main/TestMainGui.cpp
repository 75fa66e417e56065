#include "support/SkipPolicy.hpp"
#include "support/TempHome.hpp"

#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    qv::test::installProcessTempHome();
    testing::InitGoogleMock(&argc, argv);
    qv::test::installSkipPolicy();
    // Pure-model tests in these folders run without a display; widget tests skip themselves
    // when GTK could not start (see support/gui/GtkTest.hpp).
    gtk_init_check();
    // The C++ wrappers need their type tables whether or not a display opened.
    Gtk::init_gtkmm_internals();
    return qv::test::finishWithSkipPolicy(RUN_ALL_TESTS());
}
