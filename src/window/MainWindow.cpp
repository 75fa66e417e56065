#include "window/MainWindow.hpp"

namespace qv {

MainWindow::MainWindow() {
    set_title("Quorvel");
    set_default_size(1360, 860);
    set_size_request(920, 600);
    set_icon_name("app.quorvel.Quorvel");
}

}  // namespace qv
