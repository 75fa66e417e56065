#pragma once

// Handing files and addresses to the desktop. Both calls return at once; the desktop answers
// later, and nothing waits for it.

#include <string>

namespace qv {

// Opens the address with its default application; a failure is only logged.
void launchURI(const std::string& uri);

// Shows the file selected in the session's file manager, over the running application's own
// bus connection; without an application, or when no file manager answers, its folder is
// opened instead.
void revealInFileManager(const std::string& fileURI);

}  // namespace qv
