/*
 * Keeps a window's list of visited pages in step with the store, reusing row widgets instead of
 * making the list anew. Changes to the history, environments, language, search or filter lead to
 * `rebuildList`, which takes the first entries of the cached filtered list, cuts them into days
 * and matches them with the rows already there. `rows_` mirrors the list box by index, so
 * headings, clicks and selection find their entry through a row's position. `selection_` is kept
 * by entry id and outlives the rows, so a search can hide a selected entry without forgetting it.
 * Flags mute the handlers while the code itself changes the picker or the selection.
 */
#include "navigation/HistoryWindow.hpp"

#include "model/AddressHelpers.hpp"
#include "navigation/HistoryModel.hpp"
#include "navigation/MenuLabel.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Sheets.hpp"
#include "store/AppStore.hpp"
#include "store/Clipboard.hpp"
#include "widgets/ChildOrder.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/PageOverlayModel.hpp"
#include "widgets/PaneWidgets.hpp"

#include <gdk/gdkkeysyms.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <map>
#include <utility>

namespace qv {

namespace {

// The label is managed: the container it is appended to owns it.
Gtk::Label* captionLabel(const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class("caption");
    label->add_css_class("dim-label");
    label->set_single_line_mode(true);
    return label;
}

// The style sheet's selectors and the rows both take the class name from here; a name built
// elsewhere would leave the dot without a colour.
std::string dotClass(EnvColor color) { return "history-dot-" + rawValue(color); }

// The environments' colours as classes of one style sheet for the display, in the light or dark
// shade shown now. A style sheet of each dot's own was parsed for every row, and the window's
// styling took as long again with a provider per row.
void showDotColours(const Glib::RefPtr<Gdk::Display>& display) {
    if (!display) return;
    // The provider is kept on the display under this key, so later calls, from other history
    // windows too, find it and refill it instead of stacking up another.
    static const GQuark key = g_quark_from_static_string("qv-history-dot-colours");
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_qdata(G_OBJECT(display->gobj()), key));
    if (!provider) {
        provider = gtk_css_provider_new();
        // One step above application priority, so these rules win over sheets added at the plain
        // application priority.
        gtk_style_context_add_provider_for_display(display->gobj(), GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        // The display takes over the reference from `gtk_css_provider_new` and drops it when the
        // display itself goes; no window has to free the provider.
        g_object_set_qdata_full(G_OBJECT(display->gobj()), key, provider, g_object_unref);
    }
    std::string css;
    for (EnvColor color : allCases<EnvColor>())
        css += ".history-dot." + dotClass(color) + " { background: " + cssColor(environmentColor(color)) + "; }\n";
    // Loading replaces what the provider held before, so a switch between light and dark recolours
    // the dots on screen without touching any row.
    gtk_css_provider_load_from_data(provider, css.c_str(), -1);
}

// Works out a row's texts without touching a widget, so the result can be compared with what a row
// shows now. A page without a title shows its host in both lines. When the environment is gone,
// both optional fields stay empty, which `fillRow` turns into the "history-dot-none" class and a
// hidden name.
HistoryRowLook rowLook(const HistoryEntry& entry, const std::optional<BrowserEnvironment>& environment,
                const Glib::TimeZone& zone) {
    const std::string host = escapedHiddenCharacters(displayHost(entry.urlString));
    HistoryRowLook look{.tooltip = escapedHiddenCharacters(entry.urlString),
                 .title = entry.title.empty() ? host : escapedHiddenCharacters(entry.title),
                 .host = host,
                 .time = history::visitTime(entry.lastVisitedAt, zone)};
    if (environment) {
        look.dotClass = dotClass(environment->color);
        look.environmentName = environment->name;
    }
    return look;
}

}  // namespace

// One row: the environment's dot, title and host, the environment's name and the visit time.
// It is filled by `fillRow`, first here and again whenever it is given to another entry.
HistoryWindow::RowParts HistoryWindow::makeRow() {
    // The widgets start without an entry's texts. The pointers kept in `parts` do not own them:
    // they stay usable as long as the row is in the list.
    RowParts parts;
    auto* row = parts.row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->add_css_class("history-row");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    box->set_margin_top(2);
    box->set_margin_bottom(2);

    auto* dot = parts.dot = Gtk::make_managed<Gtk::Box>();
    dot->add_css_class("history-dot");
    dot->set_valign(Gtk::Align::CENTER);
    box->append(*dot);

    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    lines->set_valign(Gtk::Align::CENTER);
    lines->set_hexpand(true);
    auto* title = parts.title = Gtk::make_managed<Gtk::Label>();
    title->set_xalign(0);
    title->set_single_line_mode(true);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    title->add_css_class("history-title");
    auto* hostLabel = parts.host = captionLabel({});
    hostLabel->set_xalign(0);
    hostLabel->set_ellipsize(Pango::EllipsizeMode::END);
    lines->append(*title);
    lines->append(*hostLabel);
    box->append(*lines);

    auto* name = parts.environment = captionLabel({});
    name->set_margin_start(12);
    name->add_css_class("history-environment");
    box->append(*name);
    auto* time = parts.time = captionLabel({});
    time->add_css_class("numeric");
    time->add_css_class("history-time");
    // A common minimum width with right-aligned text lines up the times of different rows, such as
    // a short one above a longer one.
    time->set_size_request(44, -1);
    time->set_xalign(1);
    box->append(*time);
    row->set_child(*box);
    return parts;
}

// With a null `shown`, as for a row just made, everything is written. Otherwise `shown` must be
// exactly what the row displays now: a stale one would leave an old text standing or an old colour
// class on the dot.
void HistoryWindow::fillRow(const RowParts& parts, const HistoryRowLook& look, const HistoryRowLook* shown) {
    if (!shown || shown->tooltip != look.tooltip) parts.row->set_tooltip_text(look.tooltip);
    if (!shown || shown->dotClass != look.dotClass) {
        // The old class has to go before the new one is added, or the dot would carry two colours
        // at once. On a new row there is nothing to remove and the call does nothing.
        parts.dot->remove_css_class(shown && shown->dotClass ? *shown->dotClass : "history-dot-none");
        parts.dot->add_css_class(look.dotClass.value_or("history-dot-none"));
    }
    if (!shown || shown->title != look.title) parts.title->set_text(look.title);
    if (!shown || shown->host != look.host) parts.host->set_text(look.host);
    if (!shown || shown->environmentName != look.environmentName) {
        parts.environment->set_text(look.environmentName.value_or(std::string()));
        // Hidden rather than left blank, so the label's margin takes no room beside the time.
        parts.environment->set_visible(look.environmentName.has_value());
    }
    if (!shown || shown->time != look.time) parts.time->set_text(look.time);
}

// Widgets and handlers are set up first; `relabel` near the end gives them their texts and makes
// the first rows. Connections that could reach this object while it is being destroyed are
// collected in `connections_` for the destructor to cut.
HistoryWindow::HistoryWindow(AppStore& store, BringMainWindowToFront bringMainWindowToFront,
                             std::optional<Glib::TimeZone> zone)
    : store_(store),
      bringMainWindowToFront_(std::move(bringMainWindowToFront)),
      zone_(std::move(zone)),
      pickerItems_(Gtk::StringList::create({})) {
    add_css_class("history-window");
    set_default_size(760, 560);
    set_size_request(600, 420);

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    search_.set_size_request(240, -1);
    header->pack_end(search_);
    set_titlebar(*header);
    connections_.push_back(search_.signal_search_changed().connect([this] {
        query_ = search_.get_text();
        // A new search starts again from the first batch. Both fields must be set before
        // `shownEntries` is asked, since it reads them. With no rows on show the list is rebuilt
        // regardless, because the page for no results quotes the search text.
        shownLimit_ = kRowsPerBatch;
        // A longer word often lists the same entries: rows made again would drop a click that
        // is under way on one of them.
        if (!rows_.empty() && showsExactly(shownEntries())) return;
        rebuildList();
    }));

    filterBar_.set_margin_start(16);
    filterBar_.set_margin_end(16);
    filterBar_.set_margin_top(10);
    filterBar_.set_margin_bottom(10);
    picker_.set_model(pickerItems_);
    picker_.set_valign(Gtk::Align::CENTER);
    connections_.push_back(picker_.property_selected().signal_changed().connect([this] {
        // `rebuildPicker` changes the items and the selected index itself; taken for a user's
        // choice, that would overwrite the filter.
        if (updatingPicker_) return;
        const guint index = picker_.get_selected();
        // Index 0 is "All Environments", so index 2 means `pickerIds_[1]`. GTK's value for no
        // selection is the largest guint, which fails the size check and also gives no filter.
        filter_ = index >= 1 && index - 1 < pickerIds_.size() ? std::optional<Uuid>(pickerIds_[index - 1]) : std::nullopt;
        shownLimit_ = kRowsPerBatch;
        rebuildList();
    }));
    pickerLabel_.set_valign(Gtk::Align::CENTER);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    clear_.set_valign(Gtk::Align::CENTER);
    clear_.signal_clicked().connect([this] { confirmClear(); });
    filterBar_.append(pickerLabel_);
    filterBar_.append(picker_);
    filterBar_.append(*spacer);
    filterBar_.append(clear_);
    content_.append(filterBar_);
    content_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    list_.set_selection_mode(Gtk::SelectionMode::MULTIPLE);
    list_.set_activate_on_single_click(false);
    list_.add_css_class("history-list");
    // GTK calls this for a row whenever its header may have changed. The row's index is looked up
    // in `rows_`, so the two must be in the same order; an index beyond `rows_` gets no heading.
    list_.set_header_func([this](Gtk::ListBoxRow* row, Gtk::ListBoxRow*) {
        const int index = row->get_index();
        if (index < 0 || static_cast<std::size_t>(index) >= rows_.size() || rows_[static_cast<std::size_t>(index)].heading.empty()) {
            row->unset_header();
            return;
        }
        const std::string& text = rows_[static_cast<std::size_t>(index)].heading;
        // Headings are asked for again after every change: one that reads the same stays.
        if (auto* shown = dynamic_cast<Gtk::Label*>(row->get_header()); shown && shown->get_text().raw() == text) return;
        auto* heading = Gtk::make_managed<Gtk::Label>(text);
        heading->set_xalign(0);
        heading->add_css_class("history-day");
        row->set_header(*heading);
    });
    connections_.push_back(list_.signal_selected_rows_changed().connect([this] { selectionChanged(); }));
    // Reached by a double click or the Enter key, as single-click activation is off. Activating a
    // row outside the selection opens that row alone.
    connections_.push_back(list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        openEntries(history::clickTargets(selection_, idOfRow(row)), false);
    }));
    // The Delete keys while the list has the focus: the search field keeps its own.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            // Only these four modifiers count, so Caps Lock or Num Lock does not stop the key from
            // working, while Shift+Delete is passed on.
            const auto modifiers = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                            Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::SUPER_MASK);
            if ((keyval != GDK_KEY_Delete && keyval != GDK_KEY_KP_Delete) || modifiers != Gdk::ModifierType{}) return false;
            deleteSelection();
            return true;
        },
        false);
    list_.add_controller(keys);
    closeOnControlW(*this);
    onContextClick(list_, [this](double x, double y) { showContextMenu(x, y); });
    scroller_.set_child(list_);
    // The first function tells whether entries are still without rows, the second raises the
    // limit, from 25 to 50 for example, and rebuilds. Existing rows are kept by id, so a further
    // batch costs just its new rows.
    batches_.emplace(scroller_, [this] { return moreToShow_; }, [this] {
        shownLimit_ += kRowsPerBatch;
        rebuildList();
    });
    scroller_.set_vexpand(true);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);

    empty_.set_valign(Gtk::Align::CENTER);
    empty_.set_halign(Gtk::Align::CENTER);
    empty_.add_css_class("history-empty");
    auto* icon = makeSymbol("clock", 48);
    icon->add_css_class("dim-label");
    emptyTitle_.add_css_class("title-2");
    // Filled only while the list is empty; the page is listed to screen readers all the same.
    hideFromScreenReadersWhileEmpty(emptyTitle_);
    hideFromScreenReadersWhileEmpty(emptyDescription_);
    emptyTitle_.set_wrap(true);
    emptyTitle_.set_justify(Gtk::Justification::CENTER);
    emptyDescription_.add_css_class("dim-label");
    emptyDescription_.set_wrap(true);
    emptyDescription_.set_max_width_chars(48);
    emptyDescription_.set_justify(Gtk::Justification::CENTER);
    empty_.append(*icon);
    empty_.append(emptyTitle_);
    empty_.append(emptyDescription_);
    pages_.add(scroller_, "list");
    pages_.add(empty_, "empty");
    pages_.set_vexpand(true);
    content_.append(pages_);
    set_child(content_);

    // The menu items name these actions with the prefix "history." under which the group is
    // inserted. Each reads `menuTargets_` when it runs, so the targets must be set before the menu
    // opens.
    auto actions = Gio::SimpleActionGroup::create();
    actions->add_action("open", [this] { openEntries(menuTargets_, false); });
    actions->add_action("open-focused", [this] { openEntries(menuTargets_, true); });
    actions->add_action("copy", [this] { copyLinks(menuTargets_); });
    actions->add_action("delete", [this] { deleteEntries(menuTargets_); });
    insert_action_group("history", actions);

    // The starting point for `environmentsChanged`, which compares against it to tell a changed
    // set or order of environments from a mere change of name or colour.
    for (const auto& environment : store_.environments.get()) knownEnvironmentIds_.push_back(environment.id);
    connections_.push_back(store_.history.signalChanged().connect([this] { refresh(); }));
    connections_.push_back(store_.environments.signalChanged().connect([this] { environmentsChanged(); }));
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
    if (auto* appearance = appearanceController()) {
        connections_.push_back(appearance->signalDarkChanged().connect([this](bool) { showDotColours(get_display()); }));
    }
    // "Today" moves on at midnight; coming back to the window shows the days as they are now.
    connections_.push_back(property_is_active().signal_changed().connect([this] {
        if (is_active()) rebuildList();
    }));
    // Two hundred environments in the picker's list cost as much as the first rows: the picker
    // says "All Environments" at first and lists the rest once the window has shown.
    // On the display the window is shown on, which may be given after it is made.
    signal_realize().connect([this] { showDotColours(get_display()); });
    // Must be set before `relabel`, which fills the picker: otherwise the long list would be built
    // right here.
    pickerDeferred_ = true;
    relabel();
    // Returning false makes the idle call run once. Its connection is kept with the others so that
    // a window destroyed before then is not called back.
    connections_.push_back(Glib::signal_idle().connect([this] {
        pickerDeferred_ = false;
        rebuildPicker();
        return false;
    }));
}

