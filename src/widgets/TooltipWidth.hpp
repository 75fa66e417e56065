#pragma once

namespace qv {

// GTK caps a tooltip label's line at as many average character widths as the text has
// characters. Chinese and other wide characters take about two of those each, so a short
// Chinese tooltip broke after every character. This counts wide characters twice for every
// tooltip of the program; calling it again does nothing.
void widenTooltipsForWideCharacters();

}  // namespace qv
