#include "widgets/PopoverTooltip.hpp"

#include <gtk/gtk.h>

namespace qv {

namespace {

void restoreTooltip(Gtk::Widget& owner) {
    if (!owner.get_tooltip_text().empty() || !owner.get_tooltip_markup().empty()) owner.set_has_tooltip(true);
}

}  // namespace

void hideTooltipWhileOpen(Gtk::Popover& popover, Gtk::Widget& owner) {
    // Both go together: the popover is the owner's child or lives beside it in one view.
    popover.signal_show().connect([&owner] { owner.set_has_tooltip(false); });
    popover.signal_hide().connect([&owner] { restoreTooltip(owner); });
}

void hideTooltipWhileOpen(Gtk::MenuButton& button) {
    // The button's own toggle is pressed exactly while its menu is open, whatever popover the
    // menu model makes.
    GtkWidget* toggle = gtk_widget_get_first_child(GTK_WIDGET(button.gobj()));
    if (toggle == nullptr || !GTK_IS_TOGGLE_BUTTON(toggle)) return;
    g_signal_connect(toggle, "notify::active", G_CALLBACK(+[](GtkToggleButton* pressed, GParamSpec*, gpointer owner) {
                         auto* menuButton = static_cast<Gtk::Widget*>(owner);
                         if (gtk_toggle_button_get_active(pressed))
                             menuButton->set_has_tooltip(false);
                         else
                             restoreTooltip(*menuButton);
                     }),
                     &button);
}

}  // namespace qv
