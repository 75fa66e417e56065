#pragma once

// The two controls that carry the sign-in address to a web browser while a sign-in waits for
// the user: a split button that opens it in the default browser or, from its menu, in any
// installed browser (the user should confirm in the browser where they are signed in to the
// service), and a button that copies it.

#include "platform/Scheduler.hpp"

#include <giomm/appinfo.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

// One application that can open the address, as its desktop entry describes it.
struct BrowserApp {
    std::string id;  // the desktop entry's id, or its file when it has none
    std::string name;
    Glib::RefPtr<Gio::AppInfo> app;
};

// The applications registered for the address's scheme, in menu order: the default one first,
// the others by name; this program and repeated ids left out.
std::vector<BrowserApp> installedBrowsers(const std::string& url);

class SignInBrowserMenu : public Gtk::Box {
public:
    // `openDefault` hands the address to the desktop's default browser.
    explicit SignInBrowserMenu(std::string url, std::function<void(const std::string&)> openDefault = {});
    ~SignInBrowserMenu() override;

    // The address of a new sign-in; the texts in the language of the moment.
    void setURL(std::string url) { url_ = std::move(url); }
    void relabel();

    Gtk::Button& primaryButton() { return primary_; }
    Gtk::MenuButton& menuButton() { return menuButton_; }
    // Read each time the menu opens.
    const std::vector<BrowserApp>& browsers() const { return browsers_; }

private:
    // One entry per browser, kept while the browser is installed.
    struct Item {
        std::string id;
        Gtk::Button* button = nullptr;
        Gtk::Image* icon = nullptr;
        Gtk::Label* name = nullptr;
    };
    void fillMenu();
    Item makeItem(const std::string& id);
    void launch(const std::string& id);

    std::string url_;
    std::function<void(const std::string&)> openDefault_;
    Gtk::Button primary_;
    Gtk::MenuButton menuButton_;
    Gtk::Popover popover_;
    Gtk::Box items_{Gtk::Orientation::VERTICAL, 0};
    std::vector<BrowserApp> browsers_;
    std::vector<Item> shownItems_;
};

class CopyLinkButton : public Gtk::Button {
public:
    static constexpr double kCopiedSeconds = 2;

    CopyLinkButton(std::string url, Scheduler& scheduler);

    // The address of a new sign-in: "Copy Link" again.
    void setURL(std::string url);
    void relabel() { showCopied(); }

    bool copied() const { return copied_; }
    Gtk::Label& text() { return text_; }

private:
    void setCopied(bool copied);
    void showCopied();

    std::string url_;
    Scheduler& scheduler_;
    bool copied_ = false;
    Gtk::Box content_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Image icon_;
    Gtk::Label text_;
    TimerHandle reset_;
};

}  // namespace qv
