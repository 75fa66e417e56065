/*
 * Builds the address bar's widgets and ties them to the controller and the store. Edits, keys and
 * focus moves go from the field to the controller, which writes the shared state; changes of the
 * input come back to showInput() and updateTrailing(), while page and bookmark changes end in
 * updatePage(). A watcher calls reserve() when another environment or pane may have to be served.
 * The bookmark popover works on a draft set up when it opens, and the send menu is built anew for
 * each opening. The row and the popover are parented by hand, so both must be unparented before
 * the bar goes.
 */
#include "navigation/AddressBarView.hpp"

#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/ExtensionToolbarButtons.hpp"

#include "navigation/MenuLabel.hpp"
#include "navigation/NavigationIcons.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/IconLabelRows.hpp"
#include "widgets/PopoverTooltip.hpp"

#include <giomm/menu.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/root.h>
#include <gtkmm/stylecontext.h>

#include <fmt/format.h>

#include <algorithm>

namespace qv {

namespace {

std::string rgbaCss(const Rgba& color, double alpha) {
    // Channels run from 0 to 1; adding 0.5 before the cast rounds to the nearest step, so 0.5
    // becomes 128. The colour's own alpha is multiplied in. fmt writes a decimal point in any
    // locale, as CSS needs.
    return fmt::format("rgba({},{},{},{})", static_cast<int>(color.r * 255 + 0.5), static_cast<int>(color.g * 255 + 0.5),
                       static_cast<int>(color.b * 255 + 0.5), color.a * alpha);
}

// Links the placeholder item made by buildSendMenu() with the label added to the opened menu; both
// sides must use the same id.
constexpr const char* kSendCaptionSlot = "send-caption";

Gtk::Label* captionLabel(const std::string& text) {
    // Managed: the container it is added to takes ownership. Until then the caller answers for it.
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    label->add_css_class("caption");
    label->add_css_class("dim-label");
    return label;
}

}  // namespace

// The controller gets this view as the port through which it moves the focus, and the watcher
// calls back into reserve(). Widgets, actions and handlers are all set up before the final
// reserve(), which serves the first environment and relies on every one of them.
AddressBarView::AddressBarView(std::shared_ptr<AppStore> store, const ExtensionHost& extensions,
                               ExtensionToolbarLinks& links)
    : Glib::ObjectBase("QvAddressBarView"),
      store_(store),
      controller_(store, *this),
      watcher_(*store, [this] { reserve(); }),
      storeButton_(*store, extensions.manager) {
    registerBundledIcons();  // the globe is one of the program's own icons
    add_css_class("address-bar");
    set_valign(Gtk::Align::CENTER);
    set_hexpand(true);  // flexible: it takes what the toolbar can give, up to its maximum

    fieldBox_.add_css_class("address-field");
    fieldBox_.set_hexpand(true);
    fieldBox_.set_valign(Gtk::Align::CENTER);
    statusIcon_.add_css_class("address-status");
    statusIcon_.add_css_class("dim-label");
    // It marks the scheme of the address the field itself says.
    hideFromScreenReaders(statusIcon_);
    field_.set_hexpand(true);
    field_.add_css_class("address-entry");
    httpBadge_.add_css_class("address-badge");
    httpBadge_.add_css_class("http-badge");
    httpBadge_.set_valign(Gtk::Align::CENTER);
    zoomBadge_.add_css_class("flat");
    zoomBadge_.add_css_class("address-badge");
    zoomBadge_.add_css_class("zoom-badge");
    zoomBadge_.set_valign(Gtk::Align::CENTER);
    zoomBadge_.set_focus_on_click(false);
    clear_.set_icon_name(navigationIconName("xmark.circle.fill"));
    clear_.add_css_class("flat");
    clear_.add_css_class("address-inline-button");
    clear_.add_css_class("dim-label");
    // The button is visible only while the field has focus. Taking the focus on a click would end
    // the editing and hide the button under the pointer.
    clear_.set_focus_on_click(false);
    clear_.set_valign(Gtk::Align::CENTER);
    star_.add_css_class("flat");
    star_.add_css_class("address-inline-button");
    star_.add_css_class("address-star");
    star_.set_focus_on_click(false);
    star_.set_valign(Gtk::Align::CENTER);
    fieldBox_.append(statusIcon_);
    fieldBox_.append(field_);
    fieldBox_.append(httpBadge_);
    fieldBox_.append(zoomBadge_);
    fieldBox_.append(clear_);
    fieldBox_.append(storeButton_);
    fieldBox_.append(star_);
    row_.append(fieldBox_);
    // Without an extension host the pointer stays unset, which reserve() tests before using it.
    if (extensions) {
        extensionButtons_ = Gtk::make_managed<ExtensionToolbarButtons>(*store_, extensions, links);
        row_.append(*extensionButtons_);
    }

    sendMenu_.set_icon_name(navigationIconName("paperplane"));
    sendMenu_.set_has_frame(false);
    hideTooltipWhileOpen(sendMenu_);
    sendMenu_.add_css_class("address-send");
    sendMenu_.set_valign(Gtk::Align::CENTER);
    sendMenu_.set_focus_on_click(false);
    sendMenu_.set_create_popup_func([this] {
        // Built at each opening, so that targets, names and shortcuts are current. Setting the
        // model also makes the popover that the caption is added to, hence the order.
        sendMenu_.set_menu_model(buildSendMenu());
        // The caption line above the send items is a plain label in the menu, never an item.
        if (auto* menu = dynamic_cast<Gtk::PopoverMenu*>(sendMenu_.get_popover())) {
            auto* caption = captionLabel(tr("Send current URL to another environment"));
            caption->set_margin_start(8);
            caption->set_margin_top(4);
            caption->set_margin_bottom(2);
            // Adding fails when the model has no slot of this id, as when no other environment
            // shares the workspace. The label then has no parent to own it and is freed here.
            if (!menu->add_child(*caption, kSendCaptionSlot)) delete caption;
        }
    });
    row_.append(sendMenu_);
    // The row is a member parented by hand, not a child of a container, so releaseChildren() has
    // to detach it again.
    row_.set_parent(*this);
    // A managed bar is finalized by GTK before its C++ destructor runs; the row goes when GTK
    // disposes of the bar.
    connections_.push_back(signal_destroy().connect([this] { releaseChildren(); }));

    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action("copy", [this] {
        // copyCurrentURL() is not told which pane is meant, so the bar's own pane is focused
        // first.
        store_->focusedPane.set(controller_.pane());
        store_->copyCurrentURL();
    });
    actions_->add_action("broadcast", [this] {
        if (controller_.environment()) store_->broadcastLink(controller_.displayedAddress(), controller_.environment()->id);
    });
    actions_->add_action_with_parameter("send", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& value) {
        // The inverse of the toString() in buildSendMenu(). Text that does not parse as an id is
        // dropped without opening anything.
        const auto id = Uuid::parse(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw());
        if (id) store_->openLinkInEnvironment(controller_.displayedAddress(), *id);
    });
    // The group name is the prefix of the action names used in the menu model, such as
    // "addressbar.copy"; renaming one side alone disables the items.
    insert_action_group("addressbar", actions_);

