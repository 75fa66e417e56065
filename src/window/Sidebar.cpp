/*
 * Shows the store's environments as a list under a workspace menu, and turns clicks, drags and
 * menu choices into calls on the store. Data runs one way: a choice changes the store, the store's
 * signals request a refresh, and the refresh, run when idle, brings labels, rows and selection in
 * line, so handlers do not edit the list themselves. Rows are reused between refreshes where they
 * can be, and rowIds_ mirrors their order, which is how a list index becomes an environment.
 * Destructive choices first keep a pending record, which the confirmation's answer takes out and
 * acts on.
 */
#include "window/Sidebar.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/ContextMenu.hpp"
#include "widgets/DragPayload.hpp"
#include "widgets/WorkspaceIcons.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <map>

namespace qv {

namespace {

// Looks the colour up at each drawing, with the appearance in force at that moment. Draw functions
// therefore capture the EnvColor and not a finished colour, which would go stale when the
// appearance turns dark or light.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, EnvColor color) {
    const auto c = colorOf(color, isDarkAppearance());
    cr->set_source_rgba(c.r, c.g, c.b, c.a);
}

// The colour is captured by value and never changes for a given dot; an environment that gets
// another colour gets a new dot when fillRow rebuilds the row's content.
Gtk::Widget* colorDot(EnvColor color) {
    auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
    dot->set_content_width(10);
    dot->set_content_height(10);
    dot->set_valign(Gtk::Align::CENTER);
    // The row names its environment; the dot only marks its colour.
    hideFromScreenReaders(*dot);
    dot->set_draw_func([color](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        setSourceColor(cr, color);
        // Half the shorter side keeps the circle whole if the dot is given more room than it asked
        // for; at 10 by 10 the radius is 5 around the point (5, 5).
        cr->arc(w / 2.0, h / 2.0, std::min(w, h) / 2.0, 0, 2 * G_PI);
        cr->fill();
    });
    return dot;
}

// A tiny map of the window's panes with the environment's pane filled in its colour.
Gtk::Widget* panePositionGlyph(PaneSlot slot, SplitLayoutMode layout, EnvColor color) {
    auto* glyph = Gtk::make_managed<Gtk::DrawingArea>();
    glyph->set_content_width(14);
    glyph->set_content_height(10);
    glyph->set_valign(Gtk::Align::CENTER);
    glyph->set_tooltip_text(panePositionLabel(slot, layout));
    setAccessibleLabel(*glyph, panePositionLabel(slot, layout));
    glyph->add_css_class("qv-pane-glyph");
    // The function belongs to the glyph whose pointer it captures, so the pointer does not outlast
    // the widget.
    glyph->set_draw_func([slot, layout, color, glyph](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        // Only the 2×2 grid has a second row; each other layout is drawn as two cells side by
        // side.
        const int rows = layout == SplitLayoutMode::splitGrid2x2 ? 2 : 1;
        // One pixel is left between cells. At 14 by 10 a cell is (14 - 1) / 2 = 6.5 wide, so the
        // second column starts at 7.5; the height is 10 with one row and (10 - 1) / 2 = 4.5 with
        // two, the lower row starting at 5.5.
        const double cw = (w - 1) / 2.0, ch = (h - (rows - 1)) / static_cast<double>(rows);
        // The idle cells use the widget's own text colour at low opacity, read at each drawing so
        // that they follow the theme.
        const auto fg = glyph->get_style_context()->get_color();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 2; ++c) {
                // This relies on the numbers of PaneSlot running row by row from 0: the lower left
                // cell is 2 * 1 + 0 = 2. Reordering that enum would light the wrong cell.
                if (2 * r + c == static_cast<int>(slot)) setSourceColor(cr, color);
                else cr->set_source_rgba(fg.get_red(), fg.get_green(), fg.get_blue(), 0.2);
                cr->rectangle(c * (cw + 1), r * (ch + 1), cw, ch);
                cr->fill();
            }
        }
    });
    return glyph;
}

// The image has no text of its own, so the tooltip also serves as its name for screen readers.
Gtk::Widget* badgeIcon(const char* symbol, const std::string& tooltip) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(symbolIconName(symbol));
    image->set_pixel_size(12);
    image->set_tooltip_text(tooltip);
    setAccessibleLabel(*image, tooltip);
    return image;
}

}  // namespace