HistoryWindow::~HistoryWindow() {
    // The rows go with the window after this object's fields: nothing may call back into it.
    for (auto& connection : connections_) connection.disconnect();
    // The header function reads `rows_`, which is gone by the time the list box is torn down.
    list_.unset_header_func();
    // The field is emptied before the call, so a dialog that reports back while closing finds no
    // second close function to run.
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
    menu_.close();
}

// Runs once from the constructor and again at each change of language. The refresh at the end
// matters as much as the labels: day headings, visit times and the texts of the empty page are
// also in the interface language.
void HistoryWindow::relabel() {
    set_title(tr("History"));
    // The search entry is no GtkEntry: its prompt is only reachable as a property.
    g_object_set(search_.gobj(), "placeholder-text", tr("Search History").c_str(), nullptr);
    setAccessibleLabel(search_, tr("Search History"));
    setAccessibleLabel(picker_, tr("Environment"));
    setAccessibleLabel(list_, tr("History"));
    pickerLabel_.set_text(tr("Environment"));
    clear_.set_label(tr("Clear History…"));
    rebuildPicker();
    refresh();
}

void HistoryWindow::refresh() {
    // The cache is checked against the search and the filter but not against the history, so a
    // changed history has to drop it here; otherwise deleted entries would stay listed.
    listed_.reset();
    clear_.set_sensitive(!store_.history.get().empty());
    rebuildList();
}

