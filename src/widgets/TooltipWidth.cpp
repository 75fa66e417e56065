#include "widgets/TooltipWidth.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {
namespace {

// GTK's own cap on a tooltip line, in average character widths.
constexpr int kLongestTooltipLine = 50;
constexpr const char* kWidened = "qv-tooltip-widened";

// The width, in average character widths, that `text` needs on one line.
int textColumns(const char* text) {
    int columns = 0;
    for (const char* at = text; at != nullptr && *at != '\0'; at = g_utf8_next_char(at)) {
        columns += g_unichar_iswide(g_utf8_get_char(at)) ? 2 : 1;
    }
    return columns;
}

void widenLabel(GObject* object, GParamSpec*, gpointer) {
    auto* label = GTK_LABEL(object);
    const int cap = gtk_label_get_max_width_chars(label);
    const int wanted = std::min(textColumns(gtk_label_get_text(label)), kLongestTooltipLine);
    // Setting it notifies again; the second time it already fits and nothing changes.
    if (cap >= 0 && cap < wanted) gtk_label_set_max_width_chars(label, wanted);
}

void watchLabels(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child)) {
            if (g_object_get_data(G_OBJECT(child), kWidened) != nullptr) continue;
            g_object_set_data(G_OBJECT(child), kWidened, child);
            g_signal_connect(child, "notify::max-width-chars", G_CALLBACK(widenLabel), nullptr);
        } else {
            watchLabels(child);
        }
    }
}

// The tooltip window is a private child of the window it shows in, made before the first
// query and given its text and cap after the query returns.
gboolean beforeTooltipQuery(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count == 0) return TRUE;
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    auto* root = widget != nullptr ? gtk_widget_get_root(widget) : nullptr;
    if (root == nullptr) return TRUE;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(root)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (std::strcmp(G_OBJECT_TYPE_NAME(child), "GtkTooltipWindow") == 0) watchLabels(child);
    }
    return TRUE;  // stays for every later query
}

}  // namespace

void widenTooltipsForWideCharacters() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    // The signal exists once the widget class is made.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    g_signal_add_emission_hook(g_signal_lookup("query-tooltip", GTK_TYPE_WIDGET), 0, beforeTooltipQuery, nullptr,
                               nullptr);
}

}  // namespace qv
