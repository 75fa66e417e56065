#pragma once

// Small pictures for the icon service's tests.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

namespace qv::test {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A width × height picture of `fill`, with the first `marked` pixels (row by row) in `mark`.
inline GdkPixbuf* makePicture(int width, int height, Rgba fill, int marked = 0, Rgba mark = {}) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int index = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++index) {
            const Rgba& c = index < marked ? mark : fill;
            guchar* p = pixels + y * stride + x * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
    return pixbuf;
}

inline std::string pngBytes(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// A PNG of a plain dark square, a usable icon.
inline std::string iconPng(int side = 16) {
    GdkPixbuf* pixbuf = makePicture(side, side, {20, 90, 200, 255});
    std::string bytes = pngBytes(pixbuf);
    g_object_unref(pixbuf);
    return bytes;
}

}  // namespace qv::test