    accent_ = Gtk::CssProvider::create();
    // One step above the application priority, so the environment's border colour wins over rules
    // loaded at that priority. updateAccent() fills the provider.
    fieldBox_.get_style_context()->add_provider(accent_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

    // The bookmark popover.
    popover_.set_parent(star_);
    popover_.set_position(Gtk::PositionType::BOTTOM);
    popover_.add_css_class("bookmark-popover");
    presentAsDialog(popover_);
    labelControlBy(popover_, popoverHeading_);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    content->set_size_request(290, -1);
    content->add_css_class("bookmark-popover-content");
    popoverHeading_.set_halign(Gtk::Align::START);
    popoverHeading_.add_css_class("heading");
    content->append(popoverHeading_);
    auto* nameGroup = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* nameLabel = captionLabel("");
    nameGroup->append(*nameLabel);
    nameGroup->append(draftTitle_);
    labelControlBy(draftTitle_, *nameLabel);
    content->append(*nameGroup);
    auto* scopeGroup = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* scopeLabel = captionLabel("");
    scopeGroup->append(*scopeLabel);
    // Starts empty; openBookmarkPopover() fills it together with scopeValues_ each time it opens.
    scopeNames_ = Gtk::StringList::create({});
    scope_.set_model(scopeNames_);
    // Each option is its text, the workspace's one led by the workspace's icon.
    showIconAndLabelRows(scope_, [this](unsigned at) {
        // The bound is checked because scopeValues_ is cleared and refilled before the visible
        // rows are replaced, so the two can differ for a moment. The global choice has no value
        // and gets no icon.
        return at < scopeValues_.size() && scopeValues_[at].has_value() ? scopeIcon_ : std::string();
    });
    scopeGroup->append(scope_);
    labelControlBy(scope_, *scopeLabel);
    content->append(*scopeGroup);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    remove_.add_css_class("destructive-action");
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    auto* cancel = Gtk::make_managed<Gtk::Button>();
    auto* save = Gtk::make_managed<Gtk::Button>();
    save->add_css_class("suggested-action");
    buttons->append(remove_);
    buttons->append(*spacer);
    buttons->append(*cancel);
    buttons->append(*save);
    content->append(*buttons);
    popover_.set_child(*content);
    // Sets the texts that stay fixed between openings, now and after each language change. The
    // heading and the scope names are missing here because they are translated when the popover
    // opens.
    const auto relabel = [this, nameLabel, scopeLabel, cancel, save] {
        nameLabel->set_text(tr("Name"));
        draftTitle_.set_placeholder_text(tr("Bookmark name"));
        scopeLabel->set_text(tr("Visibility"));
        scope_.set_tooltip_text(tr("Visibility"));
        remove_.set_label(tr("Remove"));
        cancel->set_label(tr("Cancel"));
        save->set_label(tr("Save"));
        updatePage();
    };
    // Nothing is served yet, so the updatePage() inside sees an empty address and no runtime
    // state.
    relabel();
    connections_.push_back(languageChangedSignal().connect(relabel));

    remove_.signal_clicked().connect([this] {
        if (popoverBookmarkId_) store_->deleteBookmark(*popoverBookmarkId_);
        popover_.popdown();
    });
    cancel->signal_clicked().connect([this] { popover_.popdown(); });
    save->signal_clicked().connect([this] { saveBookmarkFromPopover(); });
    draftTitle_.signal_activate().connect([this] { saveBookmarkFromPopover(); });
    star_.signal_clicked().connect([this] { openBookmarkPopover(); });

    // The field.
    field_.signal_changed().connect([this] {
        // Text written by showInput() also raises this signal. Without the flag, a page changing
        // its address would count as typing and could open the suggestions.
        if (!writingText_) controller_.userEdited(field_.get_text().raw());
    });
    g_signal_connect(field_.gobj(), "activate", G_CALLBACK(+[](GtkText*, gpointer self) {
                         static_cast<AddressBarView*>(self)->controller_.returnPressed();
                     }),
                     this);
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] {
        // The controller must know first: both updates below ask it whether the field has focus.
        controller_.focusChanged(true);
        updateTrailing();
        updateAccent();
    });
    focus->signal_leave().connect([this] {
        // Switching to another window takes the keyboard away but leaves the field the window's
        // focus: the user has not left the field, and comes back to the same typing.
        auto* window = GTK_WINDOW(gtk_widget_get_root(field_.Gtk::Widget::gobj()));
        const bool windowDeactivated = window != nullptr && !gtk_window_is_active(window) &&
                                       gtk_root_get_focus(GTK_ROOT(window)) == field_.Gtk::Widget::gobj();
        if (!windowDeactivated) fieldLeft();
    });
    field_.add_controller(focus);
    // As in other browsers, the click that brings the focus selects the whole address (taking the
    // focus selects it), so that typing replaces it; the field's own press would place the caret.
    auto firstClick = Gtk::GestureClick::create();
    firstClick->set_button(GDK_BUTTON_PRIMARY);
    // The capture phase lets this handler see the press before the field does; claiming the
    // sequence then keeps the field from handling the same press.
    firstClick->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The gesture is captured as a plain pointer. A RefPtr held in its own handler would keep the
    // gesture alive for good.
    firstClick->signal_pressed().connect([this, gesture = firstClick.get()](int, double, double) {
        if (field_.has_focus()) return;
        gesture->set_state(Gtk::EventSequenceState::CLAIMED);
        field_.grab_focus();
    });
    field_.add_controller(firstClick);
    auto keys = Gtk::EventControllerKey::create();
    // Captured ahead of the field, whose own bindings would otherwise take the arrows first.
    // Returning true stops the key here.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType modifiers) {
            // Without rows the arrows stay with the field, as in any one-line text field: they
            // move the caret to the start or the end, never the focus out of the field.
            const bool extend = (modifiers & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
            switch (key) {
                case GDK_KEY_Down:
                case GDK_KEY_KP_Down:
                    // A selected suggestion uses the key up; only when there are no rows does the
                    // caret move. Either way the key counts as handled.
                    if (controller_.downPressed() == KeyResult::ignored) moveCaretToEnd(true, extend);
                    return true;
                case GDK_KEY_Up:
                case GDK_KEY_KP_Up:
                    if (controller_.upPressed() == KeyResult::ignored) moveCaretToEnd(false, extend);
                    return true;
                case GDK_KEY_Escape:
                    controller_.cancelEditing();
                    return true;
                default: return false;
            }
        },
        false);
    field_.add_controller(keys);

    clear_.signal_clicked().connect([this] { controller_.clearPressed(); });
    zoomBadge_.signal_clicked().connect([this] { resetZoom(); });

    // Typed text comes round to here as well: the controller stores it, this fires, and
    // showInput() finds the field already showing it.
    connections_.push_back(store_->addressBar.input.signalChanged().connect([this] {
        showInput();
        updateTrailing();
    }));
    connections_.push_back(controller_.signalPageChanged().connect([this] { updatePage(); }));
    // Bookmarks can change outside this bar, and the star and its tooltip depend on them.
    connections_.push_back(store_->bookmarks.signalChanged().connect([this] { updatePage(); }));
    connections_.push_back(store_->bookmarkPopoverRequest.signalChanged().connect([this] {
        // A page without an address has nothing to bookmark, so the request is dropped.
        if (!controller_.displayedAddress().empty()) openBookmarkPopover();
    }));
    if (auto* appearance = appearanceController()) {
        // The environment's colour is resolved separately for dark and light, so the border rule
        // has to be written again.
        connections_.push_back(appearance->signalDarkChanged().connect([this](bool) { updateAccent(); }));
    }
    reserve();
}

