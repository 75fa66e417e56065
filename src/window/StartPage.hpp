#pragma once

// What an empty tab shows: which environment this is, its note, bookmarks or popular sites as
// tiles, and the recently visited sites. It keeps nothing; every choice goes to its actions.

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"
#include "web/FaviconService.hpp"
#include "widgets/ScrollBatches.hpp"
#include "platform/L10n.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/scrolledwindow.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class StartPage : public Gtk::ScrolledWindow {
public:
    static constexpr int kMaximumWidth = 620;
    // Tiles made at once: a few screens of the widest column.
    static constexpr std::size_t kTilesPerBatch = 96;

    struct Actions {
        std::function<void(const std::string&)> onNavigate;
        std::function<void()> onEditEnvironment, onAddNote;
        // How the icon of a listed site may be found; unset, only cached icons are shown. The
        // bookmarks and recent sites are everyone's, so this environment's route is not theirs.
        std::function<FaviconService::Route(const std::string& address)> iconRoute;
    };

    explicit StartPage(Actions actions);
    ~StartPage() override;

    void update(const BrowserEnvironment& environment, const std::vector<BookmarkItem>& bookmarks,
                const std::vector<std::string>& recentURLs);
    // The onboarding checklist card shown above everything else; null for none.
    void setChecklist(Gtk::Widget* checklist);

    // What is shown (for tests). The tiles are every site the page offers; only the first of
    // them, and more as the page is scrolled towards its end, exist as widgets.
    std::vector<std::string> tileAddresses() const { return tiles_; }
    std::size_t builtTileCount() const { return builtTiles_; }
    std::vector<std::string> recentAddresses() const { return recent_; }

private:
    // What each part was last drawn from; a part is drawn again only when its own inputs change,
    // so a hover, the scroll position and the site icons survive the store's other changes, and
    // a visit (a new recent site) leaves the bookmark tiles, possibly thousands, as they are.
    struct HeaderShown {
        std::string name, note;
        EnvColor color = EnvColor::blue;
        DeviceMode deviceMode = DeviceMode::desktop;
        MobilePreset mobilePreset = MobilePreset::iphone15;
        bool proxied = false;
        InterfaceLanguage language = InterfaceLanguage::system;
        bool dark = false;
        friend bool operator==(const HeaderShown&, const HeaderShown&) = default;
    };
    struct SitesShown {
        std::vector<std::pair<std::string, std::string>> titlesAndAddresses;  // empty: the popular sites
        InterfaceLanguage language = InterfaceLanguage::system;
        friend bool operator==(const SitesShown&, const SitesShown&) = default;
    };
    struct RecentShown {
        std::vector<std::string> recentURLs;
        InterfaceLanguage language = InterfaceLanguage::system;
        friend bool operator==(const RecentShown&, const RecentShown&) = default;
    };

    // Brings the header from what it showed `before` (none: nothing yet) to `headerShown_`.
    void buildHeader(const BrowserEnvironment& environment, const std::optional<HeaderShown>& before);
    void buildSites(const std::vector<std::pair<std::string, std::string>>& bookmarks);
    // Brings the tiles made already in line with `bookmarks`, changing only the ones that differ.
    void updateSites(const std::vector<std::pair<std::string, std::string>>& bookmarks);
    void buildRecent(const std::vector<std::string>& recentURLs);
    Gtk::Button* makeRecentRow(const std::string& url);
    void appendTile(const std::string& title, const std::string& url);
    // At `position` among the tiles; negative: after the last.
    void insertTile(const std::string& title, const std::string& url, int position);
    // Makes the next batch of tiles.
    void buildMoreTiles();

    Actions actions_;
    std::optional<HeaderShown> headerShown_;
    std::optional<SitesShown> sitesShown_;
    std::optional<RecentShown> recentShown_;
    Gtk::Box column_;
    Gtk::Box checklistSlot_;
    Gtk::Box body_;
    Gtk::Box headerSlot_, sitesSlot_, recentSlot_;
    Gtk::Box* headerDot_ = nullptr;
    Gtk::Label* headerName_ = nullptr;
    Gtk::Box *badgesSlot_ = nullptr, *noteSlot_ = nullptr;
    std::vector<std::string> tiles_, recent_;
    // The recent section once made, and its rows in order with the address each shows.
    Gtk::Box* recentSection_ = nullptr;
    Gtk::Label* recentTitle_ = nullptr;
    std::vector<std::pair<std::string, Gtk::Button*>> recentRows_;
    // The sites offered, in order, and how many of them have a tile yet.
    std::vector<std::pair<std::string, std::string>> siteEntries_;
    std::size_t builtTiles_ = 0;
    Gtk::FlowBox* grid_ = nullptr;
    std::optional<ScrollBatches> batches_;  // last: it goes before what it reads
};

}  // namespace qv
