#include "app/QuorvelApp.hpp"

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    auto app = qv::QuorvelApp::create();
    return app->run(argc, argv);
}