void HistoryWindow::rebuildPicker() {
    // Raised around the splice and the selection below, both of which can emit the change signal.
    updatingPicker_ = true;
    std::vector<Glib::ustring> names = {tr("All Environments")};
    pickerIds_.clear();
    // `names` and `pickerIds_` are filled in the same order, with `names` one longer for "All
    // Environments"; the picker's handler relies on that offset.
    if (!pickerDeferred_) {
        for (const auto& environment : store_.environments.get()) {
            names.push_back(environment.name);
            pickerIds_.push_back(environment.id);
        }
    }
    pickerItems_->splice(0, pickerItems_->get_n_items(), names);
    const auto at = filter_ ? std::ranges::find(pickerIds_, *filter_) : pickerIds_.end();
    // A filter on the first environment selects index 1. A filter whose environment is not in the
    // list, as while the picker is deferred, shows index 0 but `filter_` itself is left alone.
    picker_.set_selected(at == pickerIds_.end() ? 0u : static_cast<guint>(at - pickerIds_.begin() + 1));
    updatingPicker_ = false;
}

void HistoryWindow::environmentsChanged() {
    std::vector<Uuid> ids;
    for (const auto& environment : store_.environments.get()) ids.push_back(environment.id);
    // A new name or colour leaves the ids equal and cannot invalidate the filter. The picker and
    // rows are rebuilt either way, since both show names. The cached entries need no reset: if the
    // filter is dropped, `listedEntries` notices it.
    if (ids != knownEnvironmentIds_) {
        knownEnvironmentIds_ = ids;
        filter_ = history::repairedFilter(filter_, store_.environments.get());
    }
    rebuildPicker();
    rebuildList();
}

