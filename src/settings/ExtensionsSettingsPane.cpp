/*
 * Builds the settings pane that lists the extensions and lets the user add, reorder, pin, switch
 * and remove them. The manager holds the real state: a control asks it for a change, and its
 * signals lead back to rebuildRows(), which works out each row's model anew and hands it to the
 * row to display. Rows hold the manager weakly, while the pane disconnects its own signal handlers
 * when destroyed. The chooser and the installer may answer after the pane is gone, so their
 * callbacks check the alive_ token before touching it. A language change runs relabel(), which
 * rewrites the fixed texts and then the rows.
 */
#include "settings/ExtensionsSettingsPane.hpp"

#include "extensions/ExtensionIcon.hpp"
#include "platform/L10n.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/ConfirmDialog.hpp"
#include "widgets/DragPayload.hpp"

#include <gdkmm/texture.h>
#include <giomm/menu.h>
#include <glibmm/main.h>
#include <giomm/file.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/window.h>


#include <algorithm>
#include <set>
#include <utility>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Shows the native file dialog and returns at once; the choice arrives later through `answer`,
// which gets an empty optional when the user cancels.
void defaultChooser(Gtk::Widget& anchor, bool folders, ExtensionsSettingsPane::ChooserAnswer answer) {
    // An anchor that is not inside a window gives null here, and the chooser then opens without a
    // parent.
    auto* parent = dynamic_cast<Gtk::Window*>(anchor.get_root());
    auto chooser = Gtk::FileChooserNative::create(
        tr("Choose an Extension"), folders ? Gtk::FileChooser::Action::SELECT_FOLDER : Gtk::FileChooser::Action::OPEN);
    if (parent) chooser->set_transient_for(*parent);
    chooser->set_modal(true);
    chooser->set_select_multiple(false);
    if (!folders) {
        auto filter = Gtk::FileFilter::create();
        filter->set_name(tr("Extension packages (.zip, .crx)"));
        // The filter's rules are alternatives: a file is offered when its suffix or its MIME type
        // matches one of them.
        filter->add_suffix("zip");
        filter->add_suffix("crx");
        filter->add_mime_type("application/zip");
        filter->add_mime_type("application/x-chrome-extension");
        chooser->add_filter(filter);
    }
    // The chooser lives until it answers; the handler holds it.
    auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([keep, answer](int response) {
        std::optional<fs::path> chosen;
        if (response == Gtk::ResponseType::ACCEPT) {
            // A file without a local path, such as one at a remote location, counts as no choice,
            // because the installer is handed a filesystem path.
            if (auto file = (*keep)->get_file(); file && !file->get_path().empty()) chosen = file->get_path();
        }
        // The chooser owns this handler and the handler holds the chooser, so without the reset
        // each would keep the other alive.
        keep->reset();
        answer(chosen);
    });
    chooser->show();
}

// Returns the label it was given so that a call can stand directly inside append().
Gtk::Label& styled(Gtk::Label& label, std::initializer_list<const char*> classes) {
    for (const char* name : classes) label.add_css_class(name);
    label.set_xalign(0);
    return label;
}

}  // namespace

// ---- A row ------------------------------------------------------------------------------------

