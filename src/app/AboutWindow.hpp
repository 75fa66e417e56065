#pragma once

// The About window: the program's icon, name, version and build, a line on what it is, and a
// button that opens the product's website in the desktop's default browser. One per process,
// not resizable.

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <string>

namespace qv {

class AboutWindow : public Gtk::Window {
public:
    // `openURI` opens an address outside the program.
    explicit AboutWindow(std::function<void(const std::string&)> openURI);
    ~AboutWindow() override;

    Gtk::Label& versionLabel() { return version_; }
    Gtk::Button& websiteButton() { return website_; }

    // The text of the version line.
    static std::string versionText(std::string_view version, std::string_view build);
    // The website, from the same build setting as the service's built-in address.
    static std::string websiteAddress();

private:
    void relabel();

    std::function<void(const std::string&)> openURI_;
    Gtk::Image icon_;
    Gtk::Label name_, version_, description_, websiteLabel_;
    Gtk::Button website_;
    sigc::connection languageConnection_;
};

}  // namespace qv
