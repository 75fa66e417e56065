/*
 * Shows the stored cookies of one environment in a modal sheet, with a search, an optional site
 * filter and ways to copy, delete or clear them. A reload lists the cookies through the store's
 * pool, converts them in the background and leaves them in parallel vectors; refresh then derives
 * the shown positions, the count and the button states from these. A list row holds only a place
 * and looks its cookie up there, so a change of filter redraws rows in place. The asynchronous
 * steps hold a weak token that dismiss drops, and the sheet then deletes itself from an idle
 * callback.
 */
#include "settings/CookieInspectorSheet.hpp"

#include "platform/L10n.hpp"
#include "platform/Task.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "settings/CookieInspectorModel.hpp"
#include "store/AppStore.hpp"
#include "store/Clipboard.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/ConfirmDialog.hpp"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <giomm/liststore.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/noselection.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/separator.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/togglebutton.h>

#include <libsoup/soup.h>

#include <cmath>
#include <set>
#include <fmt/format.h>

namespace qv {

namespace {

// Used as the default and as the smallest size of a window that cannot be resized, so the layout
// only has to work at this one size.
constexpr int kSheetWidth = 660;
constexpr int kSheetHeight = 500;

// Installed for the whole display, hence the sheet's own class in front of every selector. The
// list view's own row padding is taken away so that the margin of the inner row box alone sets the
// gaps between cookies.
constexpr const char* kInspectorCss = R"css(
.qv-cookie-inspector .qv-cookie-title { font-weight: bold; font-size: 15pt; }
.qv-cookie-inspector .qv-cookie-count { font-size: smaller; }
.qv-cookie-inspector .qv-cookie-secondary { color: alpha(currentColor, 0.6); }
.qv-cookie-inspector listview, .qv-cookie-inspector listview > row { background: none; padding: 0; }
.qv-cookie-inspector .qv-cookie-list { padding: 7px 0; }
.qv-cookie-inspector .qv-cookie-row {
  background-color: alpha(@theme_fg_color, 0.035);
  border-radius: 8px;
  padding: 8px 10px;
  margin: 3px 16px;
}
.qv-cookie-inspector .qv-cookie-name { font-family: monospace; font-weight: 600; }
.qv-cookie-inspector .qv-cookie-domain,
.qv-cookie-inspector .qv-cookie-value { font-family: monospace; font-size: smaller; color: alpha(currentColor, 0.6); }
.qv-cookie-inspector .qv-cookie-path { font-family: monospace; font-size: x-small; color: alpha(currentColor, 0.6); }
.qv-cookie-inspector .qv-cookie-badge { font-size: x-small; font-weight: 500; padding: 1px 5px; border-radius: 9999px; }
.qv-cookie-inspector .qv-cookie-badge.secure { color: @success_color; background-color: alpha(@success_color, 0.14); }
.qv-cookie-inspector .qv-cookie-badge.httponly { color: @warning_color; background-color: alpha(@warning_color, 0.14); }
.qv-cookie-inspector .qv-cookie-badge.session {
  color: alpha(@theme_fg_color, 0.6);
  background-color: alpha(@theme_fg_color, 0.08);
}
.qv-cookie-inspector .qv-cookie-row button { min-height: 22px; min-width: 22px; padding: 2px; }
.qv-cookie-inspector .qv-cookie-empty-icon { -gtk-icon-size: 40px; color: alpha(currentColor, 0.5); }
.qv-cookie-inspector button.qv-cookie-site { border-radius: 9999px; padding: 5px 9px; box-shadow: none; border: none; }
)css";

// A themed icon, or `fallback` where the program's symbol table has none for the symbol.
std::string iconFor(const char* symbol, const char* fallback) {
    std::string icon = symbolIconName(symbol);
    return icon == "image-missing-symbolic" ? fallback : icon;
}

// Gives the inner label back through `label` when asked, because the footer buttons are built with
// empty texts that applyTexts fills in later. The label is owned by the box, so the pointer holds
// only while the box lives.
Gtk::Box* iconAndLabel(const std::string& icon, const std::string& text, Gtk::Label** label = nullptr) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon);
    hideFromScreenReaders(*image);
    box->append(*image);
    auto* shown = Gtk::make_managed<Gtk::Label>(text);
    box->append(*shown);
    if (label != nullptr) *label = shown;
    return box;
}

// Scales channels from 0..1 to 0..255 with rounding, so 0.5 becomes 128. The colour's own alpha is
// left out in favour of the argument, and fmt writes the decimal point as a dot in any locale, as
// CSS needs.
std::string cssColor(EnvColor color, double alpha) {
    const Rgba c = colorOf(color, isDarkAppearance());
    return fmt::format("rgba({},{},{},{})", std::lround(c.r * 255), std::lround(c.g * 255), std::lround(c.b * 255),
                       alpha);
}

// A style sheet for one widget only: the environment's colour differs from sheet to sheet.
Glib::RefPtr<Gtk::CssProvider> styleWidget(Gtk::Widget& widget) {
    auto provider = Gtk::CssProvider::create();
    // One step above the application priority, so its rules win over sheets added at that
    // priority. A provider added to a widget's own context does not reach its children: the
    // selectors have to match the widget itself.
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    return provider;
}

}  // namespace