// Builds the lasting widgets once and leaves their texts empty; the refresh at the end fills them
// through relabel, the same way as after a change of language.
Sidebar::Sidebar(AppStore& store) : Gtk::Box(Gtk::Orientation::VERTICAL), store_(store) {
    add_css_class("qv-sidebar");

    workspaceButton_.set_has_frame(false);
    workspaceButton_.set_always_show_arrow(false);
    workspaceButton_.add_css_class("qv-workspace-header");
    workspaceIcon_.add_css_class("dim-label");
    // A fixed width keeps the title starting at the same place whichever workspace icon is shown;
    // -1 leaves the height to the icon.
    workspaceIcon_.set_size_request(18, -1);
    workspaceTitle_.add_css_class("heading");
    workspaceTitle_.set_ellipsize(Pango::EllipsizeMode::END);
    workspaceTitle_.set_hexpand(true);
    workspaceTitle_.set_xalign(0);
    auto* chevron = Gtk::make_managed<Gtk::Image>();
    chevron->set_from_icon_name(symbolIconName("chevron.up.chevron.down"));
    chevron->add_css_class("dim-label");
    hideFromScreenReaders(*chevron);
    hideFromScreenReaders(workspaceIcon_);
    workspaceLabel_.append(workspaceIcon_);
    workspaceLabel_.append(workspaceTitle_);
    workspaceLabel_.append(*chevron);
    workspaceLabel_.set_hexpand(true);
    workspaceLabel_.set_halign(Gtk::Align::FILL);
    // The loop below climbs through the containers GTK puts between the label and the button, so
    // the label must already have been set as the child; before that it has no parent and the loop
    // would do nothing.
    workspaceButton_.set_child(workspaceLabel_);
    // The menu button centres its content; the header's label runs from the leading edge.
    for (Gtk::Widget* w = workspaceLabel_.get_parent(); w && w != &workspaceButton_; w = w->get_parent()) {
        w->set_hexpand(true);
        w->set_halign(Gtk::Align::FILL);
    }
    append(workspaceButton_);

    list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    list_.add_css_class("navigation-sidebar");
    // The signal comes for selections made by code as well as by the person, and with a null row
    // when the selection is cleared. The selecting_ flag marks the first kind, which must not
    // travel back to the store.
    list_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
        if (selecting_ || !row) return;
        const int index = row->get_index();
        // The "New Environment" row sits right after the environments, so its index equals
        // rowIds_.size() and is turned away here.
        if (index < 0 || index >= static_cast<int>(rowIds_.size())) return;
        // With the quick switcher open the store is left as it is, so no store signal would follow
        // to correct the highlighted row; the refresh has to be requested by hand.
        if (store_.showQuickSwitcher.get()) {
            scheduleRefresh();  // the selection goes back to what the panes show
            return;
        }
        store_.showEnvironment(rowIds_[static_cast<std::size_t>(index)]);
    });
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        // With three environments, rows 0 to 2 are theirs and row 3 is "New Environment".
        // Environment rows are ignored here because their selection already handles them.
        if (row && row->get_index() == static_cast<int>(rowIds_.size())) store_.presentNewEnvironmentSheet();
    });
    scroller_.set_child(list_);
    scroller_.set_vexpand(true);
    // Without horizontal scrolling the rows must fit the sidebar's width, which is what makes long
    // names shorten with an ellipsis.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);

    empty_.set_margin_start(12);
    empty_.set_margin_end(12);
    empty_.set_valign(Gtk::Align::CENTER);
    empty_.set_vexpand(true);
    empty_.add_css_class("qv-sidebar-empty");
    emptyIcon_.set_pixel_size(34);
    emptyIcon_.add_css_class("dim-label");
    hideFromScreenReaders(emptyIcon_);
    emptyLabel_.add_css_class("dim-label");
    emptyLabel_.add_css_class("qv-sidebar-empty-label");
    emptyButton_.set_halign(Gtk::Align::CENTER);
    emptyButtonIcon_.set_from_icon_name(symbolIconName("plus"));
    hideFromScreenReaders(emptyButtonIcon_);
    emptyButtonContent_.append(emptyButtonIcon_);
    emptyButtonContent_.append(emptyButtonLabel_);
    emptyButton_.set_child(emptyButtonContent_);
    emptyButton_.signal_clicked().connect([this] { store_.presentNewEnvironmentSheet(); });
    empty_.append(emptyIcon_);
    empty_.append(emptyLabel_);
    empty_.append(emptyButton_);

    // These page names are repeated in rebuildRows, which picks the page, and in showsEmptyState,
    // which reads it; the three places must agree.
    stack_.add(scroller_, "list");
    stack_.add(empty_, "empty");
    stack_.set_vexpand(true);
    append(stack_);

    // Each handler only asks for a refresh and does not look at what changed, so one store action
    // that touches several values still ends in a single rebuild.
    auto later = [this] { scheduleRefresh(); };
    connections_ = {
        store_.environments.signalChanged().connect(later),
        store_.workspaces.signalChanged().connect(later),
        store_.activeWorkspaceId.signalChanged().connect(later),
        store_.layoutMode.signalChanged().connect(later),
        store_.focusedPane.signalChanged().connect(later),
        store_.primaryEnvironmentId.signalChanged().connect(later),
        store_.secondaryEnvironmentId.signalChanged().connect(later),
        store_.tertiaryEnvironmentId.signalChanged().connect(later),
        store_.quaternaryEnvironmentId.signalChanged().connect(later),
        store_.settings.signalChanged().connect(later),
        store_.sleepingEnvironmentIds.signalChanged().connect(later),
        languageChangedSignal().connect(later),
    };
    if (auto* appearance = appearanceController())
        connections_.push_back(appearance->signalDarkChanged().connect([this](bool) { list_.queue_draw(); }));
    // The first refresh runs directly and not when idle, so the rows exist as soon as the
    // constructor returns.
    refresh();
}