AddressBarView::~AddressBarView() {
    // Signals go first, so that none reaches the view while its children are being taken apart.
    for (auto& connection : connections_) connection.disconnect();
    releaseChildren();
}

// Runs from the destroy signal and again from the destructor, in whichever order they come; the
// parent checks make the second call do nothing.
void AddressBarView::releaseChildren() {
    if (popover_.get_parent() != nullptr) popover_.unparent();
    if (row_.get_parent() == this) row_.unparent();
}

Gtk::SizeRequestMode AddressBarView::get_request_mode_vfunc() const { return row_.get_request_mode(); }

void AddressBarView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                   int& minimumBaseline, int& naturalBaseline) const {
    if (orientation == Gtk::Orientation::VERTICAL && forSize > kMaximumWidth) {
        // The row is never given more than the maximum, so its height is the one for that width.
        int rowMinimum = 0, rowNatural = 0, ignored = 0;
        // Applies the same cap as size_allocate_vfunc(), so the height asked for belongs to the
        // width the row will really get. A row whose minimum exceeds the maximum keeps its
        // minimum.
        row_.measure(Gtk::Orientation::HORIZONTAL, -1, rowMinimum, rowNatural, ignored, ignored);
        forSize = std::max(rowMinimum, kMaximumWidth);
    }
    row_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    if (orientation != Gtk::Orientation::HORIZONTAL) return;
    minimum = std::max(minimum, kMinimumWidth);
    // Both bounds are raised to the minimum, because GTK does not accept a natural size below it.
    // When the minimum exceeds both constants, natural equals minimum.
    natural = std::clamp(natural, std::max(minimum, kIdealWidth), std::max(minimum, kMaximumWidth));
}