// One row of the list, rebound to whichever cookie is scrolled into its place.
class CookieInspectorRow : public Gtk::Box {
public:
    // Builds the widgets once, without a cookie; show fills them in and may do so many times over
    // the life of the row.
    CookieInspectorRow() : Gtk::Box(Gtk::Orientation::VERTICAL, 5) {
        set_name("cookie-row");
        add_css_class("qv-cookie-row");
        top.set_spacing(6);
        name.set_name("cookie-name");
        name.add_css_class("qv-cookie-name");
        domain.add_css_class("qv-cookie-domain");
        path.add_css_class("qv-cookie-path");
        for (Gtk::Label* label : {&name, &domain, &path}) {
            label->set_single_line_mode(true);
            label->set_ellipsize(Pango::EllipsizeMode::END);
            label->set_xalign(0);
            top.append(*label);
        }
        // Caps on the natural width: a long name, domain or path is cut with an ellipsis instead
        // of pushing the badges and buttons out of the fixed sheet width.
        name.set_max_width_chars(28);
        domain.set_max_width_chars(28);
        path.set_max_width_chars(16);
        // Takes up the free width, so the badges and buttons sit at the end of the row, and keeps
        // at least 6 pixels between them and the texts.
        auto* spacer = Gtk::make_managed<Gtk::Box>();
        spacer->set_hexpand(true);
        spacer->set_size_request(6, -1);
        top.append(*spacer);
        // In the order of the CookieBadge values, since show uses the enum value as the index into
        // `badges`: httpOnly is 1 and so must be the second class here.
        const char* badgeClasses[] = {"secure", "httponly", "session"};
        for (int i = 0; i < 3; ++i) {
            badges[i].add_css_class("qv-cookie-badge");
            badges[i].add_css_class(badgeClasses[i]);
            badges[i].set_valign(Gtk::Align::CENTER);
            top.append(badges[i]);
        }
        copy.set_name("copy-cookie");
        copy.set_icon_name(iconFor("doc.on.doc", "edit-copy-symbolic"));
        copy.set_has_frame(false);
        remove.set_name("delete-cookie");
        remove.set_icon_name(symbolIconName("trash"));
        remove.set_has_frame(false);
        remove.add_css_class("qv-cookie-secondary");
        top.append(copy);
        top.append(remove);
        append(top);
        value.set_name("cookie-value");
        value.add_css_class("qv-cookie-value");
        value.set_xalign(0);
        value.set_wrap(true);
        // A value is one opaque string: it breaks at any character, and no hyphen is drawn
        // where it breaks, or the value shown would not be the value copied.
        value.set_wrap_mode(Pango::WrapMode::CHAR);
        Pango::AttrList attributes;
        auto noHyphens = Pango::Attribute::create_attr_insert_hyphens(false);
        attributes.insert(noHyphens);
        value.set_attributes(attributes);
        value.set_lines(2);
        value.set_ellipsize(Pango::EllipsizeMode::END);
        value.set_max_width_chars(70);
        value.set_selectable(true);
        append(value);
        refreshTexts();
    }

    // The tool tips and the localised badge, again after a change of language.
    void refreshTexts() {
        nameIconButton(copy, tr("Copy name=value"));
        nameIconButton(remove, tr("Delete Cookie"));
    }

    // Overwrites every text and visibility that depends on the cookie, as the row may still carry
    // another one. Name, domain and path are limited to 512 bytes each for display.
    void show(const SerializedCookie& cookie) {
        name.set_text(cookieDisplayText(cookie.name, 512));
        domain.set_text(cookieDisplayText(cookie.domain, 512));
        const auto shownPath = cookieShownPath(cookie);
        path.set_visible(shownPath.has_value());
        path.set_text(shownPath ? cookieDisplayText(*shownPath, 512) : std::string());
        // All badges are hidden first; otherwise a row that last showed a session cookie would
        // keep that badge for a cookie without it.
        for (auto& badge : badges) badge.set_visible(false);
        for (CookieBadge badge : cookieBadges(cookie)) {
            Gtk::Label& label = badges[static_cast<int>(badge)];
            label.set_text(cookieBadgeText(badge));
            label.set_visible(true);
        }
        // Only the label's text is limited and altered for display. The copy button goes back to
        // the record through the row's index, so it does not depend on what fits here.
        value.set_text(cookieDisplayText(cookie.value));
    }

    Gtk::Box top;
    Gtk::Label name, domain, path, value;
    Gtk::Label badges[3];
    Gtk::Button copy, remove;
    // The row's place in the list and the cookie it shows (its place among the loaded ones);
    // none while unbound.
    static constexpr std::size_t kNone = ~std::size_t{0};
    // The sheet's record of its rows. A row may go after the sheet (its list item holds it),
    // so it shares the record.
    std::shared_ptr<std::set<CookieInspectorRow*>> builtRows;
    // Takes the row out of the shared set, since refresh and applyTexts walk that set and would
    // otherwise follow a dangling pointer. The record is null for a row that was never entered in
    // it.
    ~CookieInspectorRow() override {
        if (builtRows) builtRows->erase(this);
    }
    std::size_t position = kNone;
    std::size_t index = kNone;
};

