#pragma once

// What the install confirmation and the announcement of an added extension say, in the
// interface language.

#include "extensions/core/Bundle.hpp"

#include <string>
#include <string_view>

namespace qv::qx {

// A name from a manifest as the browser's own texts show it: control characters and the
// characters that reorder text (direction overrides, embeddings, isolates and marks) removed,
// line breaks and tabs folded into single spaces, spaces at the ends trimmed. Text that is not
// UTF-8 has its bad bytes replaced. What the manifest holds is left as it is.
std::string displayText(std::string_view text);

// Whether `permission` is an API permission name extensions ask for; a made-up one gives the
// extension nothing and is listed as unknown.
bool isKnownPermission(std::string_view permission);

// "Add “Name”?", the name falling back to "Extension".
std::string installConfirmationTitle(const Bundle& bundle);
// The sites and permissions the extension asks for, the permissions the browser does not know,
// then the note on environments.
std::string installConfirmationMessage(const Bundle& bundle);
// The text shown once the extension is recorded; `pagesReloaded` when the open pages were
// rebuilt for it (the first extension).
std::string installReadyText(const std::string& name, bool pagesReloaded);

}  // namespace qv::qx