// Compares ids regardless of order, and not what the rows say: it answers whether the same entries
// have rows, not whether a title or time is up to date.
bool HistoryWindow::showsExactly(const std::vector<HistoryEntry>& entries) const {
    if (entries.size() != rows_.size()) return false;
    std::vector<Uuid> wanted, shown;
    for (const auto& entry : entries) wanted.push_back(entry.id);
    for (const auto& row : rows_) shown.push_back(row.id);
    std::ranges::sort(wanted);
    std::ranges::sort(shown);
    return wanted == shown;
}

const std::vector<HistoryEntry>& HistoryWindow::listedEntries() const {
    // The first call, and any call after the search or filter changed, filters again; others
    // return the stored list. The reference points into the cache, so it must not be held across a
    // refresh or a change of search or filter.
    if (!listed_ || listedQuery_ != query_ || listedFilter_ != filter_) {
        listed_ = history::filteredEntries(store_.history.get(), query_, filter_);
        listedQuery_ = query_;
        listedFilter_ = filter_;
    }
    return *listed_;
}

std::vector<HistoryEntry> HistoryWindow::shownEntries() const {
    const auto& listed = listedEntries();
    // Copies the front of the list, cut to its length: with a limit of 25, 60 entries give 25 and
    // 10 entries give 10.
    return {listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(std::min(shownLimit_, listed.size()))};
}

