#pragma once

#include <glibmm/refptr.h>

#include <string>
#include <string_view>
#include <vector>

namespace Gdk {
class Display;
}

namespace qv {

// Where the icons shipped inside the program live in its resources. The icon theme looks
// there for "scalable/actions/<name>.svg" below this path.
inline constexpr const char* kBundledIconResourcePath = "/app/quorvel/Quorvel/icons";

// Makes the program's own symbolic icons part of the default display's icon theme. Safe to
// call more than once; does nothing without a display.
void registerBundledIcons();

// Names of the icons the program ships itself, for the symbols the desktop theme draws badly.
const std::vector<std::string>& bundledIconNames();

// The themed symbolic icon that draws a stored symbol name (such as "globe" or "star.fill").
// Unknown names give a neutral placeholder icon rather than nothing.
std::string symbolIconName(std::string_view symbolName);

// Adds `css` to `display` once (the key tells one style sheet from another), with the bundled
// icons the sheets use: a window of ours may open on a display other than the default one.
void installDisplayStyle(const Glib::RefPtr<Gdk::Display>& display, const char* key, const char* css);

}  // namespace qv
