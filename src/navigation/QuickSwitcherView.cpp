#include "navigation/QuickSwitcherView.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/Accelerators.hpp"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <fmt/format.h>

#include <algorithm>

namespace qv {

namespace {

constexpr unsigned kFadeMilliseconds = 140;
// Rows are made as they come into view: a query can match thousands of bookmarks. Every key
// typed lists anew, so a batch is what the panel shows and a screenful more, no longer.
constexpr std::size_t kRowsPerBatch = 24;

constexpr const char* kStyle = R"css(
.quick-switcher-backdrop { background-color: rgba(0, 0, 0, 0.28); }
.quick-switcher-panel {
  background-color: @theme_bg_color;
  border-radius: 12px;
  border: 1px solid alpha(@theme_fg_color, 0.14);
  box-shadow: 0 12px 28px rgba(0, 0, 0, 0.28);
}
.quick-switcher-search { padding: 13px 10px; }
.quick-switcher-search image { -gtk-icon-size: 18px; color: alpha(@theme_fg_color, 0.6); }
entry.quick-switcher-field { font-size: 1em; background: none; box-shadow: none; border: none; outline: none; min-height: 0; padding: 0; }
.quick-switcher-key {
  font-family: monospace; font-weight: 500; font-size: 0.9em;
  padding: 2px 5px; border-radius: 4px; background-color: alpha(@theme_fg_color, 0.08);
}
.quick-switcher-list { padding: 8px; }
button.quick-switcher-row { padding: 7px 10px; border-radius: 8px; min-height: 0; background: none; box-shadow: none; }
button.quick-switcher-row.selected { background-color: alpha(@theme_selected_bg_color, 0.16); }
button.quick-switcher-row.selected .quick-switcher-title { font-weight: 600; }
.quick-switcher-subtitle, .quick-switcher-category { font-size: 0.9em; }
.quick-switcher-category { font-size: 0.8em; }
.quick-switcher-tile { min-width: 28px; min-height: 28px; border-radius: 8px; }
.quick-switcher-tile image { -gtk-icon-size: 15px; }
.quick-switcher-badge { font-size: 0.8em; font-weight: 500; padding: 2px 6px; border-radius: 999px; }
.quick-switcher-empty image { -gtk-icon-size: 34px; }
.quick-switcher-footer { padding: 8px 14px; font-size: 0.9em; }
)css";

std::string tintClass(const QuickItemTint& tint) {
    switch (tint.kind) {
        case QuickItemTint::Kind::environment: return "quick-switcher-tint-" + rawValue(tint.color);
        case QuickItemTint::Kind::secondary: return "quick-switcher-tint-secondary";
        case QuickItemTint::Kind::orange: return "quick-switcher-tint-orange";
        case QuickItemTint::Kind::accent: return "quick-switcher-tint-accent";
    }
    return {};
}

// The rules that colour a row's tile and badge with `color` (a CSS colour expression).
std::string tintRules(const std::string& name, const std::string& color) {
    return fmt::format(".{0} .quick-switcher-tile {{ color: {1}; background-color: alpha({1}, 0.15); }}\n"
                       ".{0} .quick-switcher-badge {{ color: {1}; background-color: alpha({1}, 0.14); }}\n",
                       name, color);
}

std::string cssColor(const Rgba& c) {
    return fmt::format("rgb({},{},{})", static_cast<int>(c.r * 255 + 0.5), static_cast<int>(c.g * 255 + 0.5),
                       static_cast<int>(c.b * 255 + 0.5));
}

// Whether two lists look the same on screen (their actions aside).
bool sameRows(const std::vector<QuickItem>& a, const std::vector<QuickItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const QuickItem& x, const QuickItem& y) {
        return x.id == y.id && x.title == y.title && x.subtitle == y.subtitle && x.icon == y.icon && x.tint == y.tint &&
               x.badge == y.badge && x.category == y.category;
    });
}

Gtk::Label* makeLabel(const std::string& text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class(cssClass);
    label->set_single_line_mode(true);
    return label;
}

