/*
 * Turns a workspace icon into an icon name through its symbol.
 */
#include "widgets/WorkspaceIcons.hpp"

#include "platform/gtk/Icons.hpp"

namespace qv {

std::string bundledIconName(WorkspaceIcon icon) { return symbolIconName(systemImage(icon)); }

}  // namespace qv