void AddressBarView::size_allocate_vfunc(int width, int height, int baseline) {
    // The toolbar may hand the bar all of its free width; the row takes at most the maximum
    // of it, centred, and never less than it needs.
    int rowMinimum = 0, rowNatural = 0, ignored = 0;
    row_.measure(Gtk::Orientation::HORIZONTAL, -1, rowMinimum, rowNatural, ignored, ignored);
    const int rowWidth = std::min(width, std::max(rowMinimum, kMaximumWidth));
    // Half of the unused width goes to the left: with 300 pixels over the cap the row starts at x
    // = 150.
    const Gtk::Allocation allocation((width - rowWidth) / 2, 0, rowWidth, height);
    row_.size_allocate(allocation, baseline);
}

void AddressBarView::grabFieldFocus() {
    // Grabbing again would select the whole text; a field already being edited stays as it is.
    if (field_.has_focus()) return;
    field_.grab_focus();
    // A grab that does not land (the bar is not shown yet) must not leave the state thinking
    // it did; the focus controller reports the real change.
}

void AddressBarView::releaseFieldFocus() {
    if (auto* root = get_root()) {
        // Cleared only while the field is still the root's focus, so that a late blur request does
        // not take the focus from the widget the user moved to.
        if (gtk_root_get_focus(root->gobj()) == field_.Gtk::Widget::gobj()) gtk_root_set_focus(root->gobj(), nullptr);
    }
    // Taken from a window in the background, the focus may go without a leave event.
    if (controller_.fieldHasFocus()) fieldLeft();
}