namespace {

// The list view of this toolkit builds a row for up to 200 items around what is in view, each
// a dozen widgets: building them all in one go stops the main loop for a good part of a second.
// The list's items are therefore places, not cookies: a change of search or filter lets the
// rows built read their new cookie in place, and only the end of the list grows or shrinks;
// while it holds fewer items than the rows it builds, it grows a few rows at a time.
constexpr guint kRowsBuiltAtOnce = 8;
// Up to about this many items growList adds in small steps, because each may cost a new row;
// beyond it further items are added in one go, as the list view then has the rows it builds.
constexpr guint kRowsTheListBuilds = 220;

// The cookies, their copied fields and their search keys, made off the main loop.
struct LoadedCookies {
    std::vector<SoupCookiePtr> cookies;
    std::vector<SerializedCookie> records;
    std::vector<CookieSearchKeys> keys;
};

// Runs on a background thread, so it must touch neither widgets nor the sheet's state. Entry i of
// all three vectors describes the same cookie, and the order of the input is kept.
LoadedCookies convertCookies(std::vector<SoupCookiePtr> cookies) {
    LoadedCookies loaded;
    loaded.records.reserve(cookies.size());
    loaded.keys.reserve(cookies.size());
    for (const auto& cookie : cookies) {
        loaded.records.push_back(SerializedCookie::fromCookie(cookie.get()));
        loaded.keys.push_back(cookieSearchKeys(loaded.records.back()));
    }
    // Moved only after the loop, which still reads the cookies through these pointers.
    loaded.cookies = std::move(cookies);
    return loaded;
}

// Stands in for the pool's listing when the store is gone, so that finishLoad runs the same way
// and still ends the loading state, with an empty list.
Task<std::vector<SoupCookiePtr>> noCookies() { co_return std::vector<SoupCookiePtr>{}; }

}  // namespace

// The vectors `cookies`, `records`, `keys` and `removed` run in parallel: one index means the same
// cookie in all four. They are replaced together in finishLoad, and an index kept from before that
// must not be used afterwards.
struct CookieInspectorSheet::Impl {
    std::weak_ptr<AppStore> store;
    BrowserEnvironment environment;
    // Worked out once when the sheet is built from its own copy of the environment, so a later
    // change of the active tab does not alter the filter.
    std::optional<std::string> siteHost;

    // The cookies as last loaded, in the runtime's order, with their copied fields.
    std::vector<SoupCookiePtr> cookies;
    std::vector<SerializedCookie> records;
    std::vector<CookieSearchKeys> keys;
    // The loaded cookies deleted since: they leave the list one by one, without a reload.
    std::vector<bool> removed;
    // The number of true entries in `removed`, kept so that refresh need not count them. With 120
    // records and 3 removed, the sheet reports 117 loaded cookies.
    std::size_t removedCount = 0;
    // Adds the rest of the list's items a few at a time (see kRowsBuiltAtOnce).
    sigc::connection growing;
    // The rows built, to show another cookie in place and for a change of language.
    std::shared_ptr<std::set<CookieInspectorRow*>> rows = std::make_shared<std::set<CookieInspectorRow*>>();
    // Positions in `records` of the listed cookies, and what the list view was last given.
    std::vector<std::size_t> shown;
    // What the rows read by position. It is brought in line with `shown` in refresh, in the same
    // step that updates the rows and the length of the model.
    std::vector<std::size_t> listed;
    // Counted up by each finished load. A deletion remembers the value it started with and so can
    // tell whether its index still means the same cookie.
    std::uint64_t loadedGeneration = 0;
    std::uint64_t listedGeneration = ~std::uint64_t{0};
    // True from the start, because the constructor already calls refresh, before present has asked
    // for the first load.
    bool isLoading = true;
    // Set by dismiss. The object lives on until the next idle callback, so methods that can still
    // be called in between test this first.
    bool closed = false;

    // Gone when the sheet closes: a load, delete or clear ending later leaves it alone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Closes the confirmation for clearing if one was opened; empty until confirmClear has run.
    std::function<void()> closeClearQuestion;
    sigc::connection parentHidden, parentUnrealized, languageChanged, darkChanged;
    Glib::RefPtr<Gtk::CssProvider> siteStyle, copyHeaderStyle;
    Gtk::DrawingArea dot;
    // Both labels belong to their footer buttons. They are null until the constructor has built
    // the footer, so applyTexts must not run before that.
    Gtk::Label* copyJsonLabel = nullptr;
    Gtk::Label* copyHeaderLabel = nullptr;

