/*
 * Completes without waiting for anything and loads nothing.
 */
#include "store/NullExtensionManager.hpp"

namespace qv {

Task<void> NullExtensionManager::loadInstalledExtensions() { co_return; }

}  // namespace qv
