#pragma once

#include "platform/gtk/DesktopLaunch.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

// The content of the downloads popover: a header with "Clear", then the store's downloads
// (newest first) or an empty state. Holds no state; follows the store's list.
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
    AppStore& store_;
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label title_;
    Gtk::Button clear_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label emptyLabel_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 8};
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
