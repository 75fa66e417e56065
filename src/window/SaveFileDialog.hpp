#pragma once

#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// Asks where to save a file, through the desktop's own file chooser when a portal offers one.
// `done` is called exactly once: with the chosen path, or with none when the person cancels or
// the dialog cannot be shown. `filterName` and `pattern` (e.g. "PNG Image", "*.png") restrict
// the choice when given.
void askForSaveLocation(Gtk::Window* parent, const std::string& title, const std::string& suggestedName,
                        const std::string& filterName, const std::string& pattern,
                        std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace qv
