#pragma once

#include <gdkmm/texture.h>

#include <filesystem>
#include <string>

namespace qv {

// The extension's icon file `path`, read only from inside its folder `root`; null when it is
// missing, too large or not an image.
Glib::RefPtr<Gdk::Texture> loadExtensionIcon(const std::filesystem::path& root, const std::string& path);

}  // namespace qv