// A label that takes the width it is given and no more: long titles must not widen the panel.
Gtk::Label* makeShrinkingLabel(const std::string& text, const char* cssClass, Pango::EllipsizeMode mode) {
    auto* label = makeLabel(text, cssClass);
    label->set_ellipsize(mode);
    label->set_max_width_chars(1);
    label->set_halign(Gtk::Align::FILL);
    label->set_xalign(0);
    label->set_hexpand(true);
    return label;
}

}  // namespace

QuickSwitcherView::QuickSwitcherView(std::shared_ptr<AppStore> store)
    : Gtk::Box(Gtk::Orientation::VERTICAL), store_(std::move(store)) {
    add_css_class("quick-switcher-backdrop");
    set_hexpand(true);
    set_vexpand(true);
    signal_realize().connect([this] {
        installDisplayStyle(get_display(), "qv-quick-switcher-style", kStyle);
        updateTints();
    });

    // The panel is 560 by 420 whatever its content would like: GTK widgets have no maximum
    // size, but a scrolled window that scrolls neither way asks for its minimum size alone.
    clamp_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::NEVER);
    clamp_.set_propagate_natural_width(false);
    clamp_.set_propagate_natural_height(false);
    clamp_.set_size_request(560, 420);
    clamp_.set_halign(Gtk::Align::CENTER);
    clamp_.set_valign(Gtk::Align::CENTER);
    clamp_.set_vexpand(true);
    clamp_.set_margin_bottom(40);
    clamp_.add_css_class("quick-switcher-panel");
    clamp_.set_overflow(Gtk::Overflow::HIDDEN);
    clamp_.set_child(panel_);

    auto* search = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    search->add_css_class("quick-switcher-search");
    auto* glass = Gtk::make_managed<Gtk::Image>();
    glass->set_from_icon_name(symbolIconName("magnifyingglass"));
    hideFromScreenReaders(*glass);
    search->append(*glass);
    field_.set_has_frame(false);
    field_.set_hexpand(true);
    field_.set_width_chars(1);
    field_.set_max_width_chars(1);
    field_.add_css_class("quick-switcher-field");
    field_.set_placeholder_text(tr("Search environments, workspaces, tabs, bookmarks, or commands…"));
    setAccessibleLabel(field_, tr("Quick Switcher"));
    search->append(field_);
    keyLabel_.set_text(shortcutLabel(command::quickSwitcher));
    keyLabel_.add_css_class("quick-switcher-key");
    keyLabel_.add_css_class("dim-label");
    keyLabel_.set_valign(Gtk::Align::CENTER);
    search->append(keyLabel_);
    panel_.append(*search);
    panel_.append(*Gtk::make_managed<Gtk::Separator>());

    list_.add_css_class("quick-switcher-list");
    scroller_.set_child(list_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_vexpand(true);
    body_.add(scroller_, "list");
    auto* empty = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    empty->add_css_class("quick-switcher-empty");
    empty->set_valign(Gtk::Align::CENTER);
    auto* emptyIcon = Gtk::make_managed<Gtk::Image>();
    emptyIcon->set_from_icon_name(symbolIconName("magnifyingglass"));
    emptyIcon->add_css_class("dim-label");
    hideFromScreenReaders(*emptyIcon);
    empty->append(*emptyIcon);
    auto* emptyText = makeLabel(tr("No matching results"), "dim-label");
    empty->append(*emptyText);
    body_.add(*empty, "empty");
    body_.set_vexpand(true);
    panel_.append(body_);
    panel_.append(*Gtk::make_managed<Gtk::Separator>());

    footer_.add_css_class("quick-switcher-footer");
    for (const char* hint : {"↑↓ Select", "↵ Open / Run", "Esc Close"}) {
        auto* label = makeLabel(tr(hint), "dim-label");
        footer_.append(*label);
    }
    panel_.append(footer_);
    append(clamp_);

    // The keys reach the switcher before the field, so the arrows never move its caret while
    // there are rows to walk.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect([this](guint key, guint, Gdk::ModifierType) { return keyPressed(key); }, false);
    add_controller(keys);
    field_.signal_activate().connect([this] {
        if (auto index = selection_.runnable(static_cast<int>(items_.size()))) run(static_cast<std::size_t>(*index));
    });
    field_.signal_changed().connect([this] {
        selection_.queryEdited();
        rebuild(true);
    });

    // A click on the dimmed area outside the panel closes the switcher.
    auto click = Gtk::GestureClick::create();
    click->signal_released().connect([this](int, double x, double y) {
        Gtk::Widget* hit = pick(x, y);
        if (hit == &clamp_ || (hit != nullptr && hit->is_ancestor(clamp_))) return;
        dismiss();
    });
    add_controller(click);

    scroller_.get_vadjustment()->signal_value_changed().connect([this] {
        auto adjustment = scroller_.get_vadjustment();
        if (adjustment->get_value() + 2 * adjustment->get_page_size() >= adjustment->get_upper()) {
            buildRows(rows_.size() + kRowsPerBatch);
        }
    });

    for (sigc::signal<void()>* signal :
         {&store_->environments.signalChanged(), &store_->workspaces.signalChanged(), &store_->bookmarks.signalChanged(),
          &store_->activeWorkspaceId.signalChanged(), &store_->settings.signalChanged()}) {
        connections_.push_back(signal->connect([this] { rebuild(); }));
    }
    connections_.push_back(languageChangedSignal().connect([this] {
        field_.set_placeholder_text(tr("Search environments, workspaces, tabs, bookmarks, or commands…"));
        setAccessibleLabel(field_, tr("Quick Switcher"));
        rebuild();
    }));

    // The field takes the focus when the switcher appears, and once more on the next turn,
    // after whatever the opening click or key still does. Without selecting: text typed in
    // between would be selected and the next key would replace it.
    signal_map().connect([this] {
        field_.grab_focus_without_selecting();
        add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (!dismissed_ && !fieldHasFocus()) field_.grab_focus_without_selecting();
            return false;
        });
    });
    rebuild();
}