void HistoryWindow::rebuildList() {
    // With 60 entries and a limit of 25 or 50 there is more to show; at 75 there is not. It is set
    // before the rows change so that the scroll batches read the new answer.
    moreToShow_ = listedEntries().size() > shownLimit_;
    const std::vector<HistoryEntry> listed = shownEntries();
    if (listed.empty()) {
        if (store_.history.get().empty()) {
            emptyTitle_.set_text(tr("No History"));
            emptyDescription_.set_text(tr("Pages you visit appear here, along with the environment you opened them in."));
            pages_.set_visible_child("empty");
        } else {
            emptyTitle_.set_text(trf("No Results for “%@”", escapedHiddenCharacters(query_)));
            emptyDescription_.set_text(tr("Check the spelling or try a new search."));
            pages_.set_visible_child("empty");
        }
        // Both empty cases share one stack page, so the widget's name records which of them is
        // shown; `shownPage` reads it back.
        empty_.set_name(store_.history.get().empty() ? "empty" : "no-results");
    } else {
        pages_.set_visible_child("list");
    }

    // Removing, selecting and unselecting rows below emit the selection signal. Handled as user
    // input, a half-built list would rewrite `selection_`.
    updatingSelection_ = true;
    // Rows are kept by their entry while they show the same: a visit or a deletion changes only
    // the rows it concerns, and a row under the pointer or the focus stays where it is.
    std::map<Uuid, RowInfo> made;
    // After this, `rows_` holds moved-from values until the new list is assigned, so nothing in
    // between may look an entry up through it.
    for (auto& row : rows_) made.emplace(row.id, std::move(row));
    std::vector<RowInfo> rows;
    const Date now = store_.clock().now();
    // The local zone is read afresh each time, so a change of zone shows at the next update.
    const Glib::TimeZone zone = zone_ ? *zone_ : Glib::TimeZone::create_local();
    // Rows of entries no longer listed show the new ones: refilling a row costs less than
    // making one, and a search that changes every row would otherwise make a screenful anew.
    std::vector<RowInfo> spare;
    std::set<Uuid> listedIds;
    for (const auto& entry : listed) listedIds.insert(entry.id);
    for (auto it = made.begin(); it != made.end();) {
        // A row under the pointer or in the middle of a click stays its entry's, or goes.
        const auto state = it->second.parts.row->get_state_flags();
        const bool pointed = (state & (Gtk::StateFlags::PRELIGHT | Gtk::StateFlags::ACTIVE)) != Gtk::StateFlags::NORMAL;
        if (listedIds.contains(it->first) || pointed || holdsFocus(*it->second.parts.row)) {
            ++it;
            continue;
        }
        // From here the row may be given to any entry. Its old look goes along, because `fillRow`
        // needs it to know what to change.
        spare.push_back(std::move(it->second));
        it = made.erase(it);
    }
    for (const auto& section : history::daySections(listed, zone)) {
        bool first = true;
        for (const auto& entry : section.entries) {
            // The heading sits on the first entry of a day; the day's other rows get an empty one,
            // which the header function takes as no heading.
            std::string heading = first ? history::dayTitle(section.day, now, zone) : std::string();
            first = false;
            HistoryRowLook look = rowLook(entry, store_.environmentById(entry.environmentId), zone);
            auto found = made.find(entry.id);
            // Cheapest case first: an unchanged row is moved over untouched. Next comes the
            // entry's own row with another look, then a spare row, and a new widget is made only
            // when neither is left. A taken row leaves `made`, so it is not removed below.
            if (found != made.end() && found->second.look == look) {
                rows.push_back(std::move(found->second));
                made.erase(found);
            } else if (found != made.end()) {
                // The same entry showing something else: its row, and the focus, stay.
                RowInfo row = std::move(found->second);
                made.erase(found);
                fillRow(row.parts, look, &row.look);
                row.look = std::move(look);
                rows.push_back(std::move(row));
            } else if (!spare.empty()) {
                RowInfo row = std::move(spare.back());
                spare.pop_back();
                fillRow(row.parts, look, &row.look);
                rows.push_back({.id = entry.id, .look = std::move(look), .parts = row.parts});
            } else {
                const RowParts parts = makeRow();
                fillRow(parts, look, nullptr);
                rows.push_back({.id = entry.id, .look = std::move(look), .parts = parts});
            }
            rows.back().heading = std::move(heading);
        }
    }
    // What is left in `made` belongs to entries no longer listed whose row was pointed at or
    // focused. Those were kept out of `spare` so a click under way could not land on a different
    // entry.
    for (auto& [id, row] : made) list_.remove(*row.parts.row);
    for (auto& row : spare) list_.remove(*row.parts.row);
    // Assigned before the rows are arranged, because putting a row in the list can run the header
    // function, which looks up `rows_` by index.
    rows_ = std::move(rows);
    std::vector<Gtk::ListBoxRow*> order;
    for (const auto& row : rows_) order.push_back(row.parts.row);
    arrangeRows(list_, order);
    for (const auto& row : rows_) {
        // A refilled row still has the selected state of its former entry, and a new row has none.
        // Each is brought in line with `selection_`, and rows already right are skipped.
        const bool selected = selection_.contains(row.id);
        if (selected == row.parts.row->is_selected()) continue;
        if (selected) list_.select_row(*row.parts.row);
        else gtk_list_box_unselect_row(list_.gobj(), row.parts.row->gobj());
    }
    // Heading texts can change without any row moving, as when "Today" becomes "Yesterday", so the
    // list has to ask for them again.
    list_.invalidate_headers();
    updatingSelection_ = false;
}