    Gtk::Label title, count;
    Gtk::Button refresh, done;
    Gtk::SearchEntry search;
    Gtk::ToggleButton siteFilter;
    Gtk::Image siteIcon;
    Gtk::Label siteLabel;
    Gtk::Stack content;
    Gtk::Label loadingLabel, emptyLabel;
    Gtk::Spinner spinner;
    // Holds plain empty objects that only stand for places. While the list is growing it has fewer
    // items than `listed`; otherwise the lengths agree.
    Glib::RefPtr<Gio::ListStoreBase> model;
    Gtk::ListView list;
    Gtk::ScrolledWindow scroller;
    Gtk::Button clear, copyJson, copyHeader;
};

// Copies the records that pass the current filter and search, in list order. The footer's two copy
// buttons therefore leave out whatever is filtered away.
std::vector<SerializedCookie> CookieInspectorSheet::listedCookies() const {
    std::vector<SerializedCookie> listed;
    listed.reserve(impl_->shown.size());
    for (std::size_t index : impl_->shown) listed.push_back(impl_->records[index]);
    return listed;
}

// The sheet's asynchronous steps. Each may end after the sheet closed; then it leaves the
// sheet alone (a clear still finishes and still reports through the store's toast).
struct CookieInspectorSheet::Tasks {
    // A static function with its arguments by value: they live in the coroutine, while `sheet` is
    // a plain pointer that may dangle after any wait. That is why `alive` is tested after each
    // co_await and before the pointer is used.
    static Task<void> finishLoad(std::weak_ptr<bool> alive, CookieInspectorSheet* sheet,
                                 Task<std::vector<SoupCookiePtr>> listing) {
        std::vector<SoupCookiePtr> cookies = co_await std::move(listing);
        if (alive.expired()) co_return;
        // Copying ten thousand cookies and lower-casing them for the search takes a while.
        LoadedCookies loaded = co_await runInBackground(&convertCookies, std::move(cookies));
        if (alive.expired()) co_return;
        Impl& d = *sheet->impl_;
        d.records = std::move(loaded.records);
        d.keys = std::move(loaded.keys);
        d.cookies = std::move(loaded.cookies);
        // Fresh marks in the size of the new records: the old ones belonged to positions that no
        // longer exist.
        d.removed.assign(d.records.size(), false);
        d.removedCount = 0;
        ++d.loadedGeneration;
        // Loads may overlap: the first to end ends the loading state, the last leaves its list.
        d.isLoading = false;
        sheet->refresh();
    }

    // `index` means the right cookie only as long as `generation` is the current one. Two clicks
    // made before the first deletion ends start two deletions; the mark is set and counted once,
    // so a list of five goes to four and not to three.
    static Task<void> remove(std::weak_ptr<bool> alive, CookieInspectorSheet* sheet, Task<void> deletion,
                             std::size_t index, std::uint64_t generation) {
        co_await std::move(deletion);
        if (alive.expired()) co_return;
        Impl& d = *sheet->impl_;
        // Reloaded meanwhile: the loaded cookies are others, and the reload tells what is left.
        if (generation != d.loadedGeneration) {
            sheet->reload();
            co_return;
        }
        // Gone from the store, or gone already: it leaves the list as one row, and the rest
        // stays where it is (a reload of ten thousand would stop the sheet a good while).
        if (index < d.removed.size() && !d.removed[index]) {
            d.removed[index] = true;
            ++d.removedCount;
        }
        sheet->refresh();
    }

    // Waits with only a weak hold on the store, so a long clear does not keep the store alive, and
    // takes it up again for the toast. The reload happens whether or not the clear succeeded,
    // provided the sheet is still open.
    static Task<void> clear(std::weak_ptr<AppStore> store, std::weak_ptr<bool> alive, CookieInspectorSheet* sheet,
                            BrowserEnvironment environment) {
        // Copied before the environment is moved into the pool's call, as both toasts need the
        // name afterwards.
        std::string name = environment.name;
        auto owner = store.lock();
        if (!owner) co_return;
        Task<std::expected<void, WebRuntimeFailure>> clearing = owner->pool().clearWebsiteData(std::move(environment));
        owner.reset();
        auto cleared = co_await std::move(clearing);
        if (!alive.expired()) sheet->reload();
        auto shared = store.lock();
        if (!shared) co_return;
        shared->showToast(cleared ? trf("Cleared cookies & cache for \"%@\"", name)
                                  : trf("Couldn't clear data for \"%@\"", name));
    }
};

// The sheet owns itself: it is deleted after dismiss, not by the caller. A caller that keeps the
// returned pointer has to drop it when `onClosed` runs.
CookieInspectorSheet* CookieInspectorSheet::present(Gtk::Window& parent, AppStore& store, BrowserEnvironment environment,
                                                    std::function<void()> onClosed) {
    auto* sheet = new CookieInspectorSheet(parent, store, std::move(environment), std::move(onClosed));
    // Named with its class because the static present of this class hides the window's own
    // function.
    sheet->Gtk::Window::present();
    sheet->reload();
    return sheet;
}