Sidebar::~Sidebar() {
    *alive_ = false;
    // The alive flag is already false at this point, so if closing the dialog still delivers an
    // answer, the wrapper from guarded drops it.
    if (closeConfirmation_) closeConfirmation_();
    // The waiting refresh and the signal handlers hold a bare this, so they are cut off before the
    // members they use are destroyed.
    idle_.disconnect();
    for (auto& c : connections_) c.disconnect();
    for (auto& c : stateConnections_) c.disconnect();
    contextMenu_.close();
}

// The wrapper holds the flag weakly, so it does not prolong its life, and checks both that the
// flag still exists and that it is still true. The second check covers the time while the
// destructor runs, when the flag exists but the sidebar is being taken apart.
std::function<void(int)> Sidebar::guarded(std::function<void(int)> answer) {
    // A dialog may outlive the sidebar; its answer then goes nowhere.
    return [alive = std::weak_ptr<bool>(alive_), answer = std::move(answer)](int choice) {
        if (auto a = alive.lock(); a && *a) answer(choice);
    };
}

// Keeps the function that closes the dialog, for the destructor to call. The answer is the
// position of the chosen button in the given list, so callers must read it against that same
// order.
void Sidebar::present(const std::string& title, const std::string& message,
                      const std::vector<ConfirmDialogButton>& buttons, std::function<void(int)> answer) {
    closeConfirmation_ = presentConfirmation(*this, title, message, buttons, guarded(std::move(answer)));
}

bool Sidebar::showsEmptyState() const { return stack_.get_visible_child_name() == "empty"; }

void Sidebar::scheduleRefresh() {
    // A second request adds nothing while one is waiting: the waiting run reads the store only
    // when it starts, and so sees the later change too.
    if (idle_.connected()) return;
    // Coalesced and run outside the signal that asked for it: a row's own selection signal may
    // be what changed the store.
    idle_ = Glib::signal_idle().connect([this] {
        refresh();
        return false;
    });
}

// May be called directly or from the idle handler. Dropping the idle connection first cancels a
// run that is now needless, and lets a change made during this refresh schedule a new one, which
// scheduleRefresh would otherwise refuse.
void Sidebar::refresh() {
    idle_.disconnect();
    relabel();
    // The menu is replaced only when its entries or the language differ. The shown entries are
    // recorded by rebuildWorkspaceMenu and not here, so the difference remains, and the request is
    // repeated, until the rebuild has really run.
    if (shownLanguage_ != interfaceLanguage() || shownWorkspaceMenu_ != workspaceMenuEntries(store_))
        workspaceMenuRebuild_.request();
    rebuildRows();
    // Recorded last, because both the menu check and rebuildRows compare against the language of
    // the previous refresh; set any earlier, it would leave the old rows in the old language.
    shownLanguage_ = interfaceLanguage();
}

void Sidebar::relabel() {
    const auto active = store_.activeWorkspace();
    // No active workspace means the view of all environments, which has no icon of its own and
    // takes a general symbol.
    workspaceIcon_.set_from_icon_name(active ? bundledIconName(active->icon) : symbolIconName("square.grid.2x2"));
    workspaceTitle_.set_text(workspaceHeaderTitle(store_));
    setTooltip(workspaceButton_, tr("Switch Workspace"));
    setAccessibleLabel(list_, tr("Environments"));
    // The name is read back from the title label, so this must come after the title's text is set.
    setAccessibleLabel(workspaceButton_, workspaceTitle_.get_text());
    emptyIcon_.set_from_icon_name(active ? bundledIconName(active->icon) : symbolIconName("tray"));
    emptyLabel_.set_text(tr("No environments here"));
    emptyButtonLabel_.set_text(tr("New Environment"));
    setAccessibleLabel(emptyButton_, tr("New Environment"));
}