ExtensionSettingsRow::ExtensionSettingsRow(std::shared_ptr<ExtensionManager> manager,
                                           std::shared_ptr<ExtensionPageOpener> pages, InstalledExtension record,
                                           ExtensionRowModel model,
                                           std::function<void(const InstalledExtension&)> onRemove)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12),
      manager_(manager),
      pages_(std::move(pages)),
      record_(std::move(record)),
      model_(std::move(model)) {
    // The constructor lays out the widgets and connects the controls; the texts, icons and states
    // that depend on the model are left to show(), called at the end.
    add_css_class("qv-extension-row");
    set_margin_top(4);
    set_margin_bottom(4);
    set_margin_start(8);
    set_margin_end(8);

    // The row says the extension's name beside its icon.
    hideFromScreenReaders(icon_);
    icon_.set_pixel_size(28);
    icon_.set_size_request(28, 28);
    append(icon_);

    name_.set_ellipsize(Pango::EllipsizeMode::END);
    name_.set_single_line_mode(true);
    styled(name_, {"qv-extension-name"});
    nameLine_.append(name_);
    nameLine_.append(styled(version_, {"caption", "dim-label"}));
    text_.append(nameLine_);
    detail_.set_wrap(true);
    detail_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    // A long description or error wraps to two lines at most and ends in an ellipsis, which keeps
    // the rows similar in height.
    detail_.set_lines(2);
    detail_.set_ellipsize(Pango::EllipsizeMode::END);
    detail_.set_max_width_chars(40);
    text_.append(styled(detail_, {"caption"}));
    text_.set_hexpand(true);
    text_.set_valign(Gtk::Align::CENTER);
    text_.set_margin_end(8);
    append(text_);

    pin_.add_css_class("flat");
    pin_.set_valign(Gtk::Align::CENTER);
    // The handlers carry their own copy of the id, so they don't depend on record_, which update()
    // replaces.
    const Uuid id = record_.id;
    // A click sends the opposite of the state in model_ and leaves the icon alone; the button is
    // redrawn by show() once a new model arrives.
    pin_.signal_clicked().connect([this, id] {
        if (auto manager = manager_.lock()) manager->setPinned(id, !model_.pinned);
    });
    append(pin_);

    switch_.set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(switch_, tr("Enabled"));
    switch_.property_active().signal_changed().connect([this, id] {
        // Tells a user's flip from one made by show(). update() stores the new model before show()
        // moves the switch, so the two values then agree and nothing is sent. When the user turns
        // off an enabled extension, the switch says false and the model true, and the change goes
        // on to the manager.
        if (switch_.get_active() == model_.enabled) return;
        // The manager's notification updates this row; the change is made after the signal.
        const bool on = switch_.get_active();
        // The idle callback gets a weak pointer and copied values instead of `this`, because the
        // row may be gone by the time it runs.
        std::weak_ptr<ExtensionManager> weak = manager_;
        Glib::signal_idle().connect_once([weak, id, on] {
            if (auto manager = weak.lock()) manager->setEnabled(id, on);
        });
    });
    append(switch_);

    actions_ = Gio::SimpleActionGroup::create();
    // record_ is read when the action runs, so the confirmation names the extension as the row
    // shows it at that moment.
    actions_->add_action("remove", [this, onRemove] { onRemove(record_); });
    actions_->add_action("reload", [this, id] {
        if (auto manager = manager_.lock()) manager->reloadExtension(id).detach();
    });
    // The parameter is the environment's id as text, put there by show(). Text that doesn't parse
    // as an id, or a manager that is gone, makes the action do nothing.
    actions_->add_action_with_parameter("options", Glib::VARIANT_TYPE_STRING, [this, id](const Glib::VariantBase& value) {
        auto environment = Uuid::parse(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw());
        auto manager = manager_.lock();
        if (environment && manager) manager->openOptionsPage(id, *environment, *pages_);
    });
    // The "row" prefix is resolved from the widget upwards, so the same action names in every
    // row's menu reach that row's own extension.
    insert_action_group("row", actions_);
    menu_.set_icon_name("view-more-symbolic");
    menu_.add_css_class("flat");
    menu_.set_valign(Gtk::Align::CENTER);
    append(menu_);
    // Null stands for no earlier model, so everything is written, the menu included.
    show(nullptr);
}

// Equal records and models normally mean there is nothing to do. A language change is the
// exception: the menu's labels are translated inside show() and are not part of the model, so
// comparing models can't reveal that they are out of date.
void ExtensionSettingsRow::update(InstalledExtension record, ExtensionRowModel model, bool relabelled) {
    if (!relabelled && record == record_ && model == model_) return;
    // Both members are replaced before show() runs, since show() reads the new values from them
    // and needs the old model just for comparison.
    const InstalledExtension recordBefore = std::exchange(record_, std::move(record));
    const ExtensionRowModel before = std::exchange(model_, std::move(model));
    show(relabelled ? nullptr : &before, recordBefore.fileName != record_.fileName);
}

