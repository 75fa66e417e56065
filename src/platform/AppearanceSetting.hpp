#pragma once

namespace qv {

// Light, dark or as the desktop prefers. It lives down here rather than with the other settings
// so that the toolkit layer can apply it without knowing the records it is stored in.
enum class AppAppearance { system, light, dark };

}  // namespace qv