void AddressBarView::fieldLeft() {
    // Comes before the updates below, which read the focus back from the controller.
    controller_.focusChanged(false);
    // The menu bar holds the focus while it is open, and Edit > Copy must still find the
    // selection; where the focus went is known only once the move is over.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AddressBarView::dropSelectionUnlessInMenuBar));
    updateTrailing();
    updateAccent();
}

void AddressBarView::dropSelectionUnlessInMenuBar() {
    // The focus may have returned before the idle call ran; the selection then belongs to the new
    // editing.
    if (field_.has_focus()) return;
    GtkWidget* focus = get_root() ? gtk_root_get_focus(get_root()->gobj()) : nullptr;
    if (focus != nullptr && gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR) != nullptr) return;
    // An empty range at 0 removes the selection and puts the caret at the start.
    field_.select_region(0, 0);
}

void AddressBarView::moveCaretToEnd(bool forward, bool extendSelection) {
    // Emits the field's own key-binding signal, so the widget itself handles the selection. The
    // count gives the direction: 1 goes to the end of the text, -1 to the start.
    g_signal_emit_by_name(field_.Gtk::Widget::gobj(), "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, forward ? 1 : -1,
                          extendSelection ? TRUE : FALSE);
}

void AddressBarView::reserve() {
    auto served = servedPane(*store_);
    set_visible(served.has_value());
    // Told even when nothing is served, so that the extension buttons let go of the previous
    // environment and tab.
    if (extensionButtons_)
        extensionButtons_->setEnvironment(served ? std::optional<Uuid>(served->environment.id) : std::nullopt,
                                          served ? served->environment.activeTabId : std::nullopt);
    // With nothing to serve the bar is hidden, but the controller keeps its last environment until
    // the next serve().
    if (!served) return;
    controller_.serve(served->environment, served->pane);
    updateAccent();
}

void AddressBarView::showInput() {
    const std::string& input = store_->addressBar.input.get();
    // Setting equal text again would move the caret on each keystroke, since typed text also
    // passes through here.
    if (field_.get_text().raw() == input) return;
    writingText_ = true;
    field_.set_text(input);
    // A focused field gets the caret at the end, ready for more typing; otherwise at the start, so
    // that a long address shows its beginning.
    field_.set_position(field_.has_focus() ? -1 : 0);
    writingText_ = false;
}

void AddressBarView::updatePage() {
    showInput();
    const std::string displayed = controller_.displayedAddress();
    statusIcon_.set_from_icon_name(navigationIconName(statusSymbol(displayed)));
    // A plain pointer into the state the controller keeps alive; use it within this call only,
    // since serving another tab replaces it.
    TabRuntimeState* runtime = controller_.runtime().get();

    const auto badge = qv::httpBadge(runtime);
    httpBadge_.set_visible(badge.has_value());
    if (badge) {
        httpBadge_.set_text(trf("%lld", badge->status));
        setTooltip(httpBadge_, trf("HTTP %lld · %@", badge->status, httpReasonPhrase(static_cast<int>(badge->status))));
        // The label is reused, so the other class must be removed as well: a 503 followed by a 404
        // would otherwise carry both.
        if (badge->isServerError) {
            httpBadge_.add_css_class("server-error");
            httpBadge_.remove_css_class("client-error");
        } else {
            httpBadge_.add_css_class("client-error");
            httpBadge_.remove_css_class("server-error");
        }
    }
    const auto zoom = zoomBadgePercent(runtime, displayed);
    zoomBadge_.set_visible(zoom.has_value());
    if (zoom) {
        zoomBadge_.set_label(trf("%lld%", *zoom));
        setTooltip(zoomBadge_, trf("Reset Page Zoom (%@)", shortcutLabel(command::actualSize)));
    }

    const bool bookmarked = existingBookmark().has_value();
    star_.set_icon_name(navigationIconName(bookmarked ? "star.fill" : "star"));
    if (bookmarked) {
        star_.add_css_class("bookmarked");
        star_.remove_css_class("dim-label");
    } else {
        star_.remove_css_class("bookmarked");
        star_.add_css_class("dim-label");
    }
    setTooltip(star_,
        trf(bookmarked ? "Edit Bookmark (%@)" : "Bookmark This Page (%@)", shortcutLabel(command::bookmarkPage)));
    setAccessibleLabel(star_, bookmarked ? tr("Edit Bookmark") : tr("Bookmark This Page"));
    nameIconButton(sendMenu_, tr("Copy or send current URL to other environments"));
    sendMenu_.set_visible(!displayed.empty());
    field_.set_placeholder_text(tr("Search or enter website address"));
    // Comes last because the page may have gained or lost its address, which decides whether the
    // star and the store button have something to act on.
    updateTrailing();
}