// Writes what changed since `before` (everything for none) into the row's own widgets, so that
// the keyboard focus and a pressed control stay where they are.
void ExtensionSettingsRow::show(const ExtensionRowModel* before, bool folderChanged) {
    // The icon is read from disk, so it is loaded again just when its source may differ. The icon
    // path is relative to the extension's folder, which is why a new folder name counts even if
    // that path is the same.
    if (!before || folderChanged || before->iconPath != model_.iconPath) {
        icon_.remove_css_class("dim-label");
        const auto manager = manager_.lock();
        // With no manager or no texture the row falls back to the dimmed puzzle symbol.
        auto texture = manager ? loadExtensionIcon(manager->directory() / record_.fileName, model_.iconPath) : nullptr;
        if (texture) {
            icon_.set(texture);
        } else {
            icon_.set_from_icon_name(symbolIconName("puzzlepiece.extension"));
            icon_.add_css_class("dim-label");
        }
    }
    name_.set_text(model_.name);
    version_.set_text(model_.version);
    version_.set_visible(!model_.version.empty());
    detail_.set_text(model_.detail);
    detail_.set_visible(!model_.detail.empty());
    // The row is reused, so the class of the other state has to go: a row whose error has cleared
    // would otherwise stay styled as an error.
    detail_.remove_css_class(model_.detailIsError ? "dim-label" : "error");
    detail_.add_css_class(model_.detailIsError ? "error" : "dim-label");

    pin_.set_icon_name(symbolIconName(model_.pinned ? "pin.fill" : "pin"));
    if (model_.pinned)
        pin_.remove_css_class("dim-label");
    else
        pin_.add_css_class("dim-label");
    nameIconButton(pin_, model_.pinTooltip);

    if (switch_.get_active() != model_.enabled) switch_.set_active(model_.enabled);

    // The menu is rebuilt just when its entries change, because a new menu model gives the button
    // a new popover and would take away one the user has open.
    if (before && before->hasOptionsPage == model_.hasOptionsPage &&
        before->optionEnvironments == model_.optionEnvironments)
        return;
    auto menu = Gio::Menu::create();
    if (model_.hasOptionsPage) {
        auto options = Gio::Menu::create();
        // The group has no action called "none", so GTK shows this entry greyed out and it serves
        // as a hint in an otherwise empty submenu.
        if (model_.optionEnvironments.empty()) {
            auto hint = Gio::MenuItem::create(tr("Open a page in an environment first"), "row.none");
            options->append_item(hint);
        }
        for (const auto& [environmentId, name] : model_.optionEnvironments) {
            // The item starts without an action; the next line sets the name and the target
            // separately, so the id travels as a typed string for the "options" action to parse.
            auto item = Gio::MenuItem::create(name, "");
            item->set_action_and_target("row.options", Glib::Variant<Glib::ustring>::create(environmentId.toString()));
            options->append_item(item);
        }
        auto section = Gio::Menu::create();
        section->append_submenu(tr("Options"), options);
        menu->append_section(section);
    }
    auto removal = Gio::Menu::create();
    removal->append(tr("Reload"), "row.reload");
    removal->append(tr("Remove…"), "row.remove");
    menu->append_section(removal);
    menu_.set_menu_model(menu);
    nameIconButton(menu_, tr("More Actions"));
}

// ---- The pane ---------------------------------------------------------------------------------