QuickSwitcherView::~QuickSwitcherView() {
    for (auto& connection : connections_) connection.disconnect();
    if (tints_) Gtk::StyleContext::remove_provider_for_display(tintsDisplay_, tints_);
}

bool QuickSwitcherView::fieldHasFocus() {
    auto* root = dynamic_cast<Gtk::Window*>(get_root());
    Gtk::Widget* focus = root != nullptr ? root->get_focus() : nullptr;
    return focus != nullptr && (focus == &field_ || focus->is_ancestor(field_));
}

bool QuickSwitcherView::showsNoResults() const { return body_.get_visible_child_name() == "empty"; }

void QuickSwitcherView::updateTints() {
    const int dark = isDarkAppearance() ? 1 : 0;
    if (!get_realized() || dark == tintsDark_) return;
    tintsDark_ = dark;
    std::string css;
    for (EnvColor color : allCases<EnvColor>()) {
        css += tintRules(tintClass({QuickItemTint::Kind::environment, color}), cssColor(colorOf(color, dark != 0)));
    }
    css += tintRules(tintClass({QuickItemTint::Kind::secondary}), "alpha(@theme_fg_color, 0.6)");
    css += tintRules(tintClass({QuickItemTint::Kind::orange}), dark ? "rgb(255,159,10)" : "rgb(255,149,0)");
    css += tintRules(tintClass({QuickItemTint::Kind::accent}), "@theme_selected_bg_color");
    if (!tints_) {
        tints_ = Gtk::CssProvider::create();
        tintsDisplay_ = get_display();
        Gtk::StyleContext::add_provider_for_display(tintsDisplay_, tints_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    tints_->load_from_data(css);
}

void QuickSwitcherView::rebuild(bool queryChanged) {
    if (dismissed_) return;
    updateTints();
    auto items = quickSwitcherItems(store_, field_.get_text().raw());
    // The store changes with every page title: the rows, and a click on one, survive changes
    // that do not show in them.
    if (sameRows(items, items_) && !rows_.empty()) {
        items_ = std::move(items);
        showSelection(queryChanged);
        return;
    }
    items_ = std::move(items);
    for (auto* row : rows_) list_.remove(*row);
    rows_.clear();
    titles_.clear();
    body_.set_visible_child(items_.empty() ? "empty" : "list");
    scroller_.get_vadjustment()->set_value(0);
    buildRows(kRowsPerBatch);
    showSelection();
}

void QuickSwitcherView::buildRows(std::size_t count) {
    count = std::min(count, items_.size());
    for (std::size_t i = rows_.size(); i < count; ++i) {
        const QuickItem& item = items_[i];
        auto* row = Gtk::make_managed<Gtk::Button>();
        row->add_css_class("flat");
        row->add_css_class("quick-switcher-row");
        row->add_css_class(tintClass(item.tint));
        // The keyboard stays in the field.
        row->set_focusable(false);
        row->set_focus_on_click(false);

        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
        auto* tile = Gtk::make_managed<Gtk::Box>();
        tile->add_css_class("quick-switcher-tile");
        tile->set_valign(Gtk::Align::CENTER);
        tile->set_hexpand(false);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(symbolIconName(item.icon));
        icon->set_hexpand(true);
        icon->set_halign(Gtk::Align::CENTER);
        // The row's title says what the icon stands for.
        hideFromScreenReaders(*icon);
        tile->append(*icon);
        box->append(*tile);

        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        texts->set_hexpand(true);
        texts->set_margin_end(8);
        texts->set_valign(Gtk::Align::CENTER);
        auto* title = makeShrinkingLabel(item.title, "quick-switcher-title", Pango::EllipsizeMode::END);
        texts->append(*title);
        if (!item.subtitle.empty()) {
            auto* subtitle = makeShrinkingLabel(item.subtitle, "quick-switcher-subtitle", Pango::EllipsizeMode::MIDDLE);
            subtitle->add_css_class("dim-label");
            texts->append(*subtitle);
        }
        box->append(*texts);
        if (item.badge) {
            auto* badge = makeLabel(*item.badge, "quick-switcher-badge");
            badge->set_valign(Gtk::Align::CENTER);
            box->append(*badge);
        }
        auto* category = makeLabel(item.category, "quick-switcher-category");
        category->add_css_class("dim-label");
        category->set_valign(Gtk::Align::CENTER);
        box->append(*category);
        row->set_child(*box);
        setAccessibleLabel(*row, item.title);
        row->signal_clicked().connect([this, i] { run(i); });
        list_.append(*row);
        rows_.push_back(row);
        titles_.push_back(title);
        if (static_cast<int>(i) == selection_.index()) row->add_css_class("selected");
    }
}

void QuickSwitcherView::showSelection(bool scroll) {
    const int selected = selection_.index();
    if (selected >= 0 && static_cast<std::size_t>(selected) < items_.size()) {
        buildRows(std::max(rows_.size(), static_cast<std::size_t>(selected) + kRowsPerBatch / 4));
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (static_cast<int>(i) == selected) {
            rows_[i]->add_css_class("selected");
        } else {
            rows_[i]->remove_css_class("selected");
        }
    }
    if (scroll) scrollToSelection();
}

void QuickSwitcherView::scrollToSelection() {
    const auto index = selection_.runnable(static_cast<int>(rows_.size()));
    if (!index) return;
    // After the next layout, when the row has its place in the list. A row made for this very
    // selection (the list makes its rows as they are needed) has it a frame or two later.
    add_tick_callback([this, row = rows_[static_cast<std::size_t>(*index)], frames = 0](
                          const Glib::RefPtr<Gdk::FrameClock>&) mutable {
        if (std::find(rows_.begin(), rows_.end(), row) == rows_.end()) return false;
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(GTK_WIDGET(row->gobj()), GTK_WIDGET(list_.gobj()), &bounds)) return false;
        auto adjustment = scroller_.get_vadjustment();
        const bool placed = row->get_height() > 0 && bounds.origin.y + bounds.size.height <= adjustment->get_upper() + 0.5;
        if (!placed && ++frames < 10) return true;
        const double page = adjustment->get_page_size();
        const double centred = bounds.origin.y + bounds.size.height / 2 - page / 2;
        adjustment->set_value(std::clamp(centred, adjustment->get_lower(), std::max(0.0, adjustment->get_upper() - page)));
        return false;
    });
}

bool QuickSwitcherView::keyPressed(guint key) {
    const int count = static_cast<int>(items_.size());
    switch (key) {
        // Without rows the arrows are the field's: they take the caret to the start or the end,
        // as in a one-line field elsewhere; the window must not move the focus out with them.
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            if (!selection_.moveUp(count)) {
                field_.set_position(0);
                return true;
            }
            showSelection();
            return true;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            if (!selection_.moveDown(count)) {
                field_.set_position(-1);
                return true;
            }
            showSelection();
            return true;
        case GDK_KEY_Escape:
            dismiss();
            return true;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
            return true;  // the focus stays in the field rather than wander into the panes below
        default:
            return false;
    }
}

void QuickSwitcherView::run(std::size_t index) {
    if (dismissed_ || index >= items_.size()) return;
    // The action changes the store, which must not rebuild the rows while one of them is still
    // delivering its click.
    auto action = items_[index].action;
    dismissed_ = true;
    if (action) action();
    dismissed_ = false;
    dismiss();
}

void QuickSwitcherView::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    for (auto& connection : connections_) connection.disconnect();
    set_can_target(false);
    store_->showQuickSwitcher.set(false);
}

