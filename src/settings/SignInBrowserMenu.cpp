/*
 * Finds the applications registered for a web address's scheme and builds the two buttons that
 * take that address to a browser or to the clipboard. The split button opens the address directly,
 * while its popover is refilled from the desktop's registry on each showing, and a click on an
 * entry looks its application up again by id in the list read then. Both widgets keep their own
 * copy of the address and read it at the moment of the click, so an address set later takes effect
 * without reconnecting a handler. The copy button holds a two-state label that a scheduled timer
 * turns back.
 */
#include "settings/SignInBrowserMenu.hpp"

#include "account/AccountPresentation.hpp"
#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/Log.hpp"
#include "platform/gtk/DesktopLaunch.hpp"
#include "platform/gtk/Icons.hpp"

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>

namespace qv {

namespace {

std::string schemeOf(const std::string& url) {
    const char* scheme = g_uri_peek_scheme(url.c_str());  // interned: not to be freed
    return scheme != nullptr ? scheme : "https";
}

// The desktop entry's id; an application without one is known by its file.
std::string identifierOf(const Glib::RefPtr<Gio::AppInfo>& app) {
    std::string id = app->get_id();
    if (!id.empty()) return id;
    if (G_IS_DESKTOP_APP_INFO(app->gobj())) {
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app->gobj()))) return file;
    }
    return app->get_executable();
}

}  // namespace

// The default application and the candidates get their ids from identifierOf alike, because the
// default can be recognised in the list only if both sides use the same form. No default leaves
// defaultId empty.
std::vector<BrowserApp> installedBrowsers(const std::string& url) {
    const std::string scheme = schemeOf(url);
    std::optional<std::string> defaultId;
    if (auto fallback = Gio::AppInfo::get_default_for_uri_scheme(scheme)) defaultId = identifierOf(fallback);

    std::vector<BrowserApp> candidates;
    // Runs parallel to candidates: browserMenuOrder answers with positions in this list, and those
    // positions index candidates below. Each application must therefore be added to both or to
    // neither.
    std::vector<BrowserCandidate> named;
    for (const auto& app : Gio::AppInfo::get_all_for_type("x-scheme-handler/" + scheme)) {
        if (!app) continue;
        BrowserApp entry{identifierOf(app), app->get_display_name(), app};
        // Copies the id and name while entry still has them, since the next line moves entry away.
        named.push_back({entry.id, entry.name});
        candidates.push_back(std::move(entry));
    }
    std::vector<BrowserApp> ordered;
    for (std::size_t i : browserMenuOrder(named, defaultId, std::string(build::kAppId) + ".desktop"))
        ordered.push_back(candidates[i]);
    return ordered;
}

SignInBrowserMenu::SignInBrowserMenu(std::string url, std::function<void(const std::string&)> openDefault)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), url_(std::move(url)), openDefault_(std::move(openDefault)) {
    add_css_class("linked");
    set_halign(Gtk::Align::CENTER);
    set_hexpand(false);
    // A handler passed by the owner replaces launchURI altogether; it is given the current url_,
    // not the one from construction.
    primary_.signal_clicked().connect([this] {
        if (openDefault_) openDefault_(url_);
        else launchURI(url_);
    });
    append(primary_);

    popover_.set_child(items_);
    menuButton_.set_popover(popover_);
    // The list is read as the menu opens and stays as it is while the menu is shown.
    popover_.signal_show().connect([this] { fillMenu(); });
    append(menuButton_);
    relabel();
}

// The popover is a member declared after the menu button and so is destroyed before it. Detaching
// it here keeps the button from holding a popover that is already going away.
SignInBrowserMenu::~SignInBrowserMenu() { menuButton_.unset_popover(); }

void SignInBrowserMenu::relabel() {
    primary_.set_label(tr("Open in Browser"));
    menuButton_.set_tooltip_text(tr("Open in Browser"));
}