// Builds the whole widget tree without texts or colours and leaves those to applyColors and
// applyTexts at the end, which also serve later changes. The store has to be held by a shared_ptr
// already, or shared_from_this throws.
CookieInspectorSheet::CookieInspectorSheet(Gtk::Window& parent, AppStore& store, BrowserEnvironment environment,
                                           std::function<void()> onClosed)
    : impl_(std::make_unique<Impl>()), onClosed_(std::move(onClosed)) {
    installDisplayStyle(parent.get_display(), "qv-cookie-inspector-style", kInspectorCss);
    Impl& d = *impl_;
    d.store = store.shared_from_this();
    d.environment = std::move(environment);
    d.siteHost = cookieInspectorSiteHost(d.environment);
    const EnvColor color = d.environment.color;

    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    // The sheet must not outlast its parent window on screen, so it closes when the parent is
    // hidden or loses its surface. Both connections are cut in dismiss.
    d.parentHidden = parent.signal_hide().connect([this] { dismiss(); });
    d.parentUnrealized = parent.signal_unrealize().connect([this] { dismiss(); });
    set_resizable(false);
    set_default_size(kSheetWidth, kSheetHeight);
    set_size_request(kSheetWidth, kSheetHeight);
    add_css_class("qv-cookie-inspector");

    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);

    // ---- Header ----
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    header->set_margin_start(18);
    header->set_margin_end(18);
    header->set_margin_top(14);
    header->set_margin_bottom(14);
    Gtk::DrawingArea* dot = &d.dot;
    dot->set_content_width(10);
    dot->set_content_height(10);
    dot->set_valign(Gtk::Align::CENTER);
    // The title beside it names the environment whose colour it is.
    hideFromScreenReaders(*dot);
    // Keeps the environment's colour but asks for its light or dark shade at each drawing, so
    // applyColors only has to queue a redraw. The 10 by 10 area gives a circle of radius 5.
    dot->set_draw_func([color](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        const Rgba c = colorOf(color, isDarkAppearance());
        cr->set_source_rgba(c.r, c.g, c.b, c.a);
        cr->arc(w / 2.0, h / 2.0, std::min(w, h) / 2.0, 0, 2 * G_PI);
        cr->fill();
    });
    header->append(*dot);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    titles->set_hexpand(true);
    d.title.add_css_class("qv-cookie-title");
    d.title.set_xalign(0);
    d.title.set_ellipsize(Pango::EllipsizeMode::END);
    d.count.set_name("count");
    d.count.add_css_class("qv-cookie-count");
    d.count.add_css_class("dim-label");
    d.count.set_xalign(0);
    titles->append(d.title);
    titles->append(d.count);
    header->append(*titles);
    d.refresh.set_name("refresh");
    d.refresh.set_icon_name(symbolIconName("arrow.clockwise"));
    d.refresh.set_valign(Gtk::Align::CENTER);
    d.refresh.signal_clicked().connect([this] { reload(); });
    header->append(d.refresh);
    d.done.set_name("done");
    d.done.set_valign(Gtk::Align::CENTER);
    d.done.signal_clicked().connect([this] { dismiss(); });
    header->append(d.done);
    page->append(*header);
    page->append(*Gtk::make_managed<Gtk::Separator>());

    // ---- Filter bar ----
    auto* filters = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    filters->set_margin_start(18);
    filters->set_margin_end(18);
    filters->set_margin_top(10);
    filters->set_margin_bottom(10);
    d.search.set_name("search");
    d.search.set_hexpand(true);
    // Every keystroke filters at once, as the list is derived anew each time.
    d.search.signal_changed().connect([this] { refresh(); });
    // Escape in the search field closes the sheet as it does everywhere else in it.
    d.search.signal_stop_search().connect([this] { dismiss(); });
    filters->append(d.search);
    // Without a host the toggle is never put in the bar and `siteStyle` stays null; refresh and
    // applyColors test for this.
    if (d.siteHost) {
        d.siteFilter.set_name("site-filter");
        d.siteFilter.add_css_class("qv-cookie-site");
        d.siteFilter.set_has_frame(false);
        auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        hideFromScreenReaders(d.siteIcon);
        label->append(d.siteIcon);
        d.siteLabel.set_text(*d.siteHost);
        d.siteLabel.set_single_line_mode(true);
        d.siteLabel.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        d.siteLabel.set_max_width_chars(30);
        label->append(d.siteLabel);
        d.siteFilter.set_child(*label);
        d.siteStyle = styleWidget(d.siteFilter);
        d.siteFilter.signal_toggled().connect([this] { refresh(); });
        filters->append(d.siteFilter);
    }
    page->append(*filters);
    page->append(*Gtk::make_managed<Gtk::Separator>());

    // ---- Content ----
    d.content.set_name("content");
    d.content.set_vexpand(true);
    auto* loading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    loading->set_valign(Gtk::Align::CENTER);
    loading->set_halign(Gtk::Align::CENTER);
    hideFromScreenReaders(d.spinner);
    loading->append(d.spinner);
    d.loadingLabel.add_css_class("dim-label");
    loading->append(d.loadingLabel);
    d.content.add(*loading, "loading");

    // The wrapper takes over the one reference that g_list_store_new returns, hence false for
    // taking another.
    d.model = Glib::wrap(g_list_store_new(G_TYPE_OBJECT), false);
    auto factory = Gtk::SignalListItemFactory::create();
    // Runs once per row built, not once per cookie. The click handlers are connected here and read
    // the row's index at the time of the click, so rebinding needs no reconnecting.
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<CookieInspectorRow>();
        row->copy.signal_clicked().connect([this, row] { copyCookie(row->index); });
        row->remove.signal_clicked().connect([this, row] { removeCookie(row->index); });
        item->set_activatable(false);
        item->set_selectable(false);
        item->set_child(*row);
        row->builtRows = impl_->rows;
        impl_->rows->insert(row);
    });
    // Binding tells a row its place and then lets showListed look the cookie up. The index is
    // cleared first because showListed leaves a row alone whose index has not changed.
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<CookieInspectorRow*>(item->get_child());
        if (row == nullptr) return;
        row->position = item->get_position();
        row->index = CookieInspectorRow::kNone;
        showListed(*row);
    });
    // An unbound row gets the largest possible number for place and index, so the range checks in
    // showListed, applyTexts and the click handlers pass it over without a separate test.
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* row = dynamic_cast<CookieInspectorRow*>(item->get_child())) row->position = row->index = CookieInspectorRow::kNone;
    });
    d.list.set_model(Gtk::NoSelection::create(d.model));
    d.list.set_factory(factory);
    d.list.add_css_class("qv-cookie-list");
    d.scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    d.scroller.set_child(d.list);
    d.content.add(d.scroller, "list");

    auto* empty = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    empty->set_valign(Gtk::Align::CENTER);
    empty->set_halign(Gtk::Align::CENTER);
    auto* emptyIcon = Gtk::make_managed<Gtk::Image>();
    emptyIcon->set_from_icon_name(iconFor("doc.text.magnifyingglass", "edit-find-symbolic"));
    emptyIcon->add_css_class("qv-cookie-empty-icon");
    hideFromScreenReaders(*emptyIcon);
    empty->append(*emptyIcon);
    d.emptyLabel.set_name("empty-text");
    d.emptyLabel.add_css_class("dim-label");
    empty->append(d.emptyLabel);
    d.content.add(*empty, "empty");
    page->append(d.content);
    page->append(*Gtk::make_managed<Gtk::Separator>());

    // ---- Footer ----
    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    footer->set_margin_start(18);
    footer->set_margin_end(18);
    footer->set_margin_top(12);
    footer->set_margin_bottom(12);
    d.clear.set_name("clear");
    d.clear.add_css_class("destructive-action");
    d.clear.signal_clicked().connect([this] { confirmClear(); });
    footer->append(d.clear);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    footer->append(*spacer);
    d.copyJson.set_name("copy-json");
    d.copyJson.set_child(*iconAndLabel(iconFor("curlybraces", "text-x-generic-symbolic"), "", &d.copyJsonLabel));
    d.copyJson.signal_clicked().connect([this] {
        if (auto store = impl_->store.lock()) store->copyCookiesAsJSON(listedCookies());
    });
    footer->append(d.copyJson);
    d.copyHeader.set_name("copy-header");
    d.copyHeader.set_child(*iconAndLabel(iconFor("doc.on.doc", "edit-copy-symbolic"), "", &d.copyHeaderLabel));
    d.copyHeader.add_css_class("suggested-action");
    d.copyHeaderStyle = styleWidget(d.copyHeader);
    d.copyHeader.signal_clicked().connect([this] {
        if (auto store = impl_->store.lock()) store->copyCookiesAsHeader(listedCookies());
    });
    footer->append(d.copyHeader);
    page->append(*footer);

    set_child(*page);
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
    // The sheet follows a change of language or appearance made while it is open (the settings
    // window stays usable beside it).
    d.languageChanged = languageChangedSignal().connect([this] { applyTexts(); });
    // Without an appearance controller the sheet simply keeps the colours it was built with.
    if (auto* appearance = appearanceController()) {
        d.darkChanged = appearance->signalDarkChanged().connect([this](bool) { applyColors(); });
    }
    // Last in the constructor, since both functions use the style providers, labels and model made
    // above.
    applyColors();
    applyTexts();
}

