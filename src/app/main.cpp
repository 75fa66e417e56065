#include "app/QuorvelApp.hpp"
#include "platform/gtk/Graphics.hpp"

#include <clocale>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Addresses typed without a scheme would otherwise be taken for files in this folder.
    std::vector<std::string> arguments{argv[0]};
    for (int i = 1; i < argc; ++i) arguments.push_back(qv::commandLineArgument(argv[i]));
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // GTK reads the renderer and whether to load GL when it starts.
    qv::chooseGraphicsBeforeDisplay();
    auto app = qv::QuorvelApp::create();
    return app->run(argc, pointers.data());
}
