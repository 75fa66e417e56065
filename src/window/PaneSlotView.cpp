#include "window/PaneSlotView.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "settings/BookmarkEditorSheet.hpp"
#include "store/AppStore.hpp"
#include "web/WebViewContainer.hpp"
#include "widgets/PaneCard.hpp"
#include "widgets/WorkspaceIcons.hpp"
#include "window/BookmarkBar.hpp"
#include "window/BrowserPane.hpp"
#include "window/EnvironmentMenu.hpp"
#include "window/FindBar.hpp"
#include "window/OnboardingChecklistCard.hpp"
#include "window/PaneSlotModel.hpp"

#include <giomm/menu.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include <algorithm>

namespace qv {

namespace {

// Menu labels read underscores as mnemonics; an environment's name is shown as typed.
std::string menuLabel(const std::string& name) {
    std::string label;
    for (char c : name) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// The themed icon for a layout symbol; the desktop theme has close matches for these.
std::string layoutIconName(const std::string& symbol) {
    if (symbol == "rectangle") return "window-maximize-symbolic";
    if (symbol == "rectangle.split.2x1") return "view-dual-symbolic";
    if (symbol == "rectangle.split.2x2") return "view-grid-symbolic";
    if (symbol == "macwindow.on.rectangle") return "focus-windows-symbolic";
    return symbolIconName(symbol);
}

Gdk::RGBA accentColor(Gtk::Widget& widget) {
    Gdk::RGBA color;
    auto style = widget.get_style_context();
    if (style->lookup_color("accent_bg_color", color)) return color;
    if (style->lookup_color("theme_selected_bg_color", color)) return color;
    return Gdk::RGBA("#3584e4");
}

Gtk::Label* makeLabel(const std::string& text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class(cssClass);
    label->set_justify(Gtk::Justification::CENTER);
    label->set_wrap(true);
    return label;
}

}  // namespace

PaneSlotView::PaneSlotView(AppStore& store, PaneSlot slot, ExtensionHost extensions)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      store_(store),
      extensions_(std::move(extensions)),
      slot_(slot),
      splitMode_(store.layoutMode.get() != SplitLayoutMode::single) {
    add_css_class("pane-slot");
    set_hexpand(true);
    set_vexpand(true);

    actions_ = Gio::SimpleActionGroup::create();
    auto show = Gio::SimpleAction::create("show-environment", Glib::VariantType("s"));
    show->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        const auto text = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
        if (auto id = Uuid::parse(text.raw())) store_.showEnvironment(*id, slot_);
    });
    actions_->add_action(show);
    insert_action_group("slot", actions_);

    // Any click in the pane focuses it; the click still reaches the page or button beneath.
    focusClick_ = Gtk::GestureClick::create();
    focusClick_->set_button(0);
    focusClick_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    focusClick_->signal_pressed().connect([this](int, double, double) {
        // The no-environments placeholder takes no click of its own.
        if (kind_ != Kind::noEnvironments) focusPane(store_, slot_);
    });
    add_controller(focusClick_);

    auto changed = [this] { refresh(); };
    for (sigc::signal<void()>* signal :
         {&store_.paneField(slot_).signalChanged(), &store_.environments.signalChanged(),
          &store_.focusedPane.signalChanged(), &store_.layoutMode.signalChanged(),
          &store_.primaryEnvironmentId.signalChanged(), &store_.secondaryEnvironmentId.signalChanged(),
          &store_.tertiaryEnvironmentId.signalChanged(), &store_.quaternaryEnvironmentId.signalChanged(),
          &store_.activeWorkspaceId.signalChanged(), &store_.workspaces.signalChanged(),
          &store_.webViewGeneration.signalChanged()}) {
        connections_.push_back(signal->connect(changed));
    }
    if (auto* controller = appearanceController()) {
        connections_.push_back(controller->signalDarkChanged().connect([this](bool) { updateFocusRing(); }));
    }
    refresh();
}

PaneSlotView::~PaneSlotView() {
    for (auto& connection : connections_) connection.disconnect();
    if (card_) remove(*card_);
    card_ = nullptr;
    releasePane();
}

void PaneSlotView::releasePane() {
    if (!pane_) return;
    pane_->setBookmarkBar(nullptr);
    pane_->setFindBar(nullptr);
    pane_->setChecklist(nullptr);
    pane_->setEnvironmentMenu(nullptr);
    remove(*pane_);
    pane_.reset();
}

PaneCard* PaneSlotView::card() const { return pane_ ? pane_->card() : card_; }

WebViewContainer* PaneSlotView::webContent() const { return pane_ ? &pane_->webContent() : nullptr; }

void PaneSlotView::relabel() {
    if (kind_ == Kind::emptyPane || kind_ == Kind::noEnvironments) {
        kind_ = Kind::none;
        refresh();
    }
}

