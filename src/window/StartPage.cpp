#include "window/StartPage.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneWidgets.hpp"
#include "window/DeviceFrameModel.hpp"
#include "window/StartPageModel.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <map>

namespace qv {

namespace {

// Lays its one child out at most `maximum` wide, centred in the width it is given. It keeps no
// reference to the child: GTK may hold the clamp past its page (an event being delivered through
// it while a click closes the pane), and by then the child, a member of the page, is gone.
class WidthClamp : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget {
public:
    WidthClamp(Gtk::Widget& child, int maximum) : Glib::ObjectBase("QvWidthClamp"), maximum_(maximum) {
        child.set_parent(*this);
    }
    ~WidthClamp() override {
        // A managed clamp is deleted when GTK finalizes it: its object is gone by then, and the
        // page took its column back before it let the clamp go.
        if (!gobj()) return;
        if (auto* child = get_first_child()) child->unparent();
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = natural = 0;
        minimumBaseline = naturalBaseline = -1;
        const auto* child = get_first_child();
        if (!child) return;
        if (orientation == Gtk::Orientation::VERTICAL && forSize >= 0) forSize = std::min(forSize, maximum_);
        child->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
        if (orientation == Gtk::Orientation::HORIZONTAL) natural = std::max(minimum, maximum_);
        minimumBaseline = naturalBaseline = -1;
    }
    void size_allocate_vfunc(int width, int height, int) override {
        auto* child = get_first_child();
        if (!child) return;
        const int childWidth = std::min(width, maximum_);
        child->size_allocate(Gtk::Allocation((width - childWidth) / 2, 0, childWidth, height), -1);
    }

private:
    int maximum_;
};

Gtk::Label* makeLabel(const std::string& text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    if (cssClass) label->add_css_class(cssClass);
    return label;
}

Gtk::Box* makeBadge(const std::string& symbol, const std::string& text) {
    auto* badge = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    badge->append(*makeSymbol(symbol, 13));
    badge->append(*makeLabel(text, nullptr));
    return badge;
}

void trackHover(Gtk::Widget& widget) {
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([&widget](double, double) { widget.add_css_class("hovering"); });
    motion->signal_leave().connect([&widget] { widget.remove_css_class("hovering"); });
    widget.add_controller(motion);
}

}  // namespace

StartPage::StartPage(Actions actions)
    : actions_(std::move(actions)), column_(Gtk::Orientation::VERTICAL, 32), checklistSlot_(Gtk::Orientation::VERTICAL),
      body_(Gtk::Orientation::VERTICAL, 32), headerSlot_(Gtk::Orientation::VERTICAL),
      sitesSlot_(Gtk::Orientation::VERTICAL), recentSlot_(Gtk::Orientation::VERTICAL) {
    add_css_class("start-page");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    batches_.emplace(
        *this, [this] { return grid_ != nullptr && builtTiles_ < siteEntries_.size(); }, [this] { buildMoreTiles(); });
    set_hexpand(true);
    set_vexpand(true);
    column_.set_margin_start(28);
    column_.set_margin_end(28);
    column_.set_margin_top(56);
    column_.set_margin_bottom(28);
    checklistSlot_.set_visible(false);
    column_.append(checklistSlot_);
    column_.append(body_);
    body_.append(headerSlot_);
    body_.append(sitesSlot_);
    recentSlot_.set_visible(false);
    body_.append(recentSlot_);
    set_child(*Gtk::make_managed<WidthClamp>(column_, kMaximumWidth + 56));
}

StartPage::~StartPage() {
    // Taking the child away changes the adjustment: no tile may be made then.
    grid_ = nullptr;
    // The clamp refers to the column, a member that goes before the scrolled window's child.
    column_.unparent();
    unset_child();
}

void StartPage::setChecklist(Gtk::Widget* checklist) {
    if (checklist && checklist->get_parent() == &checklistSlot_) return;
    while (auto* child = checklistSlot_.get_first_child()) checklistSlot_.remove(*child);
    if (checklist) checklistSlot_.append(*checklist);
    checklistSlot_.set_visible(checklist != nullptr);
}

void StartPage::update(const BrowserEnvironment& environment, const std::vector<BookmarkItem>& bookmarks,
                       const std::vector<std::string>& recentURLs) {
    const InterfaceLanguage language = interfaceLanguage();
    HeaderShown header{environment.name,
                       environment.note,
                       environment.color,
                       environment.deviceMode,
                       environment.mobilePreset,
                       environment.proxyConfig && environment.proxyConfig->isUsable(),
                       language,
                       isDarkAppearance()};
    if (headerShown_ != header) {
        const std::optional<HeaderShown> before = std::exchange(headerShown_, std::move(header));
        buildHeader(environment, before);
    }
    SitesShown sites{{}, language};
    sites.titlesAndAddresses.reserve(bookmarks.size());
    for (const auto& bookmark : bookmarks) sites.titlesAndAddresses.emplace_back(bookmark.title, bookmark.urlString);
    if (sitesShown_ != sites) {
        // Bookmarks come and go one at a time (or a slice of an import at the end): the tiles
        // made already change only where their bookmark did, as long as the section stays one
        // of bookmarks in the same language.
        const bool inPlace = sitesShown_ && grid_ && sitesShown_->language == sites.language &&
                             !sitesShown_->titlesAndAddresses.empty() && !sites.titlesAndAddresses.empty();
        sitesShown_ = std::move(sites);
        if (inPlace) updateSites(sitesShown_->titlesAndAddresses);
        else buildSites(sitesShown_->titlesAndAddresses);
    }
    RecentShown recent{recentURLs, language};
    if (recentShown_ != recent) {
        recentShown_ = std::move(recent);
        buildRecent(recentShown_->recentURLs);
    }
}

void StartPage::buildHeader(const BrowserEnvironment& environment, const std::optional<HeaderShown>& before) {
    // Made once; each of its parts is made again only when what it shows changes, so a rename
    // leaves the note and its button, and editing the note leaves the name and badges.
    if (headerDot_ == nullptr) {
        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
        auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        headerDot_ = Gtk::make_managed<Gtk::Box>();
        headerDot_->add_css_class("start-page-dot");
        headerDot_->set_size_request(12, 12);
        headerDot_->set_valign(Gtk::Align::CENTER);
        nameRow->append(*headerDot_);
        headerName_ = makeLabel({}, "start-page-name");
        headerName_->set_ellipsize(Pango::EllipsizeMode::END);
        nameRow->append(*headerName_);
        header->append(*nameRow);
        badgesSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        header->append(*badgesSlot_);
        noteSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        header->append(*noteSlot_);
        headerSlot_.append(*header);
    }
    const HeaderShown& now = *headerShown_;
    if (!before || before->color != now.color || before->dark != now.dark)
        setWidgetStyle(*headerDot_, "background: " + cssColor(environmentColor(environment.color)) + ";");
    if (!before || before->name != now.name) headerName_->set_text(environment.name);

    if (!before || before->deviceMode != now.deviceMode || before->mobilePreset != now.mobilePreset ||
        before->proxied != now.proxied || before->language != now.language) {
        while (auto* child = badgesSlot_->get_first_child()) badgesSlot_->remove(*child);
        auto* badges = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        badges->add_css_class("start-page-badges");
        auto* isolated = makeBadge("checkmark.shield", tr("Isolated Session"));
        isolated->set_tooltip_text(
            tr("This environment has its own cookies and sign-ins, separate from your other environments."));
        badges->append(*isolated);
        badges->append(*makeLabel("·", nullptr));
        if (environment.deviceMode == DeviceMode::mobile) {
            badges->append(*makeBadge("iphone", phoneLabel(environment.mobilePreset)));
        } else {
            badges->append(*makeBadge("desktopcomputer", displayName(environment.deviceMode)));
        }
        if (now.proxied) {
            badges->append(*makeLabel("·", nullptr));
            badges->append(*makeBadge("network.badge.shield.half.filled", tr("Proxy")));
        }
        badgesSlot_->append(*badges);
    }

    if (before && before->note == now.note && before->language == now.language) return;
    while (auto* child = noteSlot_->get_first_child()) noteSlot_->remove(*child);
    if (!environment.note.empty()) {
        auto* noteRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        noteRow->set_margin_top(4);
        auto* note = makeLabel(environment.note, "start-page-note");
        note->set_selectable(true);
        note->set_wrap(true);
        note->set_lines(3);
        note->set_ellipsize(Pango::EllipsizeMode::END);
        note->set_valign(Gtk::Align::BASELINE);
        noteRow->append(*note);
        auto* edit = Gtk::make_managed<Gtk::Button>(tr("Edit"));
        edit->add_css_class("flat");
        edit->add_css_class("start-page-link");
        edit->set_valign(Gtk::Align::BASELINE);
        edit->signal_clicked().connect([this] { if (actions_.onEditEnvironment) actions_.onEditEnvironment(); });
        noteRow->append(*edit);
        noteSlot_->append(*noteRow);
    } else {
        auto* add = Gtk::make_managed<Gtk::Button>(tr("Add Note…"));
        add->add_css_class("flat");
        add->add_css_class("start-page-add-note");
        add->set_halign(Gtk::Align::START);
        add->set_margin_top(4);
        gtk_widget_set_cursor_from_name(GTK_WIDGET(add->gobj()), "pointer");
        add->signal_clicked().connect([this] { if (actions_.onAddNote) actions_.onAddNote(); });
        noteSlot_->append(*add);
    }
}

void StartPage::buildSites(const std::vector<std::pair<std::string, std::string>>& bookmarks) {
    while (auto* child = sitesSlot_.get_first_child()) sitesSlot_.remove(*child);
    tiles_.clear();
    builtTiles_ = 0;
    auto* sites = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    auto* sitesHeading = makeLabel(bookmarks.empty() ? tr("Popular Sites") : tr("Bookmarks"), "start-page-section");
    sites->append(*sitesHeading);
    grid_ = Gtk::make_managed<Gtk::FlowBox>();
    labelControlBy(*grid_, *sitesHeading);
    grid_->set_selection_mode(Gtk::SelectionMode::NONE);
    grid_->set_homogeneous(true);
    grid_->set_column_spacing(12);
    grid_->set_row_spacing(16);
    grid_->set_valign(Gtk::Align::START);
    grid_->set_max_children_per_line(12);
    grid_->set_min_children_per_line(1);
    siteEntries_ = bookmarks;
    if (bookmarks.empty()) {
        for (const auto& site : SuggestedSite::popularSites()) siteEntries_.emplace_back(site.name, site.urlString);
    }
    for (const auto& entry : siteEntries_) tiles_.push_back(entry.second);
    sites->append(*grid_);
    sitesSlot_.append(*sites);
    // Thousands of bookmarks made thousands of tiles before the page could show: only what
    // fills the first screens is made now, the rest as the page is scrolled towards its end.
    buildMoreTiles();
}

void StartPage::updateSites(const std::vector<std::pair<std::string, std::string>>& bookmarks) {
    // What changed lies between the part both lists start with and the part both end with: a
    // bookmark added, edited, moved by one or deleted, or a slice of an import appended.
    const std::size_t oldSize = siteEntries_.size(), newSize = bookmarks.size();
    std::size_t prefix = 0;
    while (prefix < std::min(oldSize, newSize) && siteEntries_[prefix] == bookmarks[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (prefix + suffix < std::min(oldSize, newSize) &&
           siteEntries_[oldSize - 1 - suffix] == bookmarks[newSize - 1 - suffix])
        ++suffix;
    if (builtTiles_ > prefix) {
        const std::size_t oldEnd = oldSize - suffix, newEnd = newSize - suffix;
        for (std::size_t i = std::min(builtTiles_, oldEnd); i-- > prefix;) {
            if (auto* cell = grid_->get_child_at_index(static_cast<int>(i))) grid_->remove(*cell);
        }
        // Tiles after the change that were made already stay, so the ones between are all made;
        // otherwise as many as there were, the rest as the page is scrolled.
        const bool keptAfter = builtTiles_ > oldEnd;
        const std::size_t made = keptAfter ? newEnd - prefix : std::min(newEnd, builtTiles_) - prefix;
        for (std::size_t i = 0; i < made; ++i)
            insertTile(bookmarks[prefix + i].first, bookmarks[prefix + i].second, static_cast<int>(prefix + i));
        builtTiles_ = keptAfter ? builtTiles_ - (oldEnd - prefix) + made : prefix + made;
    }
    siteEntries_ = bookmarks;
    tiles_.clear();
    for (const auto& entry : siteEntries_) tiles_.push_back(entry.second);
    // A list that was short or shrank fills the first screens again from the bookmarks after it.
    if (builtTiles_ < kTilesPerBatch) buildMoreTiles();
}

void StartPage::appendTile(const std::string& title, const std::string& url) { insertTile(title, url, -1); }

void StartPage::insertTile(const std::string& title, const std::string& url, int position) {
    auto* tile = Gtk::make_managed<Gtk::Button>();
    tile->add_css_class("flat");
    tile->add_css_class("start-page-tile");
    tile->set_tooltip_text(url);
    setAccessibleLabel(*tile, title);
    tile->set_size_request(80, -1);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    auto* square = Gtk::make_managed<Gtk::Box>();
    square->add_css_class("start-page-tile-icon");
    square->set_size_request(64, 64);
    square->set_halign(Gtk::Align::CENTER);
    auto* favicon = Gtk::make_managed<FaviconImageView>("globe", 28.0);
    favicon->set_halign(Gtk::Align::CENTER);
    favicon->set_valign(Gtk::Align::CENTER);
    favicon->set_hexpand(true);
    bindSharedFavicons(*favicon, actions_.iconRoute);
    favicon->setUrl(url);
    square->append(*favicon);
    content->append(*square);
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->add_css_class("start-page-tile-title");
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_max_width_chars(10);
    content->append(*label);
    tile->set_child(*content);
    tile->signal_clicked().connect([this, address = url] { if (actions_.onNavigate) actions_.onNavigate(address); });
    trackHover(*tile);
    if (position < 0) grid_->append(*tile);
    else grid_->insert(*tile, position);
    // The tile itself takes the focus: the cell around it would be one more stop with no name.
    if (auto* cell = tile->get_parent()) cell->set_focusable(false);
}

void StartPage::buildMoreTiles() {
    if (grid_ == nullptr) return;
    const std::size_t end = std::min(siteEntries_.size(), builtTiles_ + kTilesPerBatch);
    for (; builtTiles_ < end; ++builtTiles_) appendTile(siteEntries_[builtTiles_].first, siteEntries_[builtTiles_].second);
}

Gtk::Button* StartPage::makeRecentRow(const std::string& url) {
    auto* row = Gtk::make_managed<Gtk::Button>();
    row->add_css_class("flat");
    row->add_css_class("start-page-recent");
    row->set_tooltip_text(url);
    setAccessibleLabel(*row, displayHost(url));
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    content->set_size_request(-1, 32 - 8);
    auto* favicon = Gtk::make_managed<FaviconImageView>("globe", 16.0);
    favicon->set_valign(Gtk::Align::CENTER);
    bindSharedFavicons(*favicon, actions_.iconRoute);
    favicon->setUrl(url);
    content->append(*favicon);
    auto* host = makeLabel(displayHost(url), "start-page-recent-host");
    content->append(*host);
    if (const std::string path = startPageRecentPath(url); !path.empty()) {
        auto* pathLabel = makeLabel(path, "start-page-recent-path");
        pathLabel->set_ellipsize(Pango::EllipsizeMode::END);
        pathLabel->set_hexpand(true);
        content->append(*pathLabel);
    }
    row->set_child(*content);
    row->signal_clicked().connect([this, url] { if (actions_.onNavigate) actions_.onNavigate(url); });
    trackHover(*row);
    return row;
}

void StartPage::buildRecent(const std::vector<std::string>& recentURLs) {
    recent_ = startPageRecentItems(recentURLs);
    if (recentSection_ == nullptr) {
        recentSection_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        recentTitle_ = makeLabel({}, "start-page-section");
        recentTitle_->set_margin_bottom(4);
        recentSection_->append(*recentTitle_);
        recentSlot_.append(*recentSection_);
    }
    recentTitle_->set_text(tr("Recently Visited"));
    // Every visit changes the list: a row shows one address and nothing else, so the rows of
    // the sites still listed stay, icon, hover and all, and only the new one is made.
    std::map<std::string, Gtk::Button*> shown;
    for (const auto& [url, row] : recentRows_) shown.emplace(url, row);
    std::vector<std::pair<std::string, Gtk::Button*>> rows;
    Gtk::Widget* previous = recentTitle_;
    for (const auto& url : recent_) {
        Gtk::Button* row = nullptr;
        if (auto found = shown.find(url); found != shown.end()) {
            row = found->second;
            shown.erase(found);
            if (row->get_prev_sibling() != previous) recentSection_->reorder_child_after(*row, *previous);
        } else {
            row = makeRecentRow(url);
            recentSection_->insert_child_after(*row, *previous);
        }
        rows.emplace_back(url, row);
        previous = row;
    }
    for (const auto& [url, row] : shown) recentSection_->remove(*row);
    recentRows_ = std::move(rows);
    recentSlot_.set_visible(!recent_.empty());
}

}  // namespace qv
