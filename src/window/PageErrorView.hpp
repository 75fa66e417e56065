#pragma once

// What a pane shows over a page that failed to load: the kind's icon, title and explanation, the
// failed address, the recovery buttons that apply and the technical error code.

#include "model/PageLoadError.hpp"
#include "platform/L10n.hpp"
#include "window/PageErrorModel.hpp"

#include <gdkmm/rgba.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>

namespace qv {

class PageErrorView : public Gtk::ScrolledWindow {
public:
    struct Actions {
        std::function<void()> onReload, onGoBack, onOpenProxySettings, onOpenAppSettings, onBackToStartPage;
        // Whether there is a settings window to open; without an answer the button is offered.
        std::function<bool()> canOpenAppSettings;
    };

    explicit PageErrorView(Actions actions);
    ~PageErrorView() override;

    void update(const PageLoadError& error, const Gdk::RGBA& accent, bool hasActiveProxy, bool canGoBack);

    // What is shown (for tests).
    const std::vector<ErrorButton>& shownButtons() const { return shown_; }
    std::string shownTitle() const { return title_.get_text(); }
    std::string shownSymbol() const { return symbol_; }
    // Presses the shown button of that kind; false when it is not shown.
    bool press(ErrorButton button);

private:
    // What the view was last drawn from; it is drawn again only when this changes.
    struct Shown {
        PageLoadError error;
        Gdk::RGBA accent;
        bool hasActiveProxy = false, canGoBack = false, canOpenAppSettings = true;
        InterfaceLanguage language = InterfaceLanguage::system;
        bool operator==(const Shown& other) const {
            return error == other.error && accent == other.accent && hasActiveProxy == other.hasActiveProxy &&
                   canGoBack == other.canGoBack && canOpenAppSettings == other.canOpenAppSettings &&
                   language == other.language;
        }
    };

    Actions actions_;
    std::optional<Shown> drawnFrom_;
    Gtk::Box column_;
    Gtk::Box badge_;
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Label message_;
    Gtk::Label address_;
    Gtk::Box buttons_;
    Gtk::Label code_;
    std::vector<ErrorButton> shown_;
    std::string symbol_;
};

}  // namespace qv