// Brings the list in line with the store while touching as few rows as possible. It computes the
// look each row should have, compares that with the looks recorded last time, and then walks the
// positions from the top, keeping, refilling, removing or inserting one row at a time.
void Sidebar::rebuildRows() {
    const auto rows = sidebarRows(store_);
    std::vector<EnvironmentRowLook> looks;
    std::vector<std::shared_ptr<TabRuntimeState>> states;
    for (const auto& row : rows) {
        looks.push_back(environmentRowLook(row));
        for (const auto& tab : row.env.tabs) {
            // A tab for which the pool gives no state has nothing to listen to and is passed over.
            if (auto state = store_.pool().runtimeState(tab.id, &tab)) states.push_back(std::move(state));
        }
    }
    // Page titles and audio change the badges. The same pages are listened to as they were: a
    // new tab or a title made a listener again for every tab of every row.
    if (states != listenedStates_) {
        // The lists compare by pointer, so a tab whose state object was replaced counts as a
        // change. Because listenedStates_ owns the states, a new one cannot take the address of an
        // old one and be mistaken for it.
        for (auto& c : stateConnections_) c.disconnect();
        stateConnections_.clear();
        for (const auto& state : states) {
            stateConnections_.push_back(state->title.signalChanged().connect([this] { scheduleRefresh(); }));
            stateConnections_.push_back(state->isPlayingAudio.signalChanged().connect([this] { scheduleRefresh(); }));
        }
        listenedStates_ = std::move(states);
    }
    // The list is still brought up to date behind the empty page, so switching back needs no
    // special case.
    stack_.set_visible_child(rows.empty() ? "empty" : "list");

    // Removing a selected row makes the list report a selection change. The flag stays set through
    // all the edits below, or such a report could make the store show another environment.
    selecting_ = true;
    // Another language: every row's texts change.
    if (shownLanguage_ != interfaceLanguage()) {
        // The list holds the rows, so removing one can destroy it; the recorded pointers must be
        // cleared along with it, or the code below would use dead widgets.
        for (auto& shown : shownRows_) list_.remove(*shown.row);
        shownRows_.clear();
        if (newEnvironmentRow_) list_.remove(*newEnvironmentRow_);
        newEnvironmentRow_ = nullptr;
    }
    // Appended once and then left alone: environment rows are inserted by position in front of it,
    // so it remains last.
    if (!newEnvironmentRow_) {
        newEnvironmentRow_ = makeNewEnvironmentRow();
        list_.append(*newEnvironmentRow_);
    }
    // The rows that still show what they should, by environment; the others are spare, to show
    // another environment in place (a workspace switch changes every row) or to go.
    std::map<Uuid, ShownRow> kept;
    // Kept rows are looked up by the environment wanted at a position, spare ones by the widget
    // found there, hence the different keys.
    std::map<Gtk::ListBoxRow*, ShownRow> spare;
    for (auto& shown : shownRows_) {
        // The whole look must match, not just the environment. A renamed environment thus makes
        // its row spare, and the walk refills that row in place.
        const bool wanted = std::find(looks.begin(), looks.end(), shown.look) != looks.end();
        if (wanted) kept.emplace(shown.look.id, shown);
        else spare.emplace(shown.row, shown);
    }
    // In list order: a kept row already in its place stays; one out of place is made again there.
    // A spare row in the place of a row not kept shows it; one in the place of a kept row goes.
    std::vector<ShownRow> placed;
    // For example, with A, B, C shown and B deleted, position 1 wants C but finds the spare B,
    // removes it, looks again and finds C in place. With the order changed to A, C, B, position 1
    // finds B, which is not spare, so C is removed from below and made again there; B is then
    // already right at position 2.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int position = static_cast<int>(i);
        auto found = kept.find(looks[i].id);
        std::optional<ShownRow> row;
        // The loop ends because each pass either settles the row or takes one away from the spare
        // ones.
        while (!row) {
            Gtk::ListBoxRow* here = list_.get_row_at_index(position);
            if (found != kept.end() && here == found->second.row) {
                row = found->second;
            } else if (auto unused = spare.find(here); unused != spare.end()) {
                if (found != kept.end()) {
                    list_.remove(*here);
                } else {
                    row = unused->second;
                    fillRow(*row, rows[i]);
                }
                spare.erase(unused);
            } else {
                // The positions above are already settled, so the old row of this environment lies
                // further down and removing it does not shift the place to insert at.
                if (found != kept.end()) list_.remove(*found->second.row);
                row = makeRow(rows[i]);
                list_.insert(*row->row, position);
            }
        }
        // Taken out only now, since the loop may consult the entry several times.
        if (found != kept.end()) kept.erase(found);
        // This is what the next rebuild compares against; neither makeRow nor fillRow records it.
        row->look = looks[i];
        placed.push_back(*row);
    }
    // Left over are rows beyond the last wanted position, as when five environments become three.
    for (auto& [widget, unused] : spare) list_.remove(*widget);
    shownRows_ = std::move(placed);
    // Rebuilt together with the rows, because selection, dragging and the context menu all
    // translate between list index and environment through it.
    rowIds_.clear();
    for (const auto& shown : shownRows_) rowIds_.push_back(shown.look.id);
    selecting_ = false;
    syncSelection();
}

