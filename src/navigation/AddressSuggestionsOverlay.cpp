/*
 * Shows suggestions for the address field as clickable rows in a sliding, fading panel. The
 * store's signals and the pane watcher lead to update(), which asks for the current list and
 * either closes the panel or brings rows, highlight and accent colour up to date and opens it.
 * rows_, icons_ and shown_ run in parallel: makeRows() fills them together, and showHighlight()
 * and refreshIcons() rely on equal positions meaning the same suggestion. A clicked row submits
 * its address from an idle callback, to whichever pane is served at that moment.
 */
#include "navigation/AddressSuggestionsOverlay.hpp"

#include "navigation/NavigationIcons.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "web/FaviconService.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneWidgets.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include <fmt/format.h>

namespace qv {

namespace {

// Shared by the slide and the opacity transition, so that both end together.
constexpr unsigned kTransitionMilliseconds = 160;

Gdk::RGBA rgba(double r, double g, double b, double a) {
    Gdk::RGBA color;
    color.set_rgba(r, g, b, a);
    return color;
}

}  // namespace

// The widgets and both CSS providers are made before the first update(), which dereferences clamp_
// and accent_.
AddressSuggestionsOverlay::AddressSuggestionsOverlay(std::shared_ptr<AppStore> store)
    : store_(std::move(store)), watcher_(*store_, [this] { update(); }) {
    // The panel moves in from the top edge (the slide) and fades in at the same time (the
    // opacity transition of its "shown" class); both run backwards when it closes.
    set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
    set_transition_duration(kTransitionMilliseconds);
    set_valign(Gtk::Align::START);
    // Centred by the window, which gives it its width (see placement()).
    set_halign(Gtk::Align::FILL);
    // Turning off can-focus also keeps focus from the children, while focusable concerns only the
    // revealer itself.
    set_can_focus(false);
    set_focusable(false);
    add_css_class("address-suggestions");
    auto* clamp = Gtk::make_managed<Gtk::Box>();
    clamp_ = clamp;
    clamp->set_margin_top(4);
    clamp->set_margin_start(12);
    clamp->set_margin_end(12);
    clamp->set_margin_bottom(20);  // room for the shadow
    clamp->add_css_class("address-suggestions-clamp");
    fade_ = Gtk::CssProvider::create();
    fade_->load_from_data(fmt::format(".address-suggestions-clamp {{ opacity: 0; transition: opacity {}ms ease-out; }}\n"
                                      ".address-suggestions-clamp.shown {{ opacity: 1; }}",
                                      kTransitionMilliseconds));
    // A provider added to a style context styles that widget alone; the priority puts it just
    // above the application's own style sheets.
    clamp->get_style_context()->add_provider(fade_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    panel_.add_css_class("address-suggestions-panel");
    panel_.set_hexpand(true);
    panel_.set_can_focus(false);
    clamp->append(panel_);
    set_child(*clamp);
    // Stays empty until update() first has a list to show, then holds the highlight colour for all
    // rows.
    accent_ = Gtk::CssProvider::create();

    AddressBarState& state = store_->addressBar;
    for (auto* field : {&state.showSuggestions, &state.isFocused}) {
        connections_.push_back(field->signalChanged().connect([this] { update(); }));
    }
    connections_.push_back(state.input.signalChanged().connect([this] { update(); }));
    connections_.push_back(state.selectedIndex.signalChanged().connect([this] { update(); }));
    connections_.push_back(store_->bookmarks.signalChanged().connect([this] { update(); }));
    connections_.push_back(store_->history.signalChanged().connect([this] { update(); }));
    // A closed panel skips this; update() catches up on the icons when it opens again.
    connections_.push_back(FaviconService::shared().signalChanged().connect([this] {
        if (get_reveal_child()) refreshIcons();
    }));
    update();
}

// Must be asked again when the area or the content changes, since both measurements enter the
// result. With margins of 12 + 12, an area of 1000 gives a width of 584 at x = 208, and an area of
// 400 gives 400 at x = 0.
Gdk::Rectangle AddressSuggestionsOverlay::placement(int areaWidth) const {
    // GTK has no maximum size: the window places the panel as wide as it may be, 560 and its
    // margins, or the whole area where that is narrower, centred at the top.
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    const int margins = clamp_->get_margin_start() + clamp_->get_margin_end();
    // The measured minimum wins over the area, because GTK must not be given less than a widget's
    // minimum. In an area narrower than that, x turns negative and the panel overhangs both sides
    // alike.
    const int width = std::max(minimum, std::min(areaWidth, kMaximumWidth + margins));
    // Height depends on the width chosen above, and this call overwrites `minimum`, so it has to
    // come second.
    measure(Gtk::Orientation::VERTICAL, width, minimum, natural, minimumBaseline, naturalBaseline);
    return Gdk::Rectangle((areaWidth - width) / 2, 0, width, natural);
}

// The handlers capture a bare `this`, while the store and the favicon service can outlive the
// panel.
AddressSuggestionsOverlay::~AddressSuggestionsOverlay() {
    for (auto& connection : connections_) connection.disconnect();
}

// Can run at any time and any number of times: it derives everything from the store's present
// state. Without a served pane the list is empty, which closes the panel.
void AddressSuggestionsOverlay::update() {
    const auto served = servedPane(*store_);
    const auto list = served ? addressSuggestions(*store_, served->environment)
                             : std::vector<AppStore::AddressSuggestion>{};
    if (list.empty()) {
        // The rows stay as they are while the panel closes; nothing on it can be clicked now.
        set_reveal_child(false);
        set_can_target(false);
        clamp_->remove_css_class("shown");
        return;
    }

    // `served` has a value here, since without one the list is empty and the function has
    // returned.
    const Rgba color = colorOf(served->environment.color, isDarkAppearance());
    // Adding 0.5 makes the cast round to the nearest integer: a component of 0.584 gives 148.92
    // and becomes 149.
    std::string css = fmt::format(".address-suggestion.highlighted {{ background-color: rgba({},{},{},0.16); }}",
                                  static_cast<int>(color.r * 255 + 0.5), static_cast<int>(color.g * 255 + 0.5),
                                  static_cast<int>(color.b * 255 + 0.5));
    // Loading CSS restyles the widgets that use the provider, so it is done only when the colour
    // really differs.
    if (css != accentCss_) {
        accentCss_ = std::move(css);
        accent_->load_from_data(accentCss_);
    }
    // This must come before set_reveal_child(true), as the second branch asks whether the panel
    // was closed until now. makeRows() refreshes the icons itself.
    if (list != shown_) {
        makeRows(list);
    } else if (!get_reveal_child()) {
        refreshIcons();  // icons that arrived while the panel was closed
    }
    // Needed after makeRows() too, because new rows start without the highlighted class.
    showHighlight();
    set_reveal_child(true);
    set_can_target(true);
    clamp_->add_css_class("shown");
}

void AddressSuggestionsOverlay::makeRows(const std::vector<AppStore::AddressSuggestion>& list) {
    // The rows are managed, so removing them from the panel destroys them and their icons; both
    // pointer lists are emptied before anything can use them.
    for (auto* row : rows_) panel_.remove(*row);
    rows_.clear();
    icons_.clear();
    // Set before refreshIcons() runs below, which reads the kind of each suggestion from it.
    shown_ = list;
    for (const auto& suggestion : list) {
        const bool bookmark = suggestion.kind == AppStore::AddressSuggestion::Kind::bookmark;
        auto* row = Gtk::make_managed<Gtk::Button>();
        row->add_css_class("flat");
        row->add_css_class("address-suggestion");
        // Each row needs the provider itself, but all share one object, so a single reload in
        // update() recolours them all.
        row->get_style_context()->add_provider(accent_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        row->set_can_focus(false);
        row->set_focusable(false);
        row->set_focus_on_click(false);

        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 9);
        const auto fallback = bookmark ? std::optional(rgba(1.0, 0.584, 0.0, 1.0)) : std::nullopt;
        auto* icon = Gtk::make_managed<FaviconImageView>(bookmark ? "star.fill" : "clock", 14.0, fallback);
        // The focused environment's route says nothing of a site other environments visited.
        icon->setFetchHandler([store = store_](const std::string& url) {
            FaviconService::shared().fetch(url, std::nullopt, sharedListIconRoute(*store, url));
        });
        // refreshIcons() reads this address back from the icon to look up its cached image.
        icon->setUrl(suggestion.urlString);
        icon->set_valign(Gtk::Align::CENTER);
        box->append(*icon);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
        texts->set_hexpand(true);
        auto* title = Gtk::make_managed<Gtk::Label>(suggestion.title);
        title->set_halign(Gtk::Align::START);
        title->set_ellipsize(Pango::EllipsizeMode::END);
        title->set_single_line_mode(true);
        title->add_css_class("suggestion-title");
        auto* address = Gtk::make_managed<Gtk::Label>(suggestion.urlString);
        address->set_halign(Gtk::Align::START);
        // Cutting the middle keeps both the host and the end of a long address visible.
        address->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        address->set_single_line_mode(true);
        address->add_css_class("suggestion-address");
        address->add_css_class("dim-label");
        texts->append(*title);
        texts->append(*address);
        box->append(*texts);
        if (bookmark) {
            auto* star = Gtk::make_managed<Gtk::Image>();
            star->set_from_icon_name(navigationIconName("star.fill"));
            star->add_css_class("suggestion-star");
            star->set_margin_start(6);
            setAccessibleLabel(*star, tr("Bookmark"));
            box->append(*star);
        }
        row->set_child(*box);
        // Submitting closes the list: not while the row's click is still being delivered.
        row->signal_clicked().connect([store = store_, url = suggestion.urlString] {
            // The idle callback owns copies of the store pointer and the address, so it does not
            // depend on the row, which may be gone by then.
            Glib::signal_idle().connect_once([store, url] {
                // The pane is looked up now rather than when the row was made, as another may be
                // served since; with none, nothing is submitted.
                if (auto current = servedPane(*store)) submitAddressText(*store, current->environment, current->pane, url);
            });
        });
        panel_.append(*row);
        rows_.push_back(row);
        icons_.push_back(icon);
    }
    refreshIcons();
}

void AddressSuggestionsOverlay::showHighlight() {
    const auto selected = store_->addressBar.selectedIndex.get();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The class is removed from every other row, so at most one carries it. No selection, or
        // an index past the end, highlights nothing.
        if (selected && *selected == static_cast<int>(i)) {
            rows_[i]->add_css_class("highlighted");
        } else {
            rows_[i]->remove_css_class("highlighted");
        }
    }
}

void AddressSuggestionsOverlay::refreshIcons() {
    for (std::size_t i = 0; i < icons_.size(); ++i) {
        FaviconImageView& icon = *icons_[i];
        const auto image = FaviconService::shared().cachedImage(icon.url());
        // The image has to be set before showsImage() is asked below, or the dimming would follow
        // the previous image.
        icon.setImage(image.get());
        // Only the history rows' clock is drawn in the secondary colour, never a site's icon.
        const bool dimmed = shown_[i].kind == AppStore::AddressSuggestion::Kind::history && !icon.showsImage();
        if (dimmed) {
            icon.add_css_class("dim-label");
        } else {
            icon.remove_css_class("dim-label");
        }
    }
}

}  // namespace qv