// Builds the widgets without icon image or text, which fillMenu sets for new and kept entries
// alike. The pointers in Item do not own: the button belongs to items_ once appended. The click
// handler captures the id by value, because the entry may outlive the BrowserApp it was made from.
SignInBrowserMenu::Item SignInBrowserMenu::makeItem(const std::string& id) {
    Item item{.id = id,
              .button = Gtk::make_managed<Gtk::Button>(),
              .icon = Gtk::make_managed<Gtk::Image>(),
              .name = Gtk::make_managed<Gtk::Label>()};
    item.button->set_has_frame(false);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    item.icon->set_pixel_size(16);
    hideFromScreenReaders(*item.icon);
    item.name->set_xalign(0);
    row->append(*item.icon);
    row->append(*item.name);
    item.button->set_child(*row);
    item.button->signal_clicked().connect([this, id] { launch(id); });
    return item;
}

// Each opening reads the browsers again; an entry already shown keeps its widgets.
void SignInBrowserMenu::fillMenu() {
    browsers_ = installedBrowsers(url_);
    std::vector<Item> items;
    Gtk::Widget* previous = nullptr;
    // Entries found again are moved out of shownItems_, so what is left there afterwards has
    // disappeared from the desktop. With A, B, C shown and C, A, D read, C goes to the start, A
    // after C, D is made and placed after A, and B is removed.
    for (const BrowserApp& browser : browsers_) {
        auto kept =
            std::find_if(shownItems_.begin(), shownItems_.end(), [&](const Item& i) { return i.id == browser.id; });
        Item item;
        if (kept != shownItems_.end()) {
            // Copied before the erase, which invalidates kept.
            item = *kept;
            shownItems_.erase(kept);
        } else {
            item = makeItem(browser.id);
            items_.append(*item.button);
        }
        if (previous)
            items_.reorder_child_after(*item.button, *previous);
        else
            items_.reorder_child_at_start(*item.button);
        previous = item.button;
        if (auto gicon = browser.app->get_icon()) item.icon->set(gicon);
        else item.icon->set_from_icon_name("application-x-executable-symbolic");
        item.name->set_text(browser.name);
        items.push_back(item);
    }
    for (const Item& gone : shownItems_) items_.remove(*gone.button);
    shownItems_ = std::move(items);
}

void SignInBrowserMenu::launch(const std::string& id) {
    const auto browser =
        std::find_if(browsers_.begin(), browsers_.end(), [&](const BrowserApp& b) { return b.id == id; });
    if (browser == browsers_.end()) return;
    // Holds its own reference to the application, so the launch does not depend on browsers_
    // keeping its contents while the popover closes.
    const Glib::RefPtr<Gio::AppInfo> app = browser->app;
    popover_.popdown();
    auto launchContext = get_display()->get_app_launch_context();
    try {
        // The desktop says nothing about the outcome that the user could act on.
        if (!app->launch_uri(url_, launchContext)) logWarning("account", "A browser did not start");
    } catch (const Glib::Error&) {
        logWarning("account", "A browser did not start");
    }
}

CopyLinkButton::CopyLinkButton(std::string url, Scheduler& scheduler) : url_(std::move(url)), scheduler_(scheduler) {
    hideFromScreenReaders(icon_);
    content_.append(icon_);
    content_.append(text_);
    set_child(content_);
    signal_clicked().connect([this] {
        get_clipboard()->set_text(url_);
        setCopied(true);
    });
    setCopied(false);
}

// A new address has not been copied yet, so a "Copied" still showing for the old one ends at once
// and its timer is cancelled.
void CopyLinkButton::setURL(std::string url) {
    url_ = std::move(url);
    setCopied(false);
}

void CopyLinkButton::showCopied() {
    icon_.set_from_icon_name(symbolIconName(copied_ ? "checkmark" : "doc.on.doc"));
    text_.set_text(tr(copied_ ? "Copied" : "Copy Link"));
}

// The constructor calls this with false to draw the first label, when no timer exists yet. The
// timer ends through the same path, so label and flag change together.
void CopyLinkButton::setCopied(bool copied) {
    // A second click while "Copied" shows copies again without extending the two seconds.
    if (copied && copied_) return;
    copied_ = copied;
    showCopied();
    if (copied)
        reset_ = scheduler_.schedule(kCopiedSeconds, [this] { setCopied(false); });
    else
        reset_.cancel();
}

}  // namespace qv