// The row cannot be selected, so it never takes the highlight from an environment, but it can
// still be activated, which is what opens the sheet. Its texts are fixed here, so a change of
// language needs a new row.
Gtk::ListBoxRow* Sidebar::makeNewEnvironmentRow() {
    auto* newRow = Gtk::make_managed<Gtk::ListBoxRow>();
    newRow->set_selectable(false);
    newRow->add_css_class("qv-new-environment-row");
    newRow->set_tooltip_text(
        trf("Create an isolated environment in current workspace (%@)", shortcutLabel(command::newEnvironment)));
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    box->add_css_class("dim-label");
    auto* plus = Gtk::make_managed<Gtk::Image>();
    plus->set_from_icon_name(symbolIconName("plus"));
    hideFromScreenReaders(*plus);
    box->append(*plus);
    auto* text = Gtk::make_managed<Gtk::Label>(tr("New Environment"));
    text->set_xalign(0);
    box->append(*text);
    newRow->set_child(*box);
    return newRow;
}

// Gives -1 for an environment that is not listed, for instance one deleted since its row was
// drawn; callers must stop on that value and not use it as an index.
int Sidebar::rowPosition(Uuid environmentId) const {
    const auto at = std::find(rowIds_.begin(), rowIds_.end(), environmentId);
    return at == rowIds_.end() ? -1 : static_cast<int>(at - rowIds_.begin());
}

// Highlights the environment of the focused pane. If there is none, or it is not in the list, as
// when another workspace is shown, the highlight is cleared. The flag keeps this from being taken
// for a click.
void Sidebar::syncSelection() {
    selecting_ = true;
    const auto focused = store_.focusedEnvironment();
    Gtk::ListBoxRow* target = nullptr;
    if (focused) {
        if (const int position = rowPosition(focused->id); position >= 0) target = list_.get_row_at_index(position);
    }
    if (target) list_.select_row(*target);
    else list_.unselect_all();
    selecting_ = false;
}

// Creates the row and connects its handlers once. They read the environment through a shared id,
// so when fillRow later gives the row to another environment, writing that id redirects them all
// without reconnecting.
Sidebar::ShownRow Sidebar::makeRow(const EnvironmentRowInputs& inputs) {
    ShownRow shown{.row = Gtk::make_managed<Gtk::ListBoxRow>(), .id = std::make_shared<Uuid>(inputs.env.id)};
    auto* row = shown.row;
    row->add_css_class("qv-environment-row");
    const std::shared_ptr<Uuid> id = shown.id;
    onContextClick(*row, [this, row, id](double x, double y) { showContextMenu(*row, *id, x, y); });

    // Reordering by drag: the payload is the row's position, read when the drag starts (a kept
    // row may have moved); the drop asks the store to move it.
    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::MOVE);
    drag->signal_prepare().connect(
        [this, id](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
            const int position = rowPosition(*id);
            // Without content GTK starts no drag, so a row whose environment has left the list
            // cannot be dragged.
            if (position < 0) return nullptr;
            return dragContent(EnvironmentRowDrag{position});
        },
        false);
    row->add_controller(drag);
    auto drop = environmentRowDropTarget(Gdk::DragAction::MOVE);
    drop->signal_drop().connect(
        [this, id](const Glib::ValueBase& value, double, double) {
            const auto dragged = droppedEnvironmentRow(value);
            const int position = rowPosition(*id);
            // Anything that is not an environment row is refused, as is a drop onto a row whose
            // environment is no longer listed.
            if (!dragged || position < 0) return false;
            const int source = dragged->position;
            // Dropping a row on itself changes nothing, so it is reported as not handled and the
            // store is left alone.
            if (source == position) return false;
            // Only the store's order changes here; the rows follow at the refresh its signal
            // brings.
            store_.moveEnvironments({source}, environmentDropDestination(source, position));
            return true;
        },
        false);
    row->add_controller(drop);
    // New and reused rows get their content the same way, so both look alike for the same inputs.
    fillRow(shown, inputs);
    return shown;
}

