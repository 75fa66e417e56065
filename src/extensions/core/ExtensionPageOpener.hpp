#pragma once

#include "platform/Uuid.hpp"

#include <string>

namespace qv {

// Shows a page of a loaded extension in a window of its own (its options page, or a page the
// extension opens for itself). Handed to whatever asks for such a window, so that there is no
// hook to forget.
class ExtensionPageOpener {
public:
    virtual ~ExtensionPageOpener() = default;
    virtual void openPageWindow(Uuid environmentId, Uuid extensionId, std::string address) = 0;
};

}  // namespace qv
