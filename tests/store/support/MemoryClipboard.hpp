/*
 * Keeps the last copy in memory: setting text drops the image and setting an image drops the text,
 * while writes counts both kinds, repeats included.
 */
#pragma once

#include "store/Clipboard.hpp"

#include <optional>
#include <string>

namespace qv::test {

class MemoryClipboard : public Clipboard {
public:
    std::optional<std::string> text;
    std::optional<std::string> pngBytes;
    int writes = 0;

    void setText(std::string_view value) override {
        text = std::string(value);
        pngBytes.reset();
        ++writes;
    }
    void setPngImage(std::string_view bytes) override {
        pngBytes = std::string(bytes);
        text.reset();
        ++writes;
    }
};

}  // namespace qv::test