// Gives the row its environment and replaces its whole content, whatever it showed before. The
// shared id must be written too, or the row would show one environment while its menu and drag
// acted on another.
void Sidebar::fillRow(ShownRow& shown, const EnvironmentRowInputs& inputs) {
    *shown.id = inputs.env.id;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    box->set_margin_top(2);
    box->set_margin_bottom(2);
    box->append(*colorDot(inputs.env.color));

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    // The texts take the spare width, which pushes the badges to the far edge and gives the labels
    // room to shorten.
    texts->set_hexpand(true);
    texts->set_valign(Gtk::Align::CENTER);
    auto* name = Gtk::make_managed<Gtk::Label>(inputs.env.name);
    name->set_xalign(0);
    name->set_ellipsize(Pango::EllipsizeMode::END);
    texts->append(*name);
    // With no subtitle no second label is added, so the name alone is centred in the row.
    if (const auto subtitle = environmentSubtitle(inputs.env, inputs.workspace)) {
        auto* sub = Gtk::make_managed<Gtk::Label>(*subtitle);
        sub->set_xalign(0);
        sub->set_ellipsize(Pango::EllipsizeMode::END);
        sub->add_css_class("caption");
        sub->add_css_class("dim-label");
        texts->append(*sub);
    }
    box->append(*texts);

    auto* badges = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    badges->add_css_class("qv-row-badges");
    badges->set_valign(Gtk::Align::CENTER);
    // A plain copy is enough here, unlike the shared id of the row's handlers: the mute button is
    // part of the content and is thrown away when the row is refilled.
    const Uuid id = inputs.env.id;
    auto muteButton = [this, id](const char* symbol, const std::string& tooltip) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_has_frame(false);
        button->add_css_class("qv-row-mute");
        button->set_child(*badgeIcon(symbol, tooltip));
        nameIconButton(*button, tooltip);
        button->signal_clicked().connect([this, id] { store_.toggleEnvironmentMute(id); });
        return button;
    };
    // Which badges appear, and in which order, is decided by rowBadges; the loop only draws them.
    for (const auto badge : rowBadges(inputs)) {
        switch (badge) {
        case RowBadge::mobile: badges->append(*badgeIcon("iphone", tr("Mobile Mode"))); break;
        case RowBadge::proxy:
            // Reads proxyConfig unchecked, relying on rowBadges to give this badge only when a
            // proxy is set; the pane badge below relies on paneSlot in the same way.
            badges->append(*badgeIcon("network.badge.shield.half.filled", trf("Proxy: %@", inputs.env.proxyConfig->summary())));
            break;
        case RowBadge::sleeping: badges->append(*badgeIcon("moon.zzz", tr("Sleeping to save memory (click to wake)"))); break;
        case RowBadge::muted: badges->append(*muteButton("speaker.slash.fill", tr("Audio muted (click to unmute)"))); break;
        case RowBadge::playing: badges->append(*muteButton("speaker.wave.2.fill", tr("Playing audio (click to mute)"))); break;
        case RowBadge::unread: {
            auto* label = Gtk::make_managed<Gtk::Label>(unreadBadgeText(inputs.unreadCount));
            label->add_css_class("qv-unread-badge");
            badges->append(*label);
            break;
        }
        case RowBadge::panePosition:
            badges->append(*panePositionGlyph(*inputs.paneSlot, inputs.layoutMode, inputs.env.color));
            break;
        }
    }
    box->append(*badges);
    shown.row->set_child(*box);
}

// Builds a new menu and action group at each opening. Entry i becomes the action "itemN" with N =
// i, reached from the menu as "envrow.itemN", and its handler carries a copy of the entry to
// chooseMenuEntry.
void Sidebar::showContextMenu(Gtk::Widget& row, Uuid environmentId, double x, double y) {
    // The row may have been drawn before the last change: read the environment and its place now.
    const auto found = store_.environmentById(environmentId);
    const int position = rowPosition(environmentId);
    if (!found || position < 0) return;
    const BrowserEnvironment env = *found;
    const int count = static_cast<int>(rowIds_.size());
    const auto entries = environmentMenuEntries(store_, env, position, count);
    auto group = Gio::SimpleActionGroup::create();
    auto menu = Gio::Menu::create();
    std::map<std::string, Glib::RefPtr<Gio::Menu>> sections;
    // Gives the named section, creating it at first use. The submenus are created this way too, so
    // they appear only when an entry asks for one. The reference s remains valid while another
    // section is looked up, since a std::map does not move its elements.
    auto section = [&](const std::string& name) {
        auto& s = sections[name];
        if (!s) {
            s = Gio::Menu::create();
            if (name == "grid") {
                sections["open"]->append_submenu(tr("Open in Split Pane (2×2)"), s);
            } else if (name == "workspaces") {
                sections["manage"]->append_submenu(tr("Move to Workspace"), s);
            } else {
                menu->append_section(s);
            }
        }
        return s;
    };
    // Created before any entry to fix their order, and because the two submenus are attached to
    // "open" and "manage", which must exist by then.
    section("open");
    section("order");
    section("manage");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string name = "item" + std::to_string(i);
        // The record as it is when chosen: the menu may have stayed open through a rename.
        auto action = group->add_action(name, [this, environmentId, entry] {
            if (const auto current = store_.environmentById(environmentId)) chooseMenuEntry(*current, entry);
        });
        action->set_enabled(entry.enabled);
        section(entry.section)->append(entry.title, "envrow." + name);
    }
    // The group goes on the sidebar and not on the row, because the menu opens from the sidebar
    // and the row may be refilled or removed while it is open. The new group replaces the one of
    // the previous opening.
    insert_action_group("envrow", group);
    // The click is given relative to the row, while the menu is placed relative to the sidebar.
    double sx = x, sy = y;
    row.translate_coordinates(*this, x, y, sx, sy);
    contextMenu_.open(*this, menu, sx, sy);
}

