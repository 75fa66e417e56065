/*
 * Shows the store's downloads as a list of rows that is reconciled with the store rather than
 * built anew. A change of the list runs rebuild(), which computes a look for each record, keeps
 * the old row where id and look agree, and makes a new one otherwise. Progress stays out of the
 * look and is written straight to the bar, so a running download doesn't lose its widgets at each
 * step. The rows' buttons and clicks go out through the public callbacks.
 */
#include "window/DownloadsPopover.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "widgets/ChildOrder.hpp"
#include "window/DownloadsModel.hpp"

#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/separator.h>

#include <map>

namespace qv {

DownloadsPopoverContent::DownloadsPopoverContent(AppStore& store)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10), store_(store) {
    add_css_class("qv-downloads");
    set_margin_start(14);
    set_margin_end(14);
    set_margin_top(14);
    set_margin_bottom(14);
    set_size_request(320, -1);

    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(symbolIconName("arrow.down.circle"));
    hideFromScreenReaders(*icon);
    title_.add_css_class("heading");
    title_.set_hexpand(true);
    title_.set_xalign(0);
    clear_.set_has_frame(false);
    clear_.add_css_class("caption");
    clear_.signal_clicked().connect([this] { store_.downloadsStore().clearFinished(); });
    header_.append(*icon);
    header_.append(title_);
    header_.append(clear_);
    append(header_);
    append(*Gtk::make_managed<Gtk::Separator>());

    auto* tray = Gtk::make_managed<Gtk::Image>();
    tray->set_from_icon_name(symbolIconName("tray"));
    tray->set_pixel_size(24);
    tray->add_css_class("dim-label");
    hideFromScreenReaders(*tray);
    emptyLabel_.add_css_class("dim-label");
    empty_.set_margin_top(24);
    empty_.set_margin_bottom(24);
    empty_.append(*tray);
    empty_.append(emptyLabel_);
    append(empty_);

    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_max_content_height(260);
    // The list is as tall as its rows up to 260 pixels and scrolls beyond that.
    scroller_.set_propagate_natural_height(true);
    scroller_.set_child(rows_);
    append(scroller_);

    connections_.push_back(store_.downloadsStore().downloads.signalChanged().connect([this] { rebuild(); }));
    // This first run comes before the owner can assign installExtension, so rows made here have no
    // extension button. Assigning it doesn't refresh the list; the next rebuild() sees a different
    // look and replaces those rows.
    rebuild();
}

DownloadsPopoverContent::~DownloadsPopoverContent() {
    // The slot captures this, and the store's signal would still call it after the widget is gone.
    for (auto& c : connections_) c.disconnect();
}

// The texts are set on each run, so they take up a changed language at the next rebuild.
void DownloadsPopoverContent::rebuild() {
    title_.set_text(tr("Downloads"));
    clear_.set_label(tr("Clear"));
    emptyLabel_.set_text(tr("No downloads yet"));
    const auto& downloads = store_.downloadsStore().downloads.get();
    clear_.set_visible(!downloads.empty());
    empty_.set_visible(downloads.empty());
    scroller_.set_visible(!downloads.empty());

    // Starts as all rows now in the box, by id. Kept rows are taken out below, so what remains
    // belongs to downloads that are gone or whose look has changed.
    std::map<Uuid, Row> shown;
    for (auto& row : shownRows_) shown.emplace(row.id, row);
    std::vector<Row> rows;
    for (const auto& record : downloads) {
        RowLook look = rowLook(record);
        auto found = shown.find(record.id);
        // When a running download finishes, its symbol, class and buttons differ, so a new row is
        // made and the old one stays in the map for removal.
        if (found != shown.end() && found->second.look == look) {
            rows.push_back(found->second);
            shown.erase(found);
        } else {
            rows.push_back(makeRow(record, std::move(look)));
        }
        // Kept and new rows both get their progress here, since makeRow() leaves the bar at its
        // default. An unchanged value is not set again.
        if (Gtk::ProgressBar* bar = rows.back().bar) {
            const double value = downloadRowModel(record).barValue;
            if (bar->get_fraction() != value) bar->set_fraction(value);
        }
    }
    // Removal comes before arranging, so the box holds no row that is missing from the order.
    for (auto& [id, row] : shown) rows_.remove(*row.widget);
    shownRows_ = std::move(rows);
    std::vector<Gtk::Widget*> order;
    for (auto& row : shownRows_) order.push_back(row.widget);
    // makeRow() returns rows without a parent; this call is what brings them into the box, in the
    // store's order.
    arrangeChildren(rows_, order);
}