ExtensionsSettingsPane::ExtensionsSettingsPane(AppStore& store, ExtensionsPaneServices services)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      store_(store),
      manager_(std::move(services.manager)),
      pages_(std::move(services.pages)),
      bringMainWindowToFront_(std::move(services.bringMainWindowToFront)) {
    add_css_class("qv-extensions-pane");
    add_css_class("background");
    // choose() and install() call through these two stored functions, so assigning another one
    // replaces a dialog without touching the install steps.
    chooser = defaultChooser;
    confirm = [this](std::shared_ptr<const qx::Bundle> bundle, std::function<void(bool)> answer) {
        confirmExtensionInstall(*this, std::move(bundle), std::move(answer));
    };

    styled(title_, {"title-4"});
    styled(beta_, {"caption", "qv-beta-mark"});
    titleLine_.append(title_);
    titleLine_.append(beta_);
    intro_.append(titleLine_);
    introText_.set_wrap(true);
    introText_.set_max_width_chars(38);
    intro_.append(styled(introText_, {"dim-label"}));
    for (Gtk::Button* link : {&storeLink_, &guideLink_}) {
        link->add_css_class("flat");
        link->add_css_class("qv-link-button");
        links_.append(*link);
    }
    links_.set_margin_top(2);
    intro_.append(links_);
    intro_.set_hexpand(true);
    header_.append(intro_);
    addFile_.add_css_class("suggested-action");
    addButtons_.append(addFile_);
    addButtons_.append(addFolder_);
    addButtons_.set_valign(Gtk::Align::START);
    header_.append(addButtons_);
    header_.set_margin_top(16);
    header_.set_margin_bottom(16);
    header_.set_margin_start(16);
    header_.set_margin_end(16);
    append(header_);
    append(topDivider_);

    emptyIcon_.set_from_icon_name(symbolIconName("puzzlepiece.extension"));
    emptyIcon_.set_pixel_size(34);
    hideFromScreenReaders(emptyIcon_);
    emptyIcon_.add_css_class("dim-label");
    empty_.append(emptyIcon_);
    emptyTitle_.add_css_class("heading");
    emptyTitle_.add_css_class("dim-label");
    empty_.append(emptyTitle_);
    for (Gtk::Label* line : {&emptyStore_, &emptyFile_}) {
        line->set_wrap(true);
        line->set_max_width_chars(42);
        styled(*line, {"dim-label"});
        empty_.append(*line);
    }
    emptyStoreButton_.add_css_class("suggested-action");
    emptyButtons_.append(emptyStoreButton_);
    emptyButtons_.append(emptyGuideButton_);
    emptyButtons_.set_halign(Gtk::Align::CENTER);
    emptyButtons_.set_margin_top(6);
    empty_.append(emptyButtons_);
    empty_.set_valign(Gtk::Align::CENTER);
    empty_.set_halign(Gtk::Align::CENTER);
    empty_.set_margin_start(16);
    empty_.set_margin_end(16);
    // content_ holds two alternatives, this placeholder and listBox_; rebuildRows() picks the
    // visible one by whether any extension is installed.
    content_.add(empty_);

    list_.set_selection_mode(Gtk::SelectionMode::NONE);
    list_.add_css_class("boxed-list");
    list_.set_margin_start(12);
    list_.set_margin_end(12);
    list_.set_margin_top(12);
    list_.set_valign(Gtk::Align::START);
    scroller_.set_child(list_);
    scroller_.set_vexpand(true);
    // Without horizontal scrolling the rows have to fit the pane's width, which is why their texts
    // wrap or shorten.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    listBox_.append(scroller_);
    for (Gtk::Label* hint : {&reorderHint_, &reloadHint_}) {
        hint->set_wrap(true);
        // A wrapping label asks for its whole text's width unless told otherwise.
        hint->set_max_width_chars(48);
        hint->set_margin_start(16);
        hint->set_margin_end(16);
        styled(*hint, {"caption", "dim-label"});
        listBox_.append(*hint);
    }
    reorderHint_.set_margin_top(8);
    reloadHint_.set_margin_top(8);
    reloadHint_.set_margin_bottom(8);
    content_.add(listBox_);
    content_.set_vexpand(true);
    append(content_);
    append(bottomDivider_);

    // A preference that was never stored counts as on. The state is set before the toggled handler
    // is connected, so merely opening the pane doesn't write that default to the preferences.
    puzzle_.set_active(store_.userDefaults().getBool(kShowPuzzleButtonKey).value_or(true));
    makeToggleable(puzzle_);
    puzzle_.set_margin_start(16);
    puzzle_.set_margin_end(16);
    puzzle_.set_margin_top(10);
    puzzle_.set_margin_bottom(10);
    puzzle_.signal_toggled().connect([this] { store_.userDefaults().setBool(kShowPuzzleButtonKey, puzzle_.get_active()); });
    append(puzzle_);

    addFile_.signal_clicked().connect([this] { choose(false); });
    addFolder_.signal_clicked().connect([this] { choose(true); });
    for (Gtk::Button* button : {&storeLink_, &emptyStoreButton_})
        button->signal_clicked().connect([this] { openLink(webStoreHomeURL()); });
    for (Gtk::Button* button : {&guideLink_, &emptyGuideButton_})
        button->signal_clicked().connect([this] {
            openLink(extensionsGuideURL(store_.desktop().websitePageURL("/extensions/")));
        });

    // The manager's three signals share one handler, since rebuildRows() reads the whole current
    // state and doesn't need to know what changed.
    connections_.push_back(manager_->installed.signalChanged().connect([this] { rebuildRows(); }));
    connections_.push_back(manager_->loadErrors.signalChanged().connect([this] { rebuildRows(); }));
    connections_.push_back(manager_->actionRevision.signalChanged().connect([this] { rebuildRows(); }));
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
    // This call also creates the first rows, because relabel() ends in rebuildRows().
    relabel();
}