// Most entries go straight to the store. Clearing and deleting first keep the record and ask, and
// go on in confirmClear and confirmDeleteEnvironment.
void Sidebar::chooseMenuEntry(const BrowserEnvironment& env, const EnvMenuEntry& entry) {
    switch (entry.item) {
    case EnvMenuItem::openPrimary: store_.openEnvironmentInPane(env.id, PaneSlot::primary); break;
    case EnvMenuItem::openRightSplit: store_.openEnvironmentInPane(env.id, PaneSlot::secondary); break;
    case EnvMenuItem::openGridPrimary: store_.openEnvironmentInPane(env.id, PaneSlot::primary); break;
    case EnvMenuItem::openGridSecondary: store_.openEnvironmentInPane(env.id, PaneSlot::secondary); break;
    case EnvMenuItem::openGridTertiary: store_.openEnvironmentInPane(env.id, PaneSlot::tertiary); break;
    case EnvMenuItem::openGridQuaternary: store_.openEnvironmentInPane(env.id, PaneSlot::quaternary); break;
    case EnvMenuItem::moveToTop: store_.moveEnvironment(env.id, AppStore::ReorderDirection::toTop); break;
    case EnvMenuItem::moveUp: store_.moveEnvironment(env.id, AppStore::ReorderDirection::up); break;
    case EnvMenuItem::moveDown: store_.moveEnvironment(env.id, AppStore::ReorderDirection::down); break;
    case EnvMenuItem::editEnvironment: store_.editingEnvironment.set(env); break;
    case EnvMenuItem::duplicate: store_.duplicateEnvironment(env.id); break;
    case EnvMenuItem::moveToWorkspace:
        if (entry.workspaceId) store_.moveEnvironmentToWorkspace(env.id, *entry.workspaceId);
        break;
    case EnvMenuItem::toggleDeviceMode: store_.toggleDeviceMode(env.id); break;
    case EnvMenuItem::toggleMute: store_.toggleEnvironmentMute(env.id); break;
    case EnvMenuItem::sleep: store_.sleepEnvironment(env.id); break;
    case EnvMenuItem::inspectCookies: store_.inspectingCookiesEnvironment.set(env); break;
    case EnvMenuItem::clearData:
        // Kept until the answer comes. Button 0 is the destructive one and Cancel is 1, so only an
        // answer of exactly 0 counts as consent; changing the order of the buttons means changing
        // that test.
        envPendingClear_ = env;
        present(trf("Clear data for \"%@\"?", env.name),
                tr("Only clears logins and site data for this environment. Other environments are unaffected."),
                {{tr("Clear Cookies & Cache"), true}, {.title = tr("Cancel"), .cancels = true}},
                [this](int choice) { confirmClear(choice == 0); });
        break;
    case EnvMenuItem::deleteEnvironment:
        envPendingDelete_ = env;
        present(trf("Delete environment \"%@\"?", env.name),
                tr("This removes the environment along with its isolated cookies and open tabs."),
                {{tr("Delete Environment & Data"), true}, {.title = tr("Cancel"), .cancels = true}},
                [this](int choice) { confirmDeleteEnvironment(choice == 0); });
        break;
    }
}

// The pending record is taken out whatever the answer, so a refused request leaves nothing behind
// for a later answer to act on.
void Sidebar::confirmClear(bool accepted) {
    const auto pending = std::exchange(envPendingClear_, std::nullopt);
    if (accepted && pending) store_.clearEnvironmentData(pending->id);
}

void Sidebar::confirmDeleteEnvironment(bool accepted) {
    const auto pending = std::exchange(envPendingDelete_, std::nullopt);
    if (accepted && pending) store_.deleteEnvironment(pending->id);
}