DownloadsPopoverContent::RowLook DownloadsPopoverContent::rowLook(const DownloadRecord& record) const {
    const auto model = downloadRowModel(record);
    // Whatever makeRow() builds into a row has to be part of this look, or a kept row would go on
    // showing the old value. The translated "Complete" is part of it, so finished rows are remade
    // in a new language. The URI is too, because the click handlers hold a copy of it.
    return RowLook{.filename = record.filename,
                   .symbol = model.symbol,
                   .statusClass = record.status.kind() == DownloadRecord::Status::Kind::inProgress ? "accent"
                                  : record.status.isFailed()                                       ? "error"
                                                                                                   : "success",
                   .showsBar = model.showsBar,
                   .detail = model.showsBar               ? std::string()
                             : record.status.isFailed() ? record.status.message()
                                                        : tr("Complete"),
                   .offersExtension = model.offersExtension && installExtension,
                   .offersOpenAndReveal = model.offersOpenAndReveal,
                   .uri = record.destinationURL};
}

// Builds the widgets for one look and connects their actions. The returned pointers don't own
// anything: the widgets are managed and live as long as the row stays in the box, so an entry must
// leave shownRows_ together with its widget.
DownloadsPopoverContent::Row DownloadsPopoverContent::makeRow(const DownloadRecord& record, RowLook look) {
    Row made{.id = record.id, .look = look};
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    made.widget = row;
    row->add_css_class("qv-download-row");
    auto* status = Gtk::make_managed<Gtk::Image>();
    status->set_from_icon_name(symbolIconName(look.symbol));
    status->set_pixel_size(20);
    status->add_css_class(look.statusClass);
    // The row's texts say how the download stands.
    hideFromScreenReaders(*status);
    row->append(*status);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    texts->set_hexpand(true);
    texts->set_valign(Gtk::Align::CENTER);
    auto* name = Gtk::make_managed<Gtk::Label>(look.filename);
    name->set_xalign(0);
    name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    name->add_css_class("qv-download-name");
    texts->append(*name);
    if (look.showsBar) {
        // Remembered so that rebuild() can move the bar without searching the row; it stays null
        // for finished and failed downloads.
        made.bar = Gtk::make_managed<Gtk::ProgressBar>();
        texts->append(*made.bar);
    } else {
        auto* detail = Gtk::make_managed<Gtk::Label>(look.detail);
        detail->set_xalign(0);
        detail->set_ellipsize(Pango::EllipsizeMode::END);
        detail->add_css_class("caption");
        detail->add_css_class(record.status.isFailed() ? "error" : "dim-label");
        texts->append(*detail);
    }
    row->append(*texts);

    // The handlers outlive this call, so they capture their own copy.
    const std::string uri = look.uri;
    if (look.offersExtension) {
        auto* add = Gtk::make_managed<Gtk::Button>(tr("Add as Extension"));
        add->add_css_class("caption");
        add->signal_clicked().connect([this, uri] {
            // The callback may have been cleared since the button was made, and calling an empty
            // std::function throws.
            if (installExtension) installExtension(uri);
        });
        row->append(*add);
    }
    if (look.offersOpenAndReveal) {
        // Captures by reference are enough here because the helper itself runs only within this
        // call; the action passed in is moved into the signal.
        auto button = [&](const char* symbol, const std::string& tooltip, std::function<void()> act) {
            auto* b = Gtk::make_managed<Gtk::Button>();
            b->set_has_frame(false);
            b->set_icon_name(symbolIconName(symbol));
            b->set_tooltip_text(tooltip);
            b->set_valign(Gtk::Align::CENTER);
            b->signal_clicked().connect(std::move(act));
            row->append(*b);
        };
        // The callback is looked up at the time of the click, so one replaced later takes effect
        // on existing rows too.
        button("arrow.up.forward.square", tr("Open File"), [this, uri] { openFile(uri); });
        button("folder", tr("Show in File Manager"), [this, uri] { revealFile(uri); });
        // A click on the row itself opens the file; the buttons claim their own clicks.
        auto click = Gtk::GestureClick::create();
        // The controller belongs to the row, so the captured row pointer is valid whenever this
        // runs.
        click->signal_released().connect([this, uri, row](int, double x, double y) {
            auto* picked = row->pick(x, y);
            // pick() returns the deepest widget, often the image inside a button, so the walk goes
            // up through the parents. A click on the folder image meets its button and stops; one
            // on the file name reaches the row and opens the file.
            for (auto* w = picked; w && w != row; w = w->get_parent())
                if (dynamic_cast<Gtk::Button*>(w)) return;
            openFile(uri);
        });
        row->add_controller(click);
    }
    return made;
}

}  // namespace qv
