#include "support/TempHome.hpp"

#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    qv::test::installProcessTempHome();
    testing::InitGoogleMock(&argc, argv);
    // Pure-model tests in these folders run without a display; widget tests skip themselves
    // when GTK could not start (see support/gui/Gtk.hpp).
    gtk_init_check();
    return RUN_ALL_TESTS();
}