ExtensionsSettingsPane::~ExtensionsSettingsPane() {
    // The handlers capture `this`, and the language signal, like a manager shared with others, can
    // outlive the pane.
    for (auto& connection : connections_) connection.disconnect();
}

// The fixed texts are set here and not in the constructor, so that a language change can write
// them again into the existing widgets.
void ExtensionsSettingsPane::relabel() {
    title_.set_text(tr("Extensions"));
    setAccessibleLabel(list_, tr("Extensions"));
    beta_.set_text(tr("Beta"));
    introText_.set_text(tr("Add extensions straight from the Chrome Web Store, or from an unpacked folder, a .zip or a "
                           ".crx file. Each environment keeps its own extension data, so an extension can't see "
                           "accounts in other environments. Not every Chrome extension works yet."));
    storeLink_.set_label(tr("Open Chrome Web Store"));
    guideLink_.set_label(tr("How to Install Extensions"));
    addFile_.set_label(tr("Add Extension…"));
    addFolder_.set_label(tr("Add Folder…"));
    emptyTitle_.set_text(tr("No Extensions Yet"));
    emptyStore_.set_text(tr("From the Chrome Web Store: open an extension's page in Quorvel and click “Add to Quorvel” "
                            "at the top."));
    emptyFile_.set_text(tr("From a file: download a .zip or .crx (for example from an open-source project's releases), "
                           "then click “Add Extension…”."));
    emptyStoreButton_.set_label(tr("Open Chrome Web Store"));
    emptyGuideButton_.set_label(tr("How to Install Extensions"));
    const ExtensionsPaneTexts texts = extensionsPaneTexts();
    reorderHint_.set_text(texts.reorderHint);
    reloadHint_.set_text(texts.reloadHint);
    puzzle_.set_label(tr("Show the puzzle button in the toolbar"));
    // The rows' tooltips and menus are in the language too.
    rebuildRows(true);
}

