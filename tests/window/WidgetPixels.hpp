#pragma once

// Renders a mapped widget with its window's renderer and reads back its pixels, so widget
// tests can check what a person would see at a given point.

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <vector>

namespace qv::test {

struct Pixel {
    int r, g, b, a;  // premultiplied, 0...255
};

class WidgetPixels {
public:
    explicit WidgetPixels(Gtk::Widget& widget) {
        width_ = widget.get_width();
        height_ = widget.get_height();
        GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, width_, height_);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        g_object_unref(paintable);
        if (!node || width_ <= 0 || height_ <= 0) return;
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
        const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width_),
                                                            static_cast<float>(height_));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        gsk_render_node_unref(node);
        const int textureWidth = gdk_texture_get_width(texture);
        const int textureHeight = gdk_texture_get_height(texture);
        stride_ = static_cast<std::size_t>(textureWidth) * 4;
        data_.resize(stride_ * static_cast<std::size_t>(textureHeight));
        gdk_texture_download(texture, data_.data(), stride_);
        width_ = textureWidth;
        height_ = textureHeight;
        g_object_unref(texture);
    }

    bool empty() const { return data_.empty(); }

    // Cairo's native ARGB32: B, G, R, A bytes on little-endian machines.
    Pixel at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
        const std::uint8_t* p = data_.data() + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4;
        return {p[2], p[1], p[0], p[3]};
    }

private:
    int width_ = 0, height_ = 0;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace qv::test