void HistoryWindow::selectionChanged() {
    // Programmatic changes already follow `selection_`, so there is nothing to read back.
    if (updatingSelection_) return;
    // Rows hidden by the search stay selected; the shown rows say what they are now.
    std::set<Uuid> shown;
    for (const auto& row : rows_) shown.insert(row.id);
    // With A and B selected, rows for B and C, and a click that leaves just C selected, B is
    // erased and C added: the result is A and C, as A has no row to speak for it.
    std::erase_if(selection_, [&](const Uuid& id) { return shown.contains(id); });
    for (auto* row : list_.get_selected_rows()) {
        if (auto id = idOfRow(row)) selection_.insert(*id);
    }
}

// Gives nothing for a null row, which is what the list returns for a point beside the rows, and
// for an index `rows_` does not cover.
std::optional<Uuid> HistoryWindow::idOfRow(const Gtk::ListBoxRow* row) const {
    if (row == nullptr) return std::nullopt;
    const int index = row->get_index();
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(index)].id;
}

void HistoryWindow::showContextMenu(double x, double y) {
    // The targets are fixed as the menu opens, so a selection that changes later does not alter
    // what the menu acts on. A right click outside the selection targets its own row and leaves
    // the selection as it is.
    menuTargets_ = history::clickTargets(selection_, idOfRow(list_.get_row_at_y(static_cast<int>(y))));
    if (menuTargets_.empty()) return;
    auto menu = Gio::Menu::create();
    auto open = Gio::Menu::create();
    open->append(tr("Open"), "history.open");
    // The second item appears only when an environment has the focus, and it names that
    // environment.
    if (const auto focused = store_.focusedEnvironment()) {
        open->append(literalMenuLabel(trf("Open in \"%@\"", focused->name)), "history.open-focused");
    }
    open->append(tr("Copy Link"), "history.copy");
    menu->append_section(open);
    auto destroy = Gio::Menu::create();
    destroy->append(tr("Delete"), "history.delete");
    menu->append_section(destroy);
    // A menu hung on the list itself is not laid out again to its full height (the list has no
    // layout manager) and its last item hid behind a scroll bar; the content box lays it out.
    double atX = x, atY = y;
    // The click came in the list's coordinates, which move with scrolling, while the menu is
    // placed in those of the content box.
    list_.translate_coordinates(content_, x, y, atX, atY);
    menu_.open(content_, menu, atX, atY);
}