void PaneSlotView::refresh() {
    const SplitLayoutMode layout = store_.layoutMode.get();
    if (const bool split = layout != SplitLayoutMode::single; split != splitMode_) {
        splitMode_ = split;
        // A browser pane lays itself out anew for the layout: its tab strip, bookmark bar and
        // page stay, which spares a large environment's rebuild. The placeholders' insets and
        // rings differ between the layouts, so they are built again.
        if (kind_ == Kind::page && pane_) {
            pane_->setSplitMode(split);
        } else {
            kind_ = Kind::none;
        }
    }
    // A slot the layout does not show builds nothing until it is shown: its page would load
    // unseen. What it showed before stays as it was.
    const auto& shown = visibleSlots(layout);
    if (kind_ == Kind::none && std::ranges::find(shown, slot_) == shown.end()) return;
    const PaneSlotChoice choice = choosePaneSlotContent(store_, slot_);
    Kind wanted = Kind::page;
    if (choice.content == PaneSlotContent::emptyPane) wanted = Kind::emptyPane;
    if (choice.content == PaneSlotContent::noEnvironments) wanted = Kind::noEnvironments;

    bool same = wanted == kind_;
    if (same && wanted == Kind::page) same = shownEnvironment_ == choice.environment->id;
    if (same && wanted == Kind::emptyPane) {
        std::vector<std::pair<Uuid, std::string>> offered;
        for (const auto& environment : availableEnvironments(store_)) offered.emplace_back(environment.id, environment.name);
        same = offered == offered_ && builtLayout_ == store_.layoutMode.get();
    }
    if (same && wanted == Kind::noEnvironments) {
        std::optional<std::pair<std::string, WorkspaceIcon>> workspace;
        if (auto active = store_.activeWorkspace()) workspace.emplace(active->name, active->icon);
        same = workspace == workspaceShown_;
    }
    // A browser pane follows its own environment's changes, and switches to another environment
    // in place (a workspace switch changes every shown pane's environment): building a pane
    // afresh took the main loop for tens of milliseconds on a large state.
    if (!same && wanted == Kind::page && kind_ == Kind::page && pane_) {
        shownEnvironment_ = choice.environment->id;
        pane_->setEnvironment(*shownEnvironment_);
    } else if (!same) {
        rebuild();
    }
    updateFocusRing();
}

void PaneSlotView::attachCard(Gtk::Widget& content) {
    card_ = Gtk::make_managed<PaneCard>(content);
    card_->set_hexpand(true);
    card_->set_vexpand(true);
    // The single layout lays its card on the window background with a margin of its own; the
    // split layouts inset the whole split instead.
    const int margin = splitMode_ ? 0 : 8;
    card_->set_margin(margin);
    append(*card_);
}

void PaneSlotView::rebuild() {
    if (card_) remove(*card_);
    card_ = nullptr;
    releasePane();
    offered_.clear();
    workspaceShown_.reset();
    shownEnvironment_.reset();

    const PaneSlotChoice choice = choosePaneSlotContent(store_, slot_);
    switch (choice.content) {
        case PaneSlotContent::browserPane:
            kind_ = Kind::page;
            shownEnvironment_ = choice.environment->id;
            // The browser pane lays out its own card: the tab strip above it in the single
            // layout, a compact header inside it in the split layouts.
            pane_ = std::make_unique<BrowserPane>(store_, slot_, choice.environment->id, splitMode_, extensions_);
            if (!bookmarkBar_) {
                bookmarkBar_ = std::make_unique<BookmarkBar>(store_, slot_);
                bookmarkBar_->onEditBookmark = [this](const BookmarkItem& bookmark) {
                    presentBookmarkEditor(*bookmarkBar_, store_, bookmark);
                };
            }
            if (!findBar_) findBar_ = std::make_unique<FindBar>(store_, slot_);
            if (!environmentMenu_) environmentMenu_ = std::make_unique<EnvironmentMenuButton>(store_, slot_);
            pane_->setBookmarkBar(bookmarkBar_.get());
            pane_->setFindBar(findBar_.get());
            if (!checklist_) checklist_ = std::make_unique<OnboardingChecklistCard>(store_);
            pane_->setChecklist(checklist_.get());
            // The compact header of the split layouts starts with the pane's environment menu.
            pane_->setEnvironmentMenu(environmentMenu_.get());
            append(*pane_);
            break;
        case PaneSlotContent::emptyPane:
            kind_ = Kind::emptyPane;
            attachCard(*buildEmptyPane());
            break;
        case PaneSlotContent::noEnvironments:
            kind_ = Kind::noEnvironments;
            attachCard(*buildNoEnvironments());
            break;
    }
}