void AddressBarView::updateTrailing() {
    // Focus alone is not editing. In a focused but emptied field the clear button goes and the
    // star of the current page returns.
    const bool editing = controller_.fieldHasFocus() && !store_->addressBar.input.get().empty();
    clear_.set_visible(editing);
    star_.set_visible(!editing && !controller_.displayedAddress().empty());
    // While text is being edited the button gets an empty address, since the field no longer
    // speaks for the page.
    storeButton_.follow(editing ? std::string() : controller_.displayedAddress());
}

void AddressBarView::updateAccent() {
    if (!controller_.environment()) return;
    const Rgba color = colorOf(controller_.environment()->color, isDarkAppearance());
    // The border takes the environment's colour while the field is being edited.
    const std::string css = controller_.fieldHasFocus()
                                ? ".address-field { border-color: " + rgbaCss(color, 0.75) + "; }"
                                : std::string();
    // Loading replaces the provider's earlier rules, so an empty text takes the coloured border
    // away when the focus leaves.
    accent_->load_from_data(css);
}

void AddressBarView::resetZoom() {
    if (!controller_.environment()) return;
    const TabItem* tab = controller_.environment()->activeTab();
    if (tab == nullptr) return;
    const double zoom = store_->pool().resetZoom(tab->id);
    // Reports the zoom the pool returns rather than assuming 100. The badge follows by itself
    // through the runtime state's pageZoom signal.
    store_->showToast(trf("Zoom reset: %lld%", zoomPercent(zoom)));
}

std::optional<BookmarkItem> AddressBarView::existingBookmark() const {
    const std::string displayed = controller_.displayedAddress();
    if (displayed.empty() || !controller_.environment()) return std::nullopt;
    // The lookup takes the workspace as well as the address, so the star's state depends on where
    // the page is open.
    return store_->bookmarkForURL(displayed, controller_.environment()->workspaceId);
}

void AddressBarView::openBookmarkPopover() {
    if (!controller_.environment()) return;
    const BrowserEnvironment& environment = *controller_.environment();
    const std::string displayed = controller_.displayedAddress();
    const auto existing = existingBookmark();
    // Address and bookmark id are fixed for as long as the popover is open; saving and removing
    // use these, not the tab's current state.
    popoverAddress_ = displayed;
    popoverBookmarkId_ = existing ? std::optional(existing->id) : std::nullopt;
    std::optional<Uuid> draftScope;
    if (existing) {
        draftTitle_.set_text(existing->title);
        // No workspace id means a global bookmark, which selects the last row below.
        draftScope = existing->workspaceId;
    } else {
        draftTitle_.set_text(defaultBookmarkTitle(environment.activeTab(), controller_.runtime().get(), displayed));
        draftScope = environment.workspaceId;
    }
    popoverHeading_.set_text(tr(existing ? "Edit Bookmark" : "Add Bookmark"));
    remove_.set_visible(existing.has_value());

    // Entry i of scopeValues_ belongs to row i of names. Each branch must add to both, or a save
    // would use the wrong scope.
    scopeValues_.clear();
    std::vector<Glib::ustring> names;
    scopeIcon_.clear();
    // If the workspace no longer exists, the global choice is the only row.
    if (auto workspace = store_->workspaceById(environment.workspaceId)) {
        names.emplace_back(trf("Only in \"%@\"", workspace->name));
        scopeValues_.push_back(workspace->id);
        scopeIcon_ = symbolIconName(systemImage(workspace->icon));
    }
    names.emplace_back(tr("Global (All Workspaces)"));
    scopeValues_.push_back(std::nullopt);
    // Replaces all rows in one step and keeps the list object that the drop-down already uses.
    scopeNames_->splice(0, scopeNames_->get_n_items(), names);
    // Starts at the global row, always the last. With rows {W, none}, a draft for W selects 0 and
    // a global one 1; a workspace that is not listed stays at 1.
    guint selected = static_cast<guint>(scopeValues_.size() - 1);
    for (std::size_t i = 0; i < scopeValues_.size(); ++i) {
        if (scopeValues_[i] == draftScope) selected = static_cast<guint>(i);
    }
    scope_.set_selected(selected);
    popover_.popup();
    // After popup(), because a widget that is not yet shown may not take the focus.
    draftTitle_.grab_focus();
}

