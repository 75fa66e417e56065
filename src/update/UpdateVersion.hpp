#pragma once

// Build numbers as the update feed and the program carry them ("42", "1.2.10").

#include <compare>
#include <string_view>

namespace qv {

// Orders two builds as text with numeric ordering: runs of digits compare by their value (so
// "10" follows "9" and "1.2.10" follows "1.2.9", however many digits a run has; leading zeros
// do not count), everything else compares by its bytes. No locale takes part.
std::strong_ordering compareBuilds(std::string_view a, std::string_view b);

// A build the updater accepts from a feed: dot-separated runs of digits ("42", "1.2.10"), at
// most 32 characters, no empty run.
bool isValidBuild(std::string_view build);

// A display version the updater accepts from a feed: 1 to 64 characters of letters, digits
// and ". - + _ ~" (it is shown in menus and dialogs as it stands).
bool isValidDisplayVersion(std::string_view version);

}  // namespace qv
