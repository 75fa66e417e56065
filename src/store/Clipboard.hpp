#pragma once

#include <string_view>

namespace qv {

// The desktop's clipboard as the store's commands use it. Each call replaces what the clipboard
// held before.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    virtual void setText(std::string_view text) = 0;
    // An image, given as the bytes of a PNG file.
    virtual void setPngImage(std::string_view pngBytes) = 0;
};

}  // namespace qv