void AddressBarView::saveBookmarkFromPopover() {
    // The page the popover was opened for, even when the tab has moved on since (a redirect, a
    // script changing the address): the draft was made for that page.
    const guint selected = scope_.get_selected();
    // With no selection GTK returns a position beyond any row, which ends up here as the global
    // scope.
    const std::optional<Uuid> scope = selected < scopeValues_.size() ? scopeValues_[selected] : std::nullopt;
    const std::string title = draftTitle_.get_text().raw();
    // The bookmark may have been deleted while the popover was open. It is then saved as a new one
    // instead of updating an id that is gone.
    const bool stillStored = popoverBookmarkId_ && std::ranges::any_of(store_->bookmarks.get(), [&](const auto& b) {
                                 return b.id == *popoverBookmarkId_;
                             });
    if (stillStored) {
        store_->updateBookmark(*popoverBookmarkId_, title, popoverAddress_, scope);
    } else if (!popoverAddress_.empty()) {
        store_->saveBookmark(title, popoverAddress_, scope);
    }
    popover_.popdown();
}

// The copy section is there in any case. The broadcast, send and other-workspace sections appear
// when sendTargets() has entries for them, so a lone environment gets the copy item only.
Glib::RefPtr<Gio::Menu> AddressBarView::buildSendMenu() {
    auto menu = Gio::Menu::create();
    auto copy = Gio::Menu::create();
    copy->append(trf("Copy Current URL (%@)", shortcutLabel(command::copyURL)), "addressbar.copy");
    menu->append_section(copy);
    if (!controller_.environment()) return menu;
    const SendTargets targets = sendTargets(*store_, controller_.environment()->id);
    const auto sendItem = [](const std::string& label, const BrowserEnvironment& target) {
        auto item = Gio::MenuItem::create(literalMenuLabel(label), "");
        // The target must be a string, the type the "send" action was declared with; GTK disables
        // an item whose target type does not match.
        item->set_action_and_target("addressbar.send", Glib::Variant<Glib::ustring>::create(target.id.toString()));
        return item;
    };
    if (!targets.sameWorkspace.empty()) {
        auto broadcast = Gio::Menu::create();
        broadcast->append(trf("Broadcast to All in Workspace (%lld)", targets.sameWorkspace.size()),
                          "addressbar.broadcast");
        menu->append_section(broadcast);
        auto send = Gio::Menu::create();
        // A slot for the caption line, which cannot be chosen; the label names it for readers
        // of the model.
        auto caption = Gio::MenuItem::create(tr("Send current URL to another environment"), "");
        // The "custom" attribute makes the popover menu keep a place for a widget with this id,
        // filled after the model is set.
        caption->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(kSendCaptionSlot));
        send->append_item(caption);
        for (const auto& target : targets.sameWorkspace) send->append_item(sendItem(trf("Send to: %@", target.name), target));
        menu->append_section(send);
    }
    if (!targets.otherWorkspaces.empty()) {
        auto other = Gio::Menu::create();
        for (const auto& target : targets.otherWorkspaces) {
            // The title carries the workspace name, because environments of several workspaces
            // share this one submenu.
            other->append_item(sendItem(otherWorkspaceTargetTitle(*store_, target), target));
        }
        auto section = Gio::Menu::create();
        section->append_submenu(tr("Other Workspaces"), other);
        menu->append_section(section);
    }
    return menu;
}

}  // namespace qv