void HistoryWindow::openEntries(const std::set<Uuid>& ids, bool inFocusedEnvironment) {
    // The ids are looked up in the whole filtered list, not just the entries that have rows, and
    // come back in list order whatever the order of the set. Ids hidden by the search or filter
    // fall away.
    const auto entries = history::selectedEntries(listedEntries(), ids);
    // The newest goes last: its environment is shown last and its tab stays active.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) store_.openHistoryEntry(*it, inFocusedEnvironment);
    if (bringMainWindowToFront_) bringMainWindowToFront_(this);
}

void HistoryWindow::copyLinks(const std::set<Uuid>& ids) {
    const std::string text = history::linksText(history::selectedEntries(listedEntries(), ids));
    // With nothing to copy, the clipboard keeps what it holds.
    if (text.empty()) return;
    if (auto* clipboard = store_.clipboard()) clipboard->setText(text);
}

void HistoryWindow::deleteEntries(const std::set<Uuid>& ids) {
    const std::set<Uuid> doomed = ids;  // `ids` may be the menu's own targets
    // Taken out of the selection before the store is told, so a refresh set off by the deletion
    // already finds them gone.
    for (const auto& id : doomed) selection_.erase(id);
    store_.deleteHistoryEntries(doomed);
}

void HistoryWindow::deleteSelection() {
    // The selection is moved out and left empty first, for the same reason as in `deleteEntries`.
    const std::set<Uuid> doomed = std::exchange(selection_, {});
    store_.deleteHistoryEntries(doomed);
}