// Sets all texts that do not depend on the cookies, then has refresh redo those that do. It may be
// called any number of times.
void CookieInspectorSheet::applyTexts() {
    Impl& d = *impl_;
    set_title(cookieInspectorTitle(d.environment));
    d.title.set_text(cookieInspectorTitle(d.environment));
    nameIconButton(d.refresh, tr("Refresh Cookies"));
    d.done.set_label(tr("Done"));
    // The translated string is a temporary that lives until the call returns, which is enough
    // because the property keeps its own copy.
    g_object_set(d.search.gobj(), "placeholder-text", tr("Search domain, cookie name, or value…").c_str(), nullptr);
    setAccessibleLabel(d.search, tr("Search Cookies"));
    nameIconButton(d.siteFilter, tr("Filter to current site only"));
    setAccessibleLabel(d.list, tr("Cookies"));
    d.loadingLabel.set_text(tr("Loading cookies…"));
    d.clear.set_label(tr("Clear Cookies & Cache"));
    d.copyJsonLabel->set_text(tr("Copy JSON"));
    d.copyHeaderLabel->set_text(tr("Copy Cookie Header"));
    setAccessibleLabel(d.copyJson, d.copyJsonLabel->get_text());
    setAccessibleLabel(d.copyHeader, d.copyHeaderLabel->get_text());
    // The rows built take the tool tips and the "Session" badge in the new language.
    for (CookieInspectorRow* row : *d.rows) {
        row->refreshTexts();
        // Showing the same cookie again is what renews its badge texts. Unbound rows fail the
        // range check and are skipped.
        if (row->index < d.records.size()) row->show(d.records[row->index]);
    }
    refresh();
}