// Reads the entries afresh, records them for the comparison in refresh, and builds a complete new
// menu and action group to replace the old ones.
void Sidebar::rebuildWorkspaceMenu() {
    const auto entries = workspaceMenuEntries(store_);
    shownWorkspaceMenu_ = entries;
    auto group = Gio::SimpleActionGroup::create();
    auto menu = Gio::Menu::create();
    auto workspaces = Gio::Menu::create();
    auto all = Gio::Menu::create();
    auto manage = Gio::Menu::create();
    Glib::RefPtr<Gio::Menu> move;
    // Attached while still empty to fix their order. A Gio menu holds its sections by reference,
    // so entries added later still show up, and a section that stays empty adds no entries.
    menu->append_section(workspaces);
    menu->append_section(all);
    menu->append_section(manage);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string name = "item" + std::to_string(i);
        auto activate = [this, entry] { chooseWorkspaceEntry(entry); };
        Glib::RefPtr<Gio::SimpleAction> action;
        using Kind = WorkspaceMenuEntry::Kind;
        if (entry.kind == Kind::workspace || entry.kind == Kind::allEnvironments) {
            // A boolean state draws the checkmark of the active view.
            action = Gio::SimpleAction::create_bool(name, entry.checked);
            // GLib flips a boolean action by itself only when it has no activate handler. With
            // this one the checkmark stays as built until the switch of workspace leads to a new
            // menu.
            action->signal_activate().connect([activate](const Glib::VariantBase&) { activate(); });
            group->add_action(action);
        } else {
            action = group->add_action(name, activate);
        }
        action->set_enabled(entry.enabled);
        const std::string detailed = "ws." + name;
        switch (entry.kind) {
        case Kind::workspace: workspaces->append(entry.title, detailed); break;
        case Kind::allEnvironments: all->append(entry.title, detailed); break;
        case Kind::newWorkspace:
        case Kind::editWorkspace: manage->append(entry.title, detailed); break;
        case Kind::moveUp:
        case Kind::moveDown:
            // The submenu is created by whichever move entry comes first and shared by the other;
            // without such entries it does not appear at all.
            if (!move) {
                move = Gio::Menu::create();
                manage->append_submenu(trf("Move \"%@\"", workspaceHeaderTitle(store_)), move);
            }
            move->append(entry.title, detailed);
            break;
        case Kind::deleteWorkspace: manage->append(entry.title, detailed); break;
        }
    }
    // The group goes in before the model. Action names are only positions, so a new model over the
    // old group could briefly tie an entry to a different action.
    workspaceButton_.insert_action_group("ws", group);
    workspaceMenuRebuild_.setMenuModel(menu);
}

void Sidebar::chooseWorkspaceEntry(const WorkspaceMenuEntry& entry) {
    using Kind = WorkspaceMenuEntry::Kind;
    switch (entry.kind) {
    case Kind::workspace: store_.switchWorkspace(entry.workspaceId); break;
    // No workspace stands for the view of all environments.
    case Kind::allEnvironments: store_.switchWorkspace(std::nullopt); break;
    case Kind::newWorkspace: store_.showNewWorkspaceSheet.set(true); break;
    case Kind::editWorkspace: store_.editingWorkspace.set(store_.workspaceById(entry.workspaceId)); break;
    // The move entries must carry a workspace, since the id is read here without a check.
    case Kind::moveUp: store_.moveWorkspace(*entry.workspaceId, AppStore::ReorderDirection::up); break;
    case Kind::moveDown: store_.moveWorkspace(*entry.workspaceId, AppStore::ReorderDirection::down); break;
    case Kind::deleteWorkspace: {
        workspacePendingDelete_ = store_.workspaceById(entry.workspaceId);
        // The workspace may have gone since the menu was built; then there is nothing to ask
        // about.
        if (!workspacePendingDelete_) return;
        const auto n = store_.environmentsInWorkspace(workspacePendingDelete_->id).size();
        // The answer is read against the buttons shown: the count may change while the dialog is
        // open, and with it the meaning of each position.
        auto shown = deleteWorkspaceButtons(static_cast<std::int64_t>(n));
        std::vector<ConfirmDialogButton> buttons;
        // Copied one for one and in order, so a position in the dialog is the same position in the
        // list the answer is read against.
        for (const auto& b : shown) buttons.push_back({.title = b.title, .destructive = b.destructive, .cancels = b.cancels});
        present(trf("Delete workspace \"%@\"?", workspacePendingDelete_->name),
                tr("Choosing \"Delete Workspace Only\" moves existing environments and their cookies safely to another workspace."),
                buttons, [this, shown = std::move(shown)](int choice) { confirmDeleteWorkspace(shown, choice); });
        break;
    }
    }
}

// Acts on what the chosen button stands for and not on a fixed number: choice 1 means whatever
// shown[1] says. A position outside the list counts as no answer, and the pending workspace is
// dropped in each case.
void Sidebar::confirmDeleteWorkspace(const std::vector<ConfirmButton>& shown, int choice) {
    const auto pending = std::exchange(workspacePendingDelete_, std::nullopt);
    if (!pending || choice < 0 || choice >= static_cast<int>(shown.size())) return;
    const ConfirmButton& button = shown[static_cast<std::size_t>(choice)];
    if (button.cancels) return;
    // The button's flag tells the store whether the environments go with the workspace or are
    // kept.
    store_.deleteWorkspace(pending->id, button.deletesEnvironments);
}

}  // namespace qv