void HistoryWindow::clear(std::optional<Uuid> environmentId) {
    // The whole selection is dropped, even when a single environment's history is cleared.
    selection_.clear();
    store_.clearHistory(environmentId);
}

void HistoryWindow::confirmClear() {
    // A confirmation still open is closed first, so at most one belongs to the window.
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
    std::vector<ConfirmDialogButton> buttons;
    // Runs parallel to the buttons, but "Cancel" has no entry. With a filter, 0 clears that
    // environment, 1 clears all and 2 is "Cancel"; without one, 0 clears all and 1 is "Cancel".
    std::vector<std::optional<Uuid>> targets;
    if (const auto environment = store_.environmentById(filter_)) {
        buttons.push_back({trf("Clear History of \"%@\"", environment->name), true});
        targets.push_back(environment->id);
    }
    buttons.push_back({tr("Clear All History"), true});
    targets.push_back(std::nullopt);
    buttons.push_back({.title = tr("Cancel"), .cancels = true});
    closeConfirmation_ = presentConfirmation(
        *this, tr("Clear history?"), tr("This can't be undone. Cookies and website data are not affected."), buttons,
        [this, targets](int chosen) {
            closeConfirmation_ = nullptr;
            if (chosen >= 0 && static_cast<std::size_t>(chosen) < targets.size()) clear(targets[static_cast<std::size_t>(chosen)]);
        });
}

std::string HistoryWindow::shownPage() const {
    if (pages_.get_visible_child_name() == "list") return "list";
    return empty_.get_name();
}

std::vector<Uuid> HistoryWindow::rowIds() const {
    std::vector<Uuid> ids;
    for (const auto& row : rows_) ids.push_back(row.id);
    return ids;
}

// Covers the rows made so far; days further down appear once their batch has been loaded.
std::vector<std::string> HistoryWindow::dayHeadings() const {
    std::vector<std::string> headings;
    for (const auto& row : rows_) {
        if (!row.heading.empty()) headings.push_back(row.heading);
    }
    return headings;
}

// Null also for an entry that matches the search but lies beyond the rows made so far. Do not keep
// the pointer across a rebuild: the row may then be removed or show another entry.
Gtk::ListBoxRow* HistoryWindow::rowOf(Uuid id) {
    for (const auto& row : rows_) {
        if (row.id == id) return row.parts.row;
    }
    return nullptr;
}

}  // namespace qv
