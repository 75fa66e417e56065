#pragma once

#include "model/Records.hpp"
#include "platform/Uuid.hpp"
#include "platform/gtk/DesktopLaunch.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

// The content of the downloads popover: a header with "Clear", then the store's downloads
// (newest first) or an empty state. Follows the store's list one row at a time: a row is kept
// while its download shows the same, and progress moves its bar alone.
class DownloadsPopoverContent : public Gtk::Box {
public:
    explicit DownloadsPopoverContent(AppStore& store);
    ~DownloadsPopoverContent() override;

    // Installs a finished extension package (the file's URI); without it no "Add as Extension"
    // button is offered.
    std::function<void(const std::string&)> installExtension;
    // What the open and reveal buttons call; the desktop's by default (tests replace them).
    std::function<void(const std::string&)> openFile = launchURI;
    std::function<void(const std::string&)> revealFile = revealInFileManager;

    Gtk::Button& clearButton() { return clear_; }
    Gtk::Box& rows() { return rows_; }
    bool showsEmptyState() const { return empty_.get_visible(); }
    void rebuild();

private:
    // What a row shows apart from its progress; a row is made again only when this changes.
    struct RowLook {
        std::string filename;
        std::string symbol;
        std::string statusClass;
        bool showsBar = false;
        std::string detail;  // without the bar: "Complete" or the failure
        bool offersExtension = false;
        bool offersOpenAndReveal = false;
        std::string uri;
        friend bool operator==(const RowLook&, const RowLook&) = default;
    };
    struct Row {
        Uuid id;
        RowLook look;
        Gtk::Box* widget = nullptr;
        Gtk::ProgressBar* bar = nullptr;  // while it shows one
    };
    RowLook rowLook(const DownloadRecord& record) const;
    Row makeRow(const DownloadRecord& record, RowLook look);

    AppStore& store_;
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label title_;
    Gtk::Button clear_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label emptyLabel_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 8};
    std::vector<Row> shownRows_;  // in the order of rows_
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
