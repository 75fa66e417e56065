#pragma once

#include "extensions/ExtensionHost.hpp"
#include "model/Enums.hpp"
#include "platform/Uuid.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/gestureclick.h>

#include <memory>
#include <optional>
#include <vector>

namespace qv {

class AppStore;
class BookmarkBar;
class BrowserPane;
class EnvironmentMenuButton;
class FindBar;
class OnboardingChecklistCard;
class PaneCard;
class WebViewContainer;

// One pane slot of the main window: the browser pane of the environment the store assigns to the
// slot, or a placeholder when it has none (the empty-pane placeholder with its environment menu
// and "New Environment", or, in the primary slot, the no-environments placeholder). It follows
// the store by itself and writes nothing but the focused pane; every choice goes to the store.
// A slot the layout does not show builds nothing until the layout shows it.
class PaneSlotView : public Gtk::Box {
public:
    PaneSlotView(AppStore& store, PaneSlot slot, ExtensionHost extensions = {});
    ~PaneSlotView() override;
    PaneSlotView(const PaneSlotView&) = delete;
    PaneSlotView& operator=(const PaneSlotView&) = delete;

    PaneSlot slot() const { return slot_; }

    // Rebuilds the placeholders' texts in the interface language now in force.
    void relabel();

    // What the slot shows now (for tests): the environment of the page, or none for a placeholder.
    std::optional<Uuid> shownEnvironmentId() const { return shownEnvironment_; }
    // The card the slot shows: the browser pane's own, or the placeholder's.
    PaneCard* card() const;
    BrowserPane* browserPane() const { return pane_.get(); }
    WebViewContainer* webContent() const;

private:
    void refresh();
    void rebuild();
    void releasePane();
    void updateFocusRing();
    Gtk::Widget* buildEmptyPane();
    Gtk::Widget* buildNoEnvironments();
    void attachCard(Gtk::Widget& content);

    AppStore& store_;
    const ExtensionHost extensions_;  // handed to each browser pane
    PaneSlot slot_;
    // Whether it was built for a split layout; it follows the store's layout by itself.
    bool splitMode_;

    enum class Kind { none, page, emptyPane, noEnvironments };
    Kind kind_ = Kind::none;
    std::optional<Uuid> shownEnvironment_;
    // The placeholders' inputs when they were built; they are rebuilt when these change.
    std::vector<std::pair<Uuid, std::string>> offered_;
    std::optional<std::pair<std::string, WorkspaceIcon>> workspaceShown_;
    SplitLayoutMode builtLayout_ = SplitLayoutMode::single;

    PaneCard* card_ = nullptr;
    // The parts the browser pane places; they outlive the pane, which only borrows them.
    std::unique_ptr<BookmarkBar> bookmarkBar_;
    std::unique_ptr<FindBar> findBar_;
    std::unique_ptr<OnboardingChecklistCard> checklist_;
    std::unique_ptr<EnvironmentMenuButton> environmentMenu_;
    std::unique_ptr<BrowserPane> pane_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gtk::GestureClick> focusClick_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