// Reads the rows from the list itself instead of keeping a second container, so the result follows
// the order on screen. Each row's content sits inside a Gtk::ListBoxRow, hence the step from row
// to child.
std::vector<ExtensionSettingsRow*> ExtensionsSettingsPane::rows() const {
    std::vector<ExtensionSettingsRow*> found;
    for (auto* child = const_cast<Gtk::ListBox&>(list_).get_first_child(); child; child = child->get_next_sibling())
        if (auto* row = dynamic_cast<Gtk::ListBoxRow*>(child))
            if (auto* content = dynamic_cast<ExtensionSettingsRow*>(row->get_child())) found.push_back(content);
    return found;
}

// Brings the list in line with the manager's records in three steps: remove rows whose extension
// is gone, clear the list if the remaining ones are in a different order, then walk the records
// and update or insert. `relabelled` forces existing rows to redraw; new ones write everything
// anyway.
void ExtensionsSettingsPane::rebuildRows(bool relabelled) {
    const auto& records = manager_->installed.get();
    const auto environments = store_.environments.get();
    content_.set_visible_child(records.empty() ? static_cast<Gtk::Widget&>(empty_) : listBox_);

    // One row per extension, kept for as long as the extension is listed: a change writes into
    // it, and only a new order makes the rows again.
    std::set<Uuid> listed;
    for (const InstalledExtension& record : records) listed.insert(record.id);
    // rows() returns a separate vector, so removing from the list inside the loop doesn't disturb
    // the iteration. The parent is the ListBoxRow wrapper, which is the list's direct child.
    for (auto* row : rows())
        if (!listed.contains(row->record().id)) list_.remove(*row->get_parent());
    // Compares the surviving ids in list order and in record order. Rows A B C with records A X B
    // C give A B C both times, so the rows stay and X is inserted; with records A C B the
    // sequences differ and the list is emptied.
    std::vector<Uuid> kept, keptInNewOrder;
    for (auto* row : rows()) kept.push_back(row->record().id);
    const std::set<Uuid> keptIds(kept.begin(), kept.end());
    for (const InstalledExtension& record : records)
        if (keptIds.contains(record.id)) keptInNewOrder.push_back(record.id);
    if (kept != keptInNewOrder)
        while (auto* child = list_.get_first_child()) list_.remove(*child);
    // Filled after the possible clearing, so it is empty after a reorder and every record then
    // gets a new row.
    std::map<Uuid, ExtensionSettingsRow*> byId;
    for (auto* row : rows()) byId.emplace(row->record().id, row);

    // Counts along with the records. The kept rows are already in record order, so inserting at
    // this index puts a new row in its place: for A X B C, X goes in at 1, before B.
    int position = 0;
    for (const InstalledExtension& record : records) {
        auto bundle = manager_->webExtension(record.id);
        std::optional<std::string> error;
        if (auto it = manager_->loadErrors.get().find(record.id); it != manager_->loadErrors.get().end()) error = it->second;
        ExtensionRowModel model =
            extensionRowModel(record, bundle.get(), error, manager_->loadedEnvironmentIds(record.id), environments);
        if (auto found = byId.find(record.id); found != byId.end()) {
            found->second->update(record, std::move(model), relabelled);
        } else {
            // A managed widget belongs to its container, so removing a row from the list also
            // disposes of it.
            auto* row = Gtk::make_managed<ExtensionSettingsRow>(manager_, pages_, record, std::move(model),
                                                                [this](const InstalledExtension& shown) { askToRemove(shown); });
            // The drag asks for the position by id when it needs it, because an index stored now
            // would be wrong after a later insertion or removal further up.
            const Uuid id = record.id;
            addRowReorderDrag(
                *row, [this, id] { return positionOf(id); }, *this, [this](int from, int onto) { dropRow(from, onto); });
            list_.insert(*row, position);
        }
        ++position;
    }
}

// Gives the index in the manager's order, or -1 for an extension no longer installed, which
// dropRow() rejects.
int ExtensionsSettingsPane::positionOf(Uuid id) const {
    const auto& records = manager_->installed.get();
    const auto it =
        std::find_if(records.begin(), records.end(), [&](const InstalledExtension& r) { return r.id == id; });
    return it == records.end() ? -1 : static_cast<int>(it - records.begin());
}