// Loading data into a provider replaces what it held, so the two providers are reused for each
// change. The button's disabled state is the same colour at 35 percent.
void CookieInspectorSheet::applyColors() {
    Impl& d = *impl_;
    const EnvColor color = d.environment.color;
    if (d.siteStyle) {
        d.siteStyle->load_from_data(
            "button.qv-cookie-site { color: alpha(@theme_fg_color, 0.65); background: alpha(@theme_fg_color, 0.06); }"
            "button.qv-cookie-site:checked { color: " + cssColor(color, 1.0) + "; background: " + cssColor(color, 0.16) +
            "; }");
    }
    d.copyHeaderStyle->load_from_data("button.suggested-action { background: " + cssColor(color, 1.0) +
                                      "; color: white; } button.suggested-action:disabled { background: " +
                                      cssColor(color, 0.35) + "; }");
    d.dot.queue_draw();
}

// Brings everything visible in line with the state and is called after each change to it: a key
// typed, the toggle, a load, a deletion, a new language. It starts no load itself, so it can be
// called freely.
void CookieInspectorSheet::refresh() {
    Impl& d = *impl_;
    if (d.closed) return;
    const bool filterOn = d.siteHost && d.siteFilter.get_active();
    const std::size_t loadedCount = d.records.size() - d.removedCount;
    // Searches the raw UTF-8 bytes of the entry; the temporary text lasts for the whole call, so a
    // view of it is fine.
    d.shown = filteredCookieIndices(d.records, d.keys, d.removed, filterOn, d.siteHost, d.search.get_text().raw());
    d.count.set_text(cookieInspectorCount(d.shown.size(), loadedCount));
    if (d.siteHost) {
        d.siteIcon.set_from_icon_name(filterOn ? symbolIconName("checkmark.circle.fill") : symbolIconName("globe"));
    }

    // A keystroke that leaves the same matches skips this work. `listed` has to be replaced first,
    // because showListed reads it, both in this loop and from the bind handler when growList adds
    // items.
    if (d.shown != d.listed || d.listedGeneration != d.loadedGeneration) {
        d.listed = d.shown;
        d.listedGeneration = d.loadedGeneration;
        for (CookieInspectorRow* row : *d.rows) showListed(*row);
        const guint items = d.model->get_n_items();
        // Cuts only the end off: going from 216 items to 40 matches removes the 176 items from
        // position 40 on, and the first 40 rows stay built.
        if (d.listed.size() < items) {
            g_list_store_splice(G_LIST_STORE(d.model->gobj()), static_cast<guint>(d.listed.size()),
                                items - static_cast<guint>(d.listed.size()), nullptr, 0);
        }
        growList();
    }

    switch (cookieInspectorContent(d.isLoading, loadedCount, d.shown.size())) {
    case CookieInspectorContent::loading: d.content.set_visible_child("loading"); break;
    case CookieInspectorContent::list: d.content.set_visible_child("list"); break;
    case CookieInspectorContent::noCookies:
        d.emptyLabel.set_text(tr("No cookies stored in this environment"));
        d.content.set_visible_child("empty");
        break;
    case CookieInspectorContent::noMatches:
        d.emptyLabel.set_text(tr("No matching cookies"));
        d.content.set_visible_child("empty");
        break;
    }
    d.spinner.set_spinning(d.isLoading);
    d.clear.set_sensitive(loadedCount > 0);
    d.copyJson.set_sensitive(!d.shown.empty());
    d.copyHeader.set_sensitive(!d.shown.empty());
}

// The old cookies stay in place and usable until finishLoad swaps in the new ones; only the
// loading state changes at once.
void CookieInspectorSheet::reload() {
    Impl& d = *impl_;
    if (d.closed) return;
    d.isLoading = true;
    refresh();
    auto store = d.store.lock();
    Task<std::vector<SoupCookiePtr>> listing = store ? store->pool().listCookies(d.environment.id) : noCookies();
    // Nothing waits for the detached task. Whether its result is still wanted is decided by the
    // token passed along.
    Tasks::finishLoad(d.alive, this, std::move(listing)).detach();
}

// Gives a row the cookie now listed at its place. A place past the end belongs to an unbound row
// or to one whose item refresh is about to cut off, so it is left as it is.
void CookieInspectorSheet::showListed(CookieInspectorRow& row) {
    const Impl& d = *impl_;
    if (row.position >= d.listed.size()) return;
    const std::size_t index = d.listed[row.position];
    if (index == row.index) return;
    row.index = index;
    row.show(d.records[index]);
}

