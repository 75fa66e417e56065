#pragma once

// Renders a mapped widget with its window's renderer into a PNG file, for the tests that make
// pictures of a view to look at.

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <filesystem>

namespace qv::test {

inline bool saveWidgetPicture(Gtk::Widget& widget, const std::filesystem::path& file) {
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    const int w = widget.get_width(), h = widget.get_height();
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return false;
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    const bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    return saved;
}

}  // namespace qv::test