// With A B C D, dragging A (0) onto C (2) passes 3, the gap after C, and gives B C A D. Dragging D
// (3) onto B (1) passes 1 and gives A D B C.
void ExtensionsSettingsPane::dropRow(int from, int onto) {
    const int count = static_cast<int>(manager_->installed.get().size());
    // The list may have changed while the drag was under way, so both indexes are checked against
    // the current count; dropping a row on itself changes nothing.
    if (from == onto || from < 0 || onto < 0 || from >= count || onto >= count) return;
    // Dropped on a row further down, the extension goes after it; further up, before it.
    manager_->moveExtensions({static_cast<std::size_t>(from)}, static_cast<std::size_t>(from < onto ? onto + 1 : onto));
}

void ExtensionsSettingsPane::choose(bool folders) {
    // One install runs at a time; the flag is cleared when the installer reports its outcome.
    if (installing_) return;
    std::weak_ptr<int> alive = alive_;
    chooser(*this, folders, [this, alive](std::optional<fs::path> chosen) {
        // The token is tested first, as `this` may no longer exist; an empty choice means the user
        // cancelled.
        if (alive.expired() || !chosen) return;
        install(std::move(*chosen));
    });
}

// Blocks further additions, then hands the package to the installer, which comes back through two
// callbacks: one to ask the user for consent and one with the outcome that lifts the block.
void ExtensionsSettingsPane::install(fs::path source) {
    installing_ = true;
    addFile_.set_sensitive(false);
    addFolder_.set_sensitive(false);
    std::weak_ptr<int> alive = alive_;
    InstallConfirmation ask = [this, alive](std::shared_ptr<const qx::Bundle> bundle, std::function<void(bool)> answer) {
        // With the pane gone there is nobody to ask, so the installer is told no instead of being
        // left without an answer.
        if (alive.expired()) return answer(false);
        confirm(std::move(bundle), std::move(answer));
    };
    installExtensionPackage(manager_, std::move(source), std::move(ask), [this, alive](InstallOutcome outcome) {
        if (alive.expired()) return;
        installing_ = false;
        addFile_.set_sensitive(true);
        addFolder_.set_sensitive(true);
        // A failure and a success each bring up an alert; any other outcome ends without a
        // message.
        if (outcome.kind == InstallOutcome::Kind::failed) showExtensionAlert(*this, tr("Can't Add Extension"), outcome.text);
        if (outcome.kind == InstallOutcome::Kind::added) showExtensionAlert(*this, tr("Extension Added"), outcome.text);
    });
}

void ExtensionsSettingsPane::askToRemove(const InstalledExtension& record) {
    // The dialog's callback holds a weak pointer and a copied id, so neither the pane, the row nor
    // the record has to outlast the dialog.
    std::weak_ptr<ExtensionManager> weak = manager_;
    const Uuid id = record.id;
    presentConfirmation(*this, tr("Remove this extension?"),
                        trf("“%@” and the data it saved in every environment will be removed.", record.name),
                        {{tr("Remove"), true}, {.title = tr("Cancel"), .cancels = true}}, [weak, id](int chosen) {
                            // The number is the button's index in the list above: 0 is Remove and
                            // 1 is Cancel, so reordering the buttons would change what gets
                            // confirmed.
                            auto manager = weak.lock();
                            if (manager && chosen == 0) manager->removeExtension(id);
                        });
}

void ExtensionsSettingsPane::openLink(const std::string& url) {
    // Mirrors the choice openExtensionLink() makes, and is read beforehand because opening the
    // link could change the focus. The main window is raised just for a link that opens in a tab,
    // since one sent to the desktop's browser appears elsewhere.
    const bool inTab = store_.focusedEnvironment().has_value();
    openExtensionLink(store_, url);
    if (inTab && bringMainWindowToFront_) bringMainWindowToFront_();
}

}  // namespace qv