void CookieInspectorSheet::growList() {
    Impl& d = *impl_;
    // A waiting step is dropped before a new one is planned, so calls from refresh in the middle
    // of growing do not start a second chain.
    d.growing.disconnect();
    const guint items = d.model->get_n_items();
    if (d.closed || items >= d.listed.size()) return;
    guint adding = static_cast<guint>(d.listed.size()) - items;
    // With 1000 cookies and an empty list, steps of 8 run until 216 items are there; then 216 + 8
    // exceeds 220 and the other 784 go in at once. With 10 cookies it takes two calls, 8 and then
    // 2.
    const bool stepwise = items + kRowsBuiltAtOnce < kRowsTheListBuilds && adding > kRowsBuiltAtOnce;
    if (stepwise) adding = kRowsBuiltAtOnce;
    std::vector<gpointer> additions(adding);
    for (auto& item : additions) item = g_object_new(G_TYPE_OBJECT, nullptr);
    // Splicing all new items in at once sends the list view a single change. The store takes its
    // own references, so those from g_object_new are given back afterwards.
    g_list_store_splice(G_LIST_STORE(d.model->gobj()), items, 0, additions.data(), adding);
    for (gpointer item : additions) g_object_unref(item);
    // Next after the rows just added are drawn.
    if (stepwise) {
        // Default idle priority ranks below GTK's redraw. The callback returns false to end this
        // source, as growList has connected the next one itself if more is left.
        d.growing = Glib::signal_idle().connect([this] {
            growList();
            return false;
        }, G_PRIORITY_DEFAULT_IDLE);
    }
}

// Copies the record, not the shortened text of the row. An unbound row's index is out of range and
// is turned away here, as is a cookie already deleted.
void CookieInspectorSheet::copyCookie(std::size_t index) {
    Impl& d = *impl_;
    if (d.closed || index >= d.records.size() || d.removed[index]) return;
    auto store = d.store.lock();
    if (!store || store->clipboard() == nullptr) return;
    const SerializedCookie& cookie = d.records[index];
    store->clipboard()->setText(cookieNameValue(cookie));
    store->showToast(cookieCopiedToast(cookie));
}

void CookieInspectorSheet::removeCookie(std::size_t index) {
    Impl& d = *impl_;
    if (d.closed || index >= d.records.size() || d.removed[index]) return;
    auto store = d.store.lock();
    if (!store) return;
    // The list may be reloaded before the runtime answers: the deletion works on a copy.
    SoupCookiePtr copy(soup_cookie_copy(d.cookies[index].get()));
    // The row stays in the list until the runtime has answered; Tasks::remove takes it out then.
    // The generation is noted now, at the click, because a reload may renumber the cookies in the
    // meantime.
    Task<void> deletion = store->pool().deleteCookie(std::move(copy), d.environment.id);
    Tasks::remove(d.alive, this, std::move(deletion), index, d.loadedGeneration).detach();
}

// Asks before clearing and keeps at most one question open by closing an earlier one first.
void CookieInspectorSheet::confirmClear() {
    Impl& d = *impl_;
    if (d.closed) return;
    std::weak_ptr<bool> alive = d.alive;
    if (d.closeClearQuestion) d.closeClearQuestion();
    // The choices count from 0, so 0 is the clearing button and 1 is Cancel. The answer may come
    // when the sheet is gone, hence the weak token that is tested before `this` is used.
    d.closeClearQuestion = presentConfirmation(
        d.clear, cookieClearQuestion(d.environment),
        tr("Only clears logins and site data for this environment. Other environments are unaffected."),
        {{tr("Clear Cookies & Cache"), true}, {.title = tr("Cancel"), .cancels = true}}, [this, alive](int chosen) {
            if (alive.expired() || chosen != 0) return;
            Impl& state = *impl_;
            if (state.store.expired()) return;
            Tasks::clear(state.store, state.alive, this, state.environment).detach();
        });
}

// The single way out for Done, Escape, the window's close and the parent going away. Several of
// these can arrive for one closing, and hiding may set off more, so `closed` is set before
// anything else and later calls return at once.
void CookieInspectorSheet::dismiss() {
    Impl& d = *impl_;
    if (d.closed) return;
    d.closed = true;
    // The only lasting strong reference, so every task and question still waiting finds its weak
    // pointer expired from here on.
    d.alive.reset();
    d.parentHidden.disconnect();
    d.parentUnrealized.disconnect();
    d.languageChanged.disconnect();
    d.darkChanged.disconnect();
    d.growing.disconnect();
    if (auto close = std::move(d.closeClearQuestion)) close();
    hide();
    // Moved out before the call, so the callback runs at most once and is not held by the sheet
    // while it runs.
    auto onClosed = std::move(onClosed_);
    onClosed_ = nullptr;
    if (onClosed) onClosed();
    // Deleted once the signal that closed it has returned.
    Glib::signal_idle().connect_once([this] { delete this; });
}

// Defaulted here, where Impl is a complete type, as the unique_ptr holding it needs in order to
// delete it.
CookieInspectorSheet::~CookieInspectorSheet() = default;

}  // namespace qv