QuickSwitcherHost::QuickSwitcherHost(std::shared_ptr<AppStore> store) : store_(std::move(store)) {
    g_weak_ref_init(&focusBefore_, nullptr);
    set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    set_transition_duration(kFadeMilliseconds);
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::FILL);
    set_can_target(false);
    connections_.push_back(store_->showQuickSwitcher.signalChanged().connect([this] { follow(); }));
    // A closed switcher is dropped once it has faded out.
    // Without animations the fade ends at once, maybe inside the view's own handlers: the view
    // goes on the next turn of the main loop.
    property_child_revealed().signal_changed().connect([this] {
        if (get_child_revealed() || get_reveal_child() || view_ == nullptr || dropping_.connected()) return;
        dropping_ = Glib::signal_idle().connect([this] {
            if (!get_reveal_child() && view_ != nullptr) {
                unset_child();
                view_ = nullptr;
            }
            return false;
        });
    });
    follow();
}

QuickSwitcherHost::~QuickSwitcherHost() {
    dropping_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
    g_weak_ref_clear(&focusBefore_);
}

void QuickSwitcherHost::follow() {
    if (store_->showQuickSwitcher.get()) {
        if (view_ != nullptr && get_reveal_child()) return;
        auto* window = dynamic_cast<Gtk::Window*>(get_root());
        g_weak_ref_set(&focusBefore_, window != nullptr && window->get_focus() != nullptr ? window->get_focus()->gobj() : nullptr);
        // A switcher still fading out gives way to a new one.
        dropping_.disconnect();
        view_ = Gtk::make_managed<QuickSwitcherView>(store_);
        set_child(*view_);
        set_can_target(true);
        set_reveal_child(true);
        return;
    }
    if (!get_reveal_child()) return;
    set_can_target(false);
    if (view_ != nullptr) view_->set_can_target(false);
    set_reveal_child(false);
    if (auto* before = static_cast<GtkWidget*>(g_weak_ref_get(&focusBefore_))) {
        if (gtk_widget_get_mapped(before) && gtk_widget_get_root(before) == GTK_ROOT(get_root()->gobj())) {
            gtk_widget_grab_focus(before);
        }
        g_object_unref(before);
    }
}

}  // namespace qv
