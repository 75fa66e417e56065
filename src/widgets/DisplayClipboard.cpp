/*
 * Puts text or an image on the display's clipboard through GDK's C API. Without a display both
 * calls do nothing, and an image that does not decode is logged and never reaches the clipboard.
 */
#include "widgets/DisplayClipboard.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/Log.hpp"

#include <gdk/gdk.h>

#include <string>

namespace qv {

DisplayClipboard::DisplayClipboard(Glib::RefPtr<Gdk::Display> display) : display_(std::move(display)) {}

void DisplayClipboard::setText(std::string_view text) {
    if (!display_) return;
    // A string_view need not end in a null byte, so the C call gets a terminated copy that lives
    // until it returns.
    gdk_clipboard_set_text(gdk_display_get_clipboard(display_->gobj()), std::string(text).c_str());
}

void DisplayClipboard::setPngImage(std::string_view pngBytes) {
    if (!display_) return;
    GBytes* bytes = g_bytes_new(pngBytes.data(), pngBytes.size());
    GErrorPtr error;
    const auto texture = adoptGObject(gdk_texture_new_from_bytes(bytes, error.out()));
    g_bytes_unref(bytes);
    if (!texture) {
        logWarning("clipboard", "could not decode the image for the clipboard: " +
                                    (error ? error.message() : std::string("unknown error")));
        return;
    }
    gdk_clipboard_set_texture(gdk_display_get_clipboard(display_->gobj()), texture.get());
}

}  // namespace qv
