#pragma once

// What the install confirmation and the announcement of an added extension say, in the
// interface language.

#include "extensions/core/Bundle.hpp"

#include <string>

namespace qv::qx {

// "Add “Name”?", the name falling back to "Extension".
std::string installConfirmationTitle(const Bundle& bundle);
// The sites and permissions the extension asks for, then the note on environments.
std::string installConfirmationMessage(const Bundle& bundle);
// The text shown once the extension is recorded; `pagesReloaded` when the open pages were
// rebuilt for it (the first extension).
std::string installReadyText(const std::string& name, bool pagesReloaded);

}  // namespace qv::qx
