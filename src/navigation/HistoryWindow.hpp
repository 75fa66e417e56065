#pragma once

#include "model/Records.hpp"
#include "widgets/ContextMenu.hpp"
#include "widgets/ScrollBatches.hpp"

#include <glibmm/timezone.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class AppStore;

// What one row of the history list shows, known before any widget is made so a row is made
// again only when it would show something else.
struct HistoryRowLook {
    std::string tooltip;
    std::optional<std::string> dotClass;  // the environment's colour; none: the environment is gone
    std::string title, host;
    std::optional<std::string> environmentName;
    std::string time;
    bool operator==(const HistoryRowLook&) const = default;
};

// The pages visited in every environment, newest first under one heading per day: searched
// from the title bar, narrowed to one environment, opened again, copied, deleted and cleared.
// The search text, the filter and the selection are the window's own and start empty each time
// it is made; everything else is read from the store whenever the list is shown again.
class HistoryWindow : public Gtk::Window {
public:
    // Brings the browser window forward after entries were opened; the history window passes
    // itself as the window to leave behind.
    using BringMainWindowToFront = std::function<void(Gtk::Window* skip)>;

    // `zone` is the calendar's time zone, the local one unless a test gives another.
    HistoryWindow(AppStore& store, BringMainWindowToFront bringMainWindowToFront,
                  std::optional<Glib::TimeZone> zone = std::nullopt);
    ~HistoryWindow() override;

    // What the window shows, for tests and screenshots.
    Gtk::SearchEntry& searchEntry() { return search_; }
    Gtk::DropDown& environmentPicker() { return picker_; }
    Gtk::Button& clearButton() { return clear_; }
    Gtk::ListBox& list() { return list_; }
    // "list", "empty" (no history at all) or "no-results".
    std::string shownPage() const;
    // The ids of the rows in list order, and the day headings in order.
    std::vector<Uuid> rowIds() const;
    std::vector<std::string> dayHeadings() const;
    const std::set<Uuid>& selection() const { return selection_; }
    std::optional<Uuid> environmentFilter() const { return filter_; }
    // The row widget of an entry, if it is listed.
    Gtk::ListBoxRow* rowOf(Uuid id);
    // The right-click menu while it is open.
    Gtk::PopoverMenu* contextMenu() { return menu_.popover(); }

    // The window's actions ("history.open" and the rest) on the rows a right click or a double
    // click picked.
    void openEntries(const std::set<Uuid>& ids, bool inFocusedEnvironment);
    void copyLinks(const std::set<Uuid>& ids);
    void deleteEntries(const std::set<Uuid>& ids);
    void deleteSelection();
    void clear(std::optional<Uuid> environmentId);
    void confirmClear();

private:
    void relabel();
    void refresh();
    void rebuildPicker();
    void rebuildList();
    void environmentsChanged();
    void selectionChanged();
    void showContextMenu(double x, double y);
    // What the search and the environment filter list, newest first; kept until the history,
    // the search or the filter changes.
    const std::vector<HistoryEntry>& listedEntries() const;
    // The first of them that get rows now; the rest follow as the list is scrolled down.
    std::vector<HistoryEntry> shownEntries() const;
    // Whether the rows show these entries and no others.
    bool showsExactly(const std::vector<HistoryEntry>& entries) const;
    std::optional<Uuid> idOfRow(const Gtk::ListBoxRow* row) const;

    AppStore& store_;
    BringMainWindowToFront bringMainWindowToFront_;
    std::optional<Glib::TimeZone> zone_;  // none: the local zone

    std::string query_;
    std::optional<Uuid> filter_;
    // Filtering and sorting ten thousand entries again for every batch of rows stalled the
    // scrolling: the list is made once per history, search and filter.
    mutable std::optional<std::vector<HistoryEntry>> listed_;
    mutable std::string listedQuery_;
    mutable std::optional<Uuid> listedFilter_;
    std::set<Uuid> selection_;
    std::function<void()> closeConfirmation_;

    Gtk::SearchEntry search_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL};
    Gtk::Box filterBar_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Label pickerLabel_;
    Gtk::DropDown picker_;
    Glib::RefPtr<Gtk::StringList> pickerItems_;
    std::vector<Uuid> pickerIds_;   // the environments after "All Environments", in order
    std::vector<Uuid> knownEnvironmentIds_;
    Gtk::Button clear_;
    Gtk::Stack pages_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox list_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label emptyTitle_, emptyDescription_;

    // A row and the widgets in it that show its entry.
    struct RowParts {
        Gtk::ListBoxRow* row = nullptr;
        Gtk::Box* dot = nullptr;
        Gtk::Label *title = nullptr, *host = nullptr, *environment = nullptr, *time = nullptr;
    };
    static RowParts makeRow();
    // Shows `look` in the row, changing only what differs from `shown`, what it shows now.
    static void fillRow(const RowParts& parts, const HistoryRowLook& look, const HistoryRowLook* shown);
    // One per row, in list order: the entry, the heading shown above it, if any, what the row
    // shows and the row.
    struct RowInfo {
        Uuid id;
        std::string heading;
        HistoryRowLook look;
        RowParts parts;
    };
    std::vector<RowInfo> rows_;
    // Ten thousand entries made ten thousand rows before the window could show. A batch is
    // what the window shows at its first size and a screenful below it; the rest comes a batch
    // at a time, as the list is scrolled or a taller window leaves less than a screenful below.
    static constexpr std::size_t kRowsPerBatch = 25;
    std::size_t shownLimit_ = kRowsPerBatch;
    bool moreToShow_ = false;
    bool updatingSelection_ = false;
    bool updatingPicker_ = false;
    bool pickerDeferred_ = false;  // until the window has shown, the picker lists no environment

    ContextMenu menu_;
    std::set<Uuid> menuTargets_;
    std::vector<sigc::connection> connections_;
    std::optional<ScrollBatches> batches_;  // last: it goes before what it reads
};

}  // namespace qv