void PaneSlotView::updateFocusRing() {
    if (!card_) return;
    std::optional<Gdk::RGBA> tint;
    const bool focused = store_.focusedPane.get() == slot_;
    // A browser pane draws its own ring.
    if (focused && kind_ == Kind::emptyPane) tint = accentColor(*this);
    card_->setFocusTint(tint);
}

Gtk::Widget* PaneSlotView::buildEmptyPane() {
    builtLayout_ = store_.layoutMode.get();
    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    stack->add_css_class("empty-pane");
    stack->set_halign(Gtk::Align::CENTER);
    stack->set_valign(Gtk::Align::CENTER);
    stack->set_hexpand(true);
    stack->set_vexpand(true);

    auto* symbol = Gtk::make_managed<Gtk::Image>();
    symbol->set_from_icon_name(layoutIconName(emptyPaneSymbol(builtLayout_)));
    symbol->set_pixel_size(30);
    symbol->add_css_class("dim-label");
    hideFromScreenReaders(*symbol);
    stack->append(*symbol);
    stack->append(*makeLabel(tr("This pane is empty"), "heading"));
    auto* hint = makeLabel(tr("Choose an environment to show here, or create a new one."), "caption");
    hint->add_css_class("dim-label");
    hint->set_max_width_chars(40);
    hint->set_size_request(-1, -1);
    stack->append(*hint);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_halign(Gtk::Align::CENTER);
    for (const auto& environment : availableEnvironments(store_)) offered_.emplace_back(environment.id, environment.name);
    if (!offered_.empty()) {
        auto* choose = Gtk::make_managed<Gtk::MenuButton>();
        choose->set_label(tr("Choose Environment"));
        // The menu of a workspace's environments is made when it is opened: a change of layout
        // shows a placeholder for a moment in each new pane, and making its menu there (a popover
        // of many items) took the main loop for a good part of that change.
        choose->set_create_popup_func([this, choose] {
            auto menu = Gio::Menu::create();
            for (const auto& [id, name] : offered_) {
                auto item = Gio::MenuItem::create(menuLabel(name), "");
                item->set_action_and_target("slot.show-environment", Glib::Variant<Glib::ustring>::create(id.toString()));
                menu->append_item(item);
            }
            choose->set_menu_model(menu);
        });
        choose->add_css_class("small-control");
        row->append(*choose);
    }
    auto* create = Gtk::make_managed<Gtk::Button>(tr("New Environment"));
    create->add_css_class("suggested-action");
    create->add_css_class("small-control");
    create->signal_clicked().connect([this] {
        focusPane(store_, slot_);
        store_.presentNewEnvironmentSheet();
    });
    row->append(*create);
    stack->append(*row);
    return stack;
}

Gtk::Widget* PaneSlotView::buildNoEnvironments() {
    const auto workspace = store_.activeWorkspace();
    if (workspace) workspaceShown_.emplace(workspace->name, workspace->icon);

    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    stack->add_css_class("no-environments");
    stack->set_halign(Gtk::Align::CENTER);
    stack->set_valign(Gtk::Align::CENTER);
    stack->set_hexpand(true);
    stack->set_vexpand(true);

    auto* badge = Gtk::make_managed<Gtk::Box>();
    badge->add_css_class("placeholder-badge");
    badge->set_size_request(64, 64);
    badge->set_halign(Gtk::Align::CENTER);
    auto* symbol = Gtk::make_managed<Gtk::Image>();
    symbol->set_from_icon_name(workspace ? bundledIconName(workspace->icon) : layoutIconName("macwindow.on.rectangle"));
    symbol->set_pixel_size(30);
    symbol->set_hexpand(true);
    symbol->set_valign(Gtk::Align::CENTER);
    symbol->add_css_class("dim-label");
    hideFromScreenReaders(*symbol);
    badge->append(*symbol);
    stack->append(*badge);

    auto* create = Gtk::make_managed<Gtk::Button>();
    if (workspace) {
        stack->append(*makeLabel(trf("No environments in \"%@\"", workspace->name), "heading"));
        auto* about = makeLabel(tr("Each environment is a separate identity with its own cookies, so you can sign in "
                                   "to the same site with different accounts."),
                                "subheadline");
        about->add_css_class("dim-label");
        about->set_max_width_chars(52);
        stack->append(*about);
        create->set_label(tr("Create First Environment"));
    } else {
        stack->append(*makeLabel(tr("No browser environments yet"), "heading"));
        create->set_label(tr("New Environment"));
    }
    create->add_css_class("suggested-action");
    create->add_css_class("pill");
    create->set_halign(Gtk::Align::CENTER);
    create->signal_clicked().connect([this] { store_.presentNewEnvironmentSheet(); });
    stack->append(*create);
    return stack;
}

}  // namespace qv
