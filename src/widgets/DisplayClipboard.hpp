#pragma once

#include "store/Clipboard.hpp"

#include <gdkmm/display.h>

namespace qv {

// The store's clipboard on the display's GdkClipboard. Images are offered as the PNG they came
// as, decoded once into a texture so that pasting programs get every format GDK can serve.
class DisplayClipboard final : public Clipboard {
public:
    explicit DisplayClipboard(Glib::RefPtr<Gdk::Display> display);

    void setText(std::string_view text) override;
    void setPngImage(std::string_view pngBytes) override;

private:
    Glib::RefPtr<Gdk::Display> display_;
};

}  // namespace qv
