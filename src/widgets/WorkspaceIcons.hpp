#pragma once

#include "model/Enums.hpp"

#include <string>

namespace qv {

// The icon that draws a workspace icon, preferring the program's own icons where the desktop
// theme has no close match. Use this rather than iconName() in views.
std::string bundledIconName(WorkspaceIcon icon);

}  // namespace qv
